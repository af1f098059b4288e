// A first-in first-out queue of lots: appended at the back, consumed from the front.
// The lots sit in one vector past a head index, so appends and front removals touch no
// allocator in the steady state; the consumed front is dropped once it is at least half
// of the storage, which keeps every operation amortized constant.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace vlm::BacktestPlugin {

template <class T>
class LotQueue {
 public:
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  LotQueue() = default;
  LotQueue(std::initializer_list<T> lots) : items_(lots) {}

  bool empty() const { return head_ == items_.size(); }
  size_t size() const { return items_.size() - head_; }
  T& front() { return items_[head_]; }
  const T& front() const { return items_[head_]; }
  T& back() { return items_.back(); }
  T& operator[](size_t i) { return items_[head_ + i]; }
  const T& operator[](size_t i) const { return items_[head_ + i]; }
  iterator begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  const_iterator end() const { return items_.end(); }

  void push_back(const T& lot) { items_.push_back(lot); }
  void pop_front() {
    if (++head_ == items_.size()) {
      clear();
    } else if (head_ >= kCompactAfter && 2 * head_ >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  // Removes a lot anywhere in the queue; returns the position after it.
  iterator erase(iterator it) { return items_.erase(it); }
  void clear() {
    items_.clear();
    head_ = 0;
  }

 private:
  static constexpr size_t kCompactAfter = 32;
  std::vector<T> items_;
  size_t head_ = 0;
};

}  // namespace vlm::BacktestPlugin

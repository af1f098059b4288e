// Small buffers that sequential kernels keep between steps: the last values of a
// series (the values a window still holds, the values a lag still needs) and a
// double-ended queue of candidates (the running extremes of a window). Their storage
// is tracked against the memory limit (memory_budget::TrackingAllocator): a stream
// engine keeps one set per key, and refuses a batch once the limit is passed.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/types/data_type.h"
#include "engine_support/memory_budget.h"

namespace vlm::sequential {

// The last `capacity` values of a series, oldest first.
template <class T>
class SeriesTail {
 public:
  explicit SeriesTail(INDEX capacity = 0) : capacity_(capacity) {}
  INDEX size() const noexcept { return size_; }
  // The k-th oldest value kept (0 <= k < size()).
  T at(INDEX k) const noexcept {
    INDEX p = head_ + k;
    if (p >= capacity_) p -= capacity_;
    return values_[static_cast<size_t>(p)];
  }
  // Keeps the last `capacity` values of what it held followed by x[0 .. n).
  void append(const T* x, INDEX n) {
    if (capacity_ <= 0 || n <= 0) return;
    if (n >= capacity_) {
      values_.assign(x + (n - capacity_), x + n);
      head_ = 0;
      size_ = capacity_;
      return;
    }
    for (INDEX i = 0; i < n; ++i) push(x[i]);
  }
  void push(T v) {
    if (size_ < capacity_) {  // still filling: the oldest value is at 0
      values_.push_back(v);
      ++size_;
      return;
    }
    values_[static_cast<size_t>(head_)] = v;
    if (++head_ == capacity_) head_ = 0;
  }

 private:
  memory_budget::TrackedVector<T> values_;
  INDEX capacity_;
  INDEX head_ = 0;
  INDEX size_ = 0;
};

// The value at global position `p` of a series of which `seen` values came before the
// current step's `x`, the last of them kept in `tail` (p must be at least
// seen - tail.size()).
template <class T>
inline T valueAt(const SeriesTail<T>& tail, long long seen, const T* x, long long p) {
  return p >= seen ? x[p - seen] : tail.at(static_cast<INDEX>(p - (seen - tail.size())));
}

// The value `lag` positions before row i of a step's rows `x` (the series must have
// one): from x, or from the tail of the values before the step.
template <class T>
inline T valueBefore(const SeriesTail<T>& tail, const T* x, INDEX i, INDEX lag) {
  return i >= lag ? x[i - lag] : tail.at(i - lag + tail.size());
}

// A double-ended queue of at most `capacity` entries in a ring. The ring grows as
// entries come, up to `capacity`: a window far longer than the series it runs over
// keeps only as many entries as the series has.
template <class E>
class RingDeque {
 public:
  explicit RingDeque(INDEX capacity = 1) : capacity_(capacity > 0 ? capacity : 1) {}
  bool empty() const noexcept { return count_ == 0; }
  const E& front() const noexcept { return entries_[static_cast<size_t>(head_)]; }
  const E& back() const noexcept { return entries_[static_cast<size_t>(wrap(head_ + count_ - 1))]; }
  void popFront() noexcept {
    head_ = wrap(head_ + 1);
    --count_;
  }
  void popBack() noexcept { --count_; }
  void pushBack(const E& e) {
    if (count_ == static_cast<INDEX>(entries_.size())) grow();
    entries_[static_cast<size_t>(wrap(head_ + count_))] = e;
    ++count_;
  }

 private:
  INDEX wrap(INDEX p) const noexcept { return p >= static_cast<INDEX>(entries_.size()) ? p - static_cast<INDEX>(entries_.size()) : p; }
  // Doubles the ring (at most to the capacity), the entries moved to its start in order.
  void grow() {
    INDEX size = static_cast<INDEX>(entries_.size());
    INDEX next = std::min(capacity_, std::max<INDEX>(8, size > capacity_ / 2 ? capacity_ : size * 2));
    memory_budget::TrackedVector<E> bigger;
    bigger.reserve(static_cast<size_t>(next));
    for (INDEX k = 0; k < count_; ++k) bigger.push_back(entries_[static_cast<size_t>(wrap(head_ + k))]);
    bigger.resize(static_cast<size_t>(next));
    entries_.swap(bigger);
    head_ = 0;
  }
  memory_budget::TrackedVector<E> entries_;
  INDEX capacity_;
  INDEX head_ = 0;
  INDEX count_ = 0;
};

}  // namespace vlm::sequential

// A short array of values for one call (a function's frame slots, the arguments of a
// call): on the stack up to kInline entries, each constructed once as it is filled.
// Clearing a fixed-size array first would cost more than a small call does.
//
// An entry may be lent: it refers to a value that someone else (the caller) keeps alive
// and in place while the array lives, without counting a reference of its own. Among
// the first kMaxLent entries, lending saves the two atomic count updates that holding
// the value would cost.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "engine/values/constant.h"

namespace vlm::script {

class ValueSlots {
 public:
  static constexpr int kInline = 16;
  static constexpr int kMaxLent = 64;
  // Room for `count` entries; none is built yet.
  explicit ValueSlots(int count) : count_(count) {
    if (count > kInline) {
      heap_.reset(static_cast<ConstantPtr*>(::operator new(sizeof(ConstantPtr) * count)));
      data_ = heap_.get();
    } else {
      data_ = reinterpret_cast<ConstantPtr*>(inline_);
    }
  }
  ~ValueSlots() {
    for (int i = 0; i < built_; ++i) {
      if (isLent(i)) data_[i].detach();
      data_[i].~ConstantPtr();
    }
  }
  ValueSlots(const ValueSlots&) = delete;
  ValueSlots& operator=(const ValueSlots&) = delete;
  ConstantPtr* data() noexcept { return data_; }
  int size() const noexcept { return built_; }
  template <class V>
  void push(V&& value) {
    new (&data_[built_]) ConstantPtr(std::forward<V>(value));
    ++built_;
  }
  // Adds `value` without counting a reference when the caller guarantees that it
  // outlives this array unchanged; past kMaxLent entries it is held as usual.
  void lend(const ConstantPtr& value) {
    if (built_ >= kMaxLent) return push(value);
    new (&data_[built_]) ConstantPtr(ConstantPtr::uncounted(value.get()));
    lent_ |= uint64_t{1} << built_;
    ++built_;
  }
  // Entry i, lent, becomes held: it takes a counted reference of its own.
  void hold(int i) {
    if (!isLent(i)) return;
    Constant* value = data_[i].detach();
    lent_ &= ~(uint64_t{1} << i);
    data_[i] = ConstantPtr(value);
  }
  // Replaces entry i (lent or held) with a held value.
  void set(int i, ConstantPtr value) {
    if (isLent(i)) {
      data_[i].detach();
      lent_ &= ~(uint64_t{1} << i);
    }
    data_[i] = std::move(value);
  }
  bool isLent(int i) const noexcept { return i < kMaxLent && (lent_ >> i & 1); }
  void fillEmpty() {
    while (built_ < count_) new (&data_[built_++]) ConstantPtr();
  }

 private:
  struct Release {
    void operator()(ConstantPtr* p) const { ::operator delete(p); }
  };
  int count_;
  int built_ = 0;
  uint64_t lent_ = 0;
  ConstantPtr* data_;
  std::unique_ptr<ConstantPtr, Release> heap_;
  alignas(ConstantPtr) unsigned char inline_[kInline * sizeof(ConstantPtr)];
};

}  // namespace vlm::script

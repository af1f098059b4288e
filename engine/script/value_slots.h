// A short array of values for one call (a function's frame slots, the arguments of a
// call): on the stack up to kInline entries, each constructed once as it is filled.
// Clearing a fixed-size array first would cost more than a small call does.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "engine/values/constant.h"

namespace vlm::script {

class ValueSlots {
 public:
  static constexpr int kInline = 16;
  explicit ValueSlots(int count) : count_(count) {
    if (count > kInline) {
      heap_.reset(static_cast<ConstantPtr*>(::operator new(sizeof(ConstantPtr) * count)));
      data_ = heap_.get();
    } else {
      data_ = reinterpret_cast<ConstantPtr*>(inline_);
    }
  }
  ~ValueSlots() {
    for (int i = 0; i < built_; ++i) data_[i].~ConstantPtr();
  }
  ValueSlots(const ValueSlots&) = delete;
  ValueSlots& operator=(const ValueSlots&) = delete;
  ConstantPtr* data() noexcept { return data_; }
  template <class V>
  void push(V&& value) {
    new (&data_[built_]) ConstantPtr(std::forward<V>(value));
    ++built_;
  }
  void fillEmpty() {
    while (built_ < count_) new (&data_[built_++]) ConstantPtr();
  }

 private:
  struct Release {
    void operator()(ConstantPtr* p) const { ::operator delete(p); }
  };
  int count_;
  int built_ = 0;
  ConstantPtr* data_;
  std::unique_ptr<ConstantPtr, Release> heap_;
  alignas(ConstantPtr) unsigned char inline_[kInline * sizeof(ConstantPtr)];
};

}  // namespace vlm::script

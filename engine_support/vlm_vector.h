// A typed growable buffer that is filled element by element and then handed, once and
// without copying, to a new engine vector. Own header so that only its users include
// the value factories.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm {

template <class T>
class VlmVector {
  static_assert(std::is_trivially_copyable_v<T>, "VlmVector holds trivially copyable elements");

 public:
  // `size` elements (uninitialised) and room for `capacity` (raised to `size`).
  VlmVector(INDEX size, INDEX capacity) : size_(size), capacity_(capacity) {
    if (size_ < 0) throw RuntimeException("VlmVector size can't be negative: " + std::to_string(size_));
    if (capacity_ < size_) capacity_ = size_;
    if (capacity_ <= 0) throw RuntimeException("can't create empty VlmVector.");
    data_ = static_cast<T*>(memory_budget::allocateOrNull(static_cast<size_t>(capacity_) * sizeof(T)));
    if (!data_) throw RuntimeException("Memory allocation failed for size: " + byteCount(capacity_));
  }
  ~VlmVector() {
    if (canCreate_) memory_budget::release(data_);
  }
  VlmVector(const VlmVector&) = delete;
  VlmVector& operator=(const VlmVector&) = delete;

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  INDEX size() const noexcept { return size_; }
  INDEX capacity() const noexcept { return capacity_; }
  T& operator[](INDEX i) noexcept { return data_[i]; }
  const T& operator[](INDEX i) const noexcept { return data_[i]; }
  // Whether the buffer is still here (createVector has not handed it over).
  bool canCreate() const noexcept { return canCreate_; }
  // Tells the engine vector that the elements may hold nulls.
  void setContainNull(bool containNull) noexcept { containNull_ = containNull; }

  // Appends one element, growing the buffer when it is full.
  void push_back(const T& value) {
    if (!canCreate_) throw RuntimeException("VlmVector can't be written after its buffer was handed over.");
    if (size_ == capacity_) grow();
    data_[size_++] = value;
  }

  // A new engine vector of `type` over the elements; `extra` is the decimal scale.
  // Fixed-width types take the buffer itself (once); SYMBOL, STRING and BLOB (of C
  // string elements) copy the texts and may be made again.
  VectorPtr createVector(int type, int extra) {
    if (!canCreate_) throw RuntimeException(Util::getDataTypeString(type) + "'s createVector can only be called once.");
    if (type == DT_SYMBOL || type == DT_STRING || type == DT_BLOB) {
      if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        VectorPtr vec = Util::createVector(type, 0, size_, true, extra, nullptr, nullptr, 0, false);
        if (!vec || !vec->appendString(const_cast<const char* const*>(data_), size_))
          throw RuntimeException("Failed to create a " + Util::getDataTypeString(type) + " vector from a VlmVector.");
        return vec;
      } else {
        throw RuntimeException("A VlmVector of " + std::to_string(sizeof(T)) + "-byte elements can't make a " +
                               Util::getDataTypeString(type) + " vector.");
      }
    }
    if (getTypeWidth(type) != static_cast<int>(sizeof(T)))
      throw RuntimeException("A VlmVector of " + std::to_string(sizeof(T)) + "-byte elements can't make a " +
                             Util::getDataTypeString(type) + " vector.");
    VectorPtr vec = Util::createVector(type, size_, capacity_, true, extra, data_, nullptr, 0, containNull_);
    if (!vec) throw RuntimeException("Failed to create a " + Util::getDataTypeString(type) + " vector from a VlmVector.");
    canCreate_ = false;
    return vec;
  }

 private:
  static std::string byteCount(INDEX elements) {
    return std::to_string(static_cast<unsigned long long>(elements) * sizeof(T));
  }
  void grow() {
    long long wanted = capacity_ * 2LL;
    if (wanted > INT_MAX) wanted = INT_MAX;
    if (wanted == capacity_) throw RuntimeException("VlmVector can't hold more than " + std::to_string(INT_MAX) + " elements.");
    T* bigger = static_cast<T*>(memory_budget::reallocateOrNull(data_, static_cast<size_t>(wanted) * sizeof(T)));
    if (!bigger) throw RuntimeException("Memory allocation failed for size: " + byteCount(static_cast<INDEX>(wanted)));
    data_ = bigger;
    capacity_ = static_cast<INDEX>(wanted);
  }

  T* data_ = nullptr;
  INDEX size_;
  INDEX capacity_;
  bool canCreate_ = true;
  bool containNull_ = false;
};

}  // namespace vlm

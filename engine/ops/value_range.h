// The range of the values of an integer array other than the type's null, in a loop
// that vectorises.
#pragma once

#include "engine/types/data_type.h"

namespace vlm::ops {

template <class T>
struct ValueRange {
  T lo, hi;      // lo > hi when no value other than the null occurs
  bool hasNull;  // whether the null occurs
  bool empty() const { return lo > hi; }
};

// Over v[0 .. n); T is int or long long (whose null is its smallest value).
template <class T>
ValueRange<T> valueRange(const T* v, INDEX n);

}  // namespace vlm::ops

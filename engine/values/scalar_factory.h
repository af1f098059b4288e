// Creation of scalars from stored element values: the element of a typed vector as
// a scalar of the vector's type.
#pragma once

#include "engine/values/constant.h"

namespace vlm {

// A new scalar of `type` holding the storage value `v` (char for BOOL and CHAR,
// short, int, long long, float, double, int128 for DECIMAL128); `scale` is the scale
// of decimal types. An empty pointer when `type` is not stored as T.
template <class T>
ConstantPtr createScalarFromStorage(int type, int scale, T v);

extern template ConstantPtr createScalarFromStorage<char>(int, int, char);
extern template ConstantPtr createScalarFromStorage<short>(int, int, short);
extern template ConstantPtr createScalarFromStorage<int>(int, int, int);
extern template ConstantPtr createScalarFromStorage<long long>(int, int, long long);
extern template ConstantPtr createScalarFromStorage<float>(int, int, float);
extern template ConstantPtr createScalarFromStorage<double>(int, int, double);
extern template ConstantPtr createScalarFromStorage<int128>(int, int, int128);

}  // namespace vlm

/*
 * Turns one raw stored element into a freshly allocated scalar object. The C++ type of the value
 * picks a branch at compile time, then the runtime type code picks the class within it; a pair
 * that doesn't match falls through to an empty pointer, so callers must check the result.
 */
#include "engine/values/scalar_factory.h"

#include "engine/types/duration_storage.h"
#include "engine/values/decimal_scalar.h"
#include "engine/values/scalar.h"

namespace vlm {

template <class T>
ConstantPtr createScalarFromStorage(int type, int scale, T v) {
  if constexpr (std::is_same_v<T, char>) {
    if (type == DT_BOOL) return new Bool(v);
    if (type == DT_CHAR) return new Char(v);
  } else if constexpr (std::is_same_v<T, short>) {
    if (type == DT_SHORT) return new Short(v);
  } else if constexpr (std::is_same_v<T, int>) {
    if (type == DT_INT) return new Int(v);
    if (type == DT_DECIMAL32) return new Decimal32(scale, v);
    // Temporal scalars are built from a 64-bit value, so the null marker has to be translated:
    // INT_NULL merely widened would no longer equal LONG_NULL and would read as an ordinary time.
    if (isTemporalType(type) && getTypeWidth(type) == 4) return createTemporalScalar(type, v == INT_NULL ? LONG_NULL : v);
  } else if constexpr (std::is_same_v<T, long long>) {
    if (type == DT_LONG) return new Long(v);
    if (type == DT_DECIMAL64) return new Decimal64(scale, v);
    // One stored long long packs both the unit and the count, so it is split before construction.
    if (type == DT_DURATION) return new Duration(duration_storage::unitOf(v), duration_storage::countOf(v));
    if (isTemporalType(type) && getTypeWidth(type) == 8) return createTemporalScalar(type, v);
  } else if constexpr (std::is_same_v<T, float>) {
    if (type == DT_FLOAT) return new Float(v);
  } else if constexpr (std::is_same_v<T, double>) {
    if (type == DT_DOUBLE) return new Double(v);
  } else if constexpr (std::is_same_v<T, int128>) {
    if (type == DT_DECIMAL128) return new Decimal128(scale, v);
  }
  return ConstantPtr();
}

// The template body is visible only here, so a further storage type needs its own branch, an
// instantiation here and an extern declaration in the header.
template ConstantPtr createScalarFromStorage<char>(int, int, char);
template ConstantPtr createScalarFromStorage<short>(int, int, short);
template ConstantPtr createScalarFromStorage<int>(int, int, int);
template ConstantPtr createScalarFromStorage<long long>(int, int, long long);
template ConstantPtr createScalarFromStorage<float>(int, int, float);
template ConstantPtr createScalarFromStorage<double>(int, int, double);
template ConstantPtr createScalarFromStorage<int128>(int, int, int128);

}  // namespace vlm

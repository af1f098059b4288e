// Native buffers (numpy arrays, pandas values, Arrow buffers) to engine vectors in one
// pass: every narrowing is range-checked, floating NaN and infinities become nulls (and
// so do doubles beyond the float range given FLOAT), temporal counts are converted
// between units in 64-bit arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "convert/temporal_conversion.h"
#include "convert/type_descriptor.h"
#include "engine/values/vector.h"

namespace pybind_velmora::converter {

// The engine's null of a storage type: the smallest value of an integer width (also
// of raw decimals), the most negative finite float and double.
template <class T>
constexpr T storageNull() {
  if constexpr (std::is_same_v<T, char>) return vlm::CHAR_NULL;
  else if constexpr (std::is_same_v<T, short>) return vlm::SHORT_NULL;
  else if constexpr (std::is_same_v<T, int>) return vlm::INT_NULL;
  else if constexpr (std::is_same_v<T, long long>) return vlm::LONG_NULL;
  else if constexpr (std::is_same_v<T, float>) return vlm::FLOAT_NULL;
  else if constexpr (std::is_same_v<T, double>) return vlm::DOUBLE_NULL;
  else return vlm::DECIMAL128_NULL;
}

// Element kinds of native buffers.
enum class NativeKind { Bool, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float32, Float64 };

// Nulls marked beside the values: a byte mask (non-zero marks a null), or an Arrow
// validity bitmap (a clear bit marks a null).
struct NullMarks {
  const uint8_t* byteMask = nullptr;
  const uint8_t* validBits = nullptr;
  int64_t bitOffset = 0;

  bool present() const { return byteMask || validBits; }
  bool isNull(size_t i) const {
    if (byteMask) return byteMask[i] != 0;
    uint64_t bit = static_cast<uint64_t>(bitOffset) + i;
    return validBits && !((validBits[bit >> 3] >> (bit & 7)) & 1);
  }
};

struct NativeColumn {
  const void* data = nullptr;
  NativeKind kind = NativeKind::Int64;
  size_t count = 0;
  NullMarks nulls;
  // How range messages name the source ("int64", "Int32", "float64" ...). When it is
  // empty, the text of `sourceObject` (a dtype) names it: read only when a message
  // needs it, since str() of a numpy dtype runs Python code.
  std::string sourceName;
  pybind11::handle sourceObject;

  std::string sourceText() const {
    return sourceName.empty() && sourceObject ? pybind11::str(sourceObject).cast<std::string>() : sourceName;
  }
};

// The column as a vector of a numeric type (BOOL, CHAR, SHORT, INT, LONG, FLOAT,
// DOUBLE) or, as raw values, of a temporal type. Values that do not fit raise
// "<source> cannot be converted because it exceeds the range of <type>."; floating
// values are truncated toward zero for integral targets; NaN and infinities are nulls,
// as is a double beyond the float range given FLOAT.
vlm::VectorPtr nativeColumnToVector(const NativeColumn& column, const TypeDescriptor& t);
// The same values written into `dst`, storage of the type `t` with room for the
// column's values, with the same errors; answers whether a null was written.
bool nativeColumnInto(const NativeColumn& column, const TypeDescriptor& t, void* dst);

// A column of counts of `unit` (kind Int32 or Int64; the smallest value of the width is
// a null, as numpy's NaT) as a vector of the temporal type `t`, converted between units
// (dates and times of day floored). Values beyond the type raise the range message.
vlm::VectorPtr temporalColumnToVector(const NativeColumn& column, Datetime64Unit unit, const TypeDescriptor& t);

// Whether `type` is a target of nativeColumnToVector.
bool isNativeTarget(int type);

}  // namespace pybind_velmora::converter

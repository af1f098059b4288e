// Range-checked conversion of one native value, already read from a Python object,
// into the engine scalar of a target type. Failures are DataErrors with one of two
// messages: "Cannot convert <source> to <type>." when the kind of value cannot become
// the type, "<source> cannot be converted because it exceeds the range of <type>."
// when the value does not fit. <source> is the name of the value's Python or numpy
// type ("int", "int16", "float32", "str" ...).
#pragma once

#include <cfloat>
#include <cmath>
#include <string_view>

#include "convert/constant_factory.h"

namespace pybind_velmora {

// Native integer widths of the integer sources.
enum class IntWidth : int { Int8 = 0, Int16 = 1, Int32 = 2, Int64 = 3, Int128 = 4 };

ConstantPtr convertCheckedBool(const TypeDescriptor& t, const char* source, bool value);
// `rawDecimal`: the integer is the unscaled value of a decimal rather than a whole number.
ConstantPtr convertCheckedInteger(const TypeDescriptor& t, const char* source, IntWidth width, vlm::int128 value,
                                  bool rawDecimal = false);
// A double as a FLOAT: a finite value rounds to the nearest float, and one beyond the
// float range becomes an infinite FLOAT (NaN stays NaN).
inline float narrowToFloat(double value) {
  return value > FLT_MAX ? INFINITY : value < -FLT_MAX ? -INFINITY : static_cast<float>(value);
}

ConstantPtr convertCheckedFloat(const TypeDescriptor& t, const char* source, float value);
ConstantPtr convertCheckedDouble(const TypeDescriptor& t, const char* source, double value);
// Text: the empty text gives the null of the type; otherwise the engine's parser of
// the type (temporal, UUID, IPADDR, INT128, decimal), or the text itself for
// STRING, BLOB and SYMBOL.
ConstantPtr parseScalarText(const TypeDescriptor& t, const char* source, std::string_view text);

[[noreturn]] void raiseCannotConvert(const char* source, const TypeDescriptor& t);
[[noreturn]] void raiseExceedsRange(const char* source, const TypeDescriptor& t);

}  // namespace pybind_velmora

// Type descriptors: the engine type code and decimal scale that every typed
// conversion of the module names its target with, their names in messages, the
// packed DataType value, and the parser of type strings ("INT", "DECIMAL32(2)",
// "INT[]").
#pragma once

#include <string>

#include "engine/types/data_type.h"

namespace pybind_velmora {

// Type codes of the module beyond the engine's own.
constexpr int TYPE_EXTENSION = 41;  // a pandas extension dtype
constexpr int TYPE_UNKNOWN = 42;    // the caller named no type
constexpr int SCALE_NONE = vlm::DECIMAL_SCALE_NONE;

struct TypeDescriptor {
  int type = TYPE_UNKNOWN;
  int scale = SCALE_NONE;

  constexpr TypeDescriptor() = default;
  constexpr TypeDescriptor(int typeCode, int scaleValue = SCALE_NONE) : type(typeCode), scale(scaleValue) {}

  constexpr bool isUnknown() const { return type == TYPE_UNKNOWN; }
  constexpr bool hasScale() const { return scale != SCALE_NONE; }
  // The scale as handed to the engine: none is passed as 0.
  constexpr int engineScale() const { return scale == SCALE_NONE ? 0 : scale; }
  // The caller's type, or `fallback` when no type was named; the scale is kept.
  constexpr TypeDescriptor orDefault(int fallback) const {
    return TypeDescriptor(type == TYPE_UNKNOWN ? fallback : type, scale);
  }
  constexpr bool operator==(const TypeDescriptor& o) const { return type == o.type && scale == o.scale; }
};

// The text used for a type in every message: "extension", "unknown" or the
// engine's name of the code. The scale is never part of the name.
std::string dataTypeName(int type);
inline std::string dataTypeName(const TypeDescriptor& t) { return dataTypeName(t.type); }

// Category of a type code as the engine reports it.
vlm::DATA_CATEGORY typeCategory(int type);

// Whether the element type of `type` (array codes less 64) carries a decimal scale.
bool typeHasScale(int type);

// The packed DataType value: a decimal type packs 0x80000000 | scale << 16 | code
// (scale none as 0); every other type is its bare code.
int packedDataTypeValue(const TypeDescriptor& t);
TypeDescriptor unpackDataTypeValue(int packed);

// Refuses a decimal scale outside 0 .. the type's maximum with a DataError.
void checkDecimalScale(const TypeDescriptor& t);

// The descriptor a type string names (case-insensitive). "DECIMALw(s)" gives the
// decimal of width w at scale s; a trailing "[]" adds 64 to the code. A text that
// names no type (or an array of arrays) raises DataError "Invalid type string: <text>.".
TypeDescriptor parseTypeString(const std::string& text);

}  // namespace pybind_velmora

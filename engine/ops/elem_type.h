// Element types as the operator layer sees them: a type code with its decimal
// scale, the raw storage kind behind each type, and the temporal families and
// units that casts and temporal arithmetic convert between.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/types/data_type.h"
#include "engine/values/element_convert.h"

namespace vlm::ops {

// A type code with its decimal scale (0 for types without one).
struct ElemType {
  int type = DT_VOID;
  int scale = 0;
  bool operator==(const ElemType& o) const noexcept { return type == o.type && scale == o.scale; }
};

// How one element of a fixed-width type is stored.
enum class RawKind : int {
  NONE,  // not a fixed-width value (VOID, ANY, system types)
  I8,    // BOOL, CHAR
  I16,   // SHORT
  I32,   // INT, the 32-bit temporal types, DECIMAL32
  I64,   // LONG, the 64-bit temporal types, DECIMAL64
  F32,   // FLOAT
  F64,   // DOUBLE
  I128,  // DECIMAL128 (signed); UUID, IPADDR, INT128 (16 bytes)
  STR,   // STRING, SYMBOL, BLOB: text handled as std::string_view
};

RawKind rawKindOf(int type) noexcept;
// Width in bytes of one raw element (sizeof(std::string_view) for STR, 0 for NONE).
int rawWidth(RawKind kind) noexcept;
inline int rawWidthOf(int type) noexcept { return rawWidth(rawKindOf(type)); }

inline bool isLiteralType(int type) noexcept { return type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB; }
// UUID, IPADDR and INT128: 16 opaque bytes whose null is all zero bytes.
inline bool isBinary16Type(int type) noexcept { return type == DT_UUID || type == DT_IP || type == DT_INT128; }
// BOOL, CHAR, SHORT, INT, LONG, FLOAT, DOUBLE.
inline bool isNumericType(int type) noexcept {
  return (type >= DT_BOOL && type <= DT_LONG) || type == DT_FLOAT || type == DT_DOUBLE;
}
inline bool isIntegralType(int type) noexcept { return type >= DT_CHAR && type <= DT_LONG; }
inline bool isFloatingType(int type) noexcept { return type == DT_FLOAT || type == DT_DOUBLE; }

// The broad class of a type, as operator rules and casts see it.
enum class TypeClass : int { BOOL, INTEGRAL, FLOATING, TEMPORAL, DECIMAL, LITERAL, BINARY16, OTHER };
TypeClass typeClassOf(int type) noexcept;

// Rank of a numeric type in the promotion order BOOL < CHAR < SHORT < INT < LONG <
// FLOAT < DOUBLE; -1 for any other type.
int numericRank(int type) noexcept;
// The numeric type of the higher rank.
int widerNumeric(int a, int b) noexcept;
// The decimal type a value of an integral or decimal type fits in (BOOL, CHAR, SHORT
// and INT give DECIMAL32, LONG gives DECIMAL64).
int decimalTypeFor(int type) noexcept;
// The wider of two decimal types.
int widerDecimal(int a, int b) noexcept;

// ---- temporal families and units ---------------------------------------------------
enum class TemporalFamily : int {
  NONE,
  POINT,        // DATE, DATEHOUR, DATETIME, TIMESTAMP, NANOTIMESTAMP: a point in time
  TIME_OF_DAY,  // MINUTE, SECOND, TIME, NANOTIME
  MONTH,        // MONTH: calendar months
};
constexpr TemporalFamily temporalFamily(int type) noexcept {
  switch (type) {
    case DT_DATE:
    case DT_DATEHOUR:
    case DT_DATETIME:
    case DT_TIMESTAMP:
    case DT_NANOTIMESTAMP: return TemporalFamily::POINT;
    case DT_MINUTE:
    case DT_SECOND:
    case DT_TIME:
    case DT_NANOTIME: return TemporalFamily::TIME_OF_DAY;
    case DT_MONTH: return TemporalFamily::MONTH;
    default: return TemporalFamily::NONE;
  }
}
// Length of one unit of a POINT or TIME_OF_DAY type in nanoseconds (a day for DATE);
// 0 for any other type.
constexpr long long temporalUnitNanos(int type) noexcept {
  constexpr long long second = 1000000000LL;
  switch (type) {
    case DT_DATE: return 86400 * second;
    case DT_DATEHOUR: return 3600 * second;
    case DT_MINUTE: return 60 * second;
    case DT_DATETIME:
    case DT_SECOND: return second;
    case DT_TIMESTAMP:
    case DT_TIME: return 1000000LL;
    case DT_NANOTIMESTAMP:
    case DT_NANOTIME: return 1;
    default: return 0;
  }
}
// Of two temporal types of one family, the one with the finer unit.
int finerTemporal(int a, int b) noexcept;

// "INT", "DECIMAL64(2)" ...: a type's name as error messages show it.
std::string elemTypeName(const ElemType& t);

// Writes the null of `type` into `out` (one raw element); false for types without a
// fixed-width raw form.
bool writeNullRaw(int type, void* out) noexcept;

}  // namespace vlm::ops

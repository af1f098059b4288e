// Element conversion between fixed-width types over raw arrays: the kernels behind
// casts and behind the promotion of operands in binary operators.
//
// Rules (nulls always stay null):
// - numeric to numeric: floating values are truncated toward zero; a value outside
//   the target's range (or NaN) becomes null; any non-zero value is true as BOOL.
// - integral or floating to temporal and back: the raw count of the temporal type's
//   unit, with the same range rule.
// - temporal to temporal: points in time (DATE, DATEHOUR, DATETIME, TIMESTAMP,
//   NANOTIMESTAMP) convert between units, rounding toward the past when the unit
//   gets coarser; a point in time gives its time of day for MINUTE, SECOND, TIME and
//   NANOTIME, and its calendar month for MONTH; a MONTH is its first day; times of
//   day convert between units. A time of day has no date: it does not convert to a
//   point in time or a month.
// - decimals (through the decimal arithmetic of engine/values/decimal_math.h): a
//   smaller scale rounds half away from zero, integral values are decimals of scale 0,
//   floating values round half away from zero at the target scale; a decimal result
//   that does not fit its type is an error (RuntimeException "Decimal math overflow."),
//   never a wrapped value. Decimal to integral truncates, decimal to floating divides.
// - UUID, IPADDR and INT128 convert among themselves byte for byte.
// Any other pair cannot meet: IncompatibleTypeException.
#pragma once

#include "engine/ops/elem_type.h"

namespace vlm::ops {

// Whether raw elements of `from` convert to `to` (text types excluded).
bool canConvertRaw(int from, int to) noexcept;

// Converts `n` raw elements of `from` at `src` into raw elements of `to` at `dst`.
// `src` and `dst` must not overlap unless they are the same array and the two types
// have the same width.
void convertRaw(const ElemType& from, const void* src, const ElemType& to, void* dst, INDEX n);

// "Can't convert DATE to UUID": the message of a refused conversion.
[[noreturn]] void throwCannotConvert(const ElemType& from, const ElemType& to);

}  // namespace vlm::ops

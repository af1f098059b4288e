// Conversion between text and fixed-width raw elements: the text side of casts.
//
// Text to a value: numbers in decimal notation (surrounding blanks ignored; the whole
// text must be the number), BOOL from "true"/"false"/"1"/"0" (any case), CHAR from a
// number or from one character that is not a digit (its byte), temporal values,
// decimals (rounded half away from zero at the target scale), UUID, IPADDR and INT128
// through the engine's parsers. Text that does not read as a value of the target type
// gives null, the way a failed parse does everywhere in the engine.
//
// A value to text: the text forms the values show (2024.01.02, 13:30:00.000, 12.50 for
// a DECIMAL32(2), shortest round-trip text for floating values, "true"/"false", a CHAR
// as its number); null gives the empty string.
#pragma once

#include <string>
#include <string_view>

#include "engine/ops/elem_type.h"

namespace vlm::ops {

// Parses `n` texts into raw elements of the fixed-width type `to`.
void parseTexts(const std::string_view* src, const ElemType& to, void* dst, INDEX n);

// Formats `n` raw elements of the fixed-width type `from`.
void formatRaw(const ElemType& from, const void* src, std::string* dst, INDEX n);

}  // namespace vlm::ops

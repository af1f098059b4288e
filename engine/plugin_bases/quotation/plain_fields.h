// The common forms of a numeric field of a message body, read in the pass that looks for
// the field's end (the next ',' or the end of the body). Anything else is left to the
// general reading of message_columns.h, which decides what it is.
#pragma once

#include <cstdint>
#include <cstring>

namespace vlm::quotation {

// Whether the eight characters of `chunk` (first character in the lowest byte) are all
// digits.
inline bool eightDigits(std::uint64_t chunk) {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0ULL;
  return ((chunk & high) | (((chunk + 0x0606060606060606ULL) & high) >> 4)) == 0x3333333333333333ULL;
}

// The value of eight digit characters, the first the most significant.
inline std::uint64_t eightDigitsValue(std::uint64_t chunk) {
  chunk = (chunk & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
  chunk = (chunk & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
  return (chunk & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32;
}

// An optional '-' and 1 to 18 digits (which can't overflow), ended by ',' or `end`.
// Returns that end, or nullptr for anything else. `longField`: the field often has eight
// digits or more (times, order numbers), which are then read eight at a time.
template <bool longField = false>
inline const char* readPlainInteger(const char* at, const char* end, long long& out) {
  const char* p = at;
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* digits = p;
  unsigned long long v = 0;
  if constexpr (longField) {
    // Two chunks at most: a third would pass 18 digits, which the loop below refuses.
    for (int chunks = 0; chunks < 2 && end - p >= 8; ++chunks) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      if (!eightDigits(chunk)) break;
      v = v * 100000000ULL + eightDigitsValue(chunk);
      p += 8;
    }
  }
  for (; p != end && *p != ','; ++p) {
    const unsigned digit = static_cast<unsigned>(*p) - '0';
    if (digit > 9) return nullptr;
    v = v * 10 + digit;  // past 18 digits it may wrap, and the field is refused below
  }
  if (p == digits || p - digits > 18) return nullptr;
  out = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  return p;
}

// An optional '-', then digits with at most one '.' among them, at most 15 digits in all,
// ended by ',' or `end`. Its digits and the power of ten are exact doubles, so their
// quotient is the correctly rounded value, as a full reading gives. Returns the field's
// end, or nullptr for anything else.
inline const char* readPlainDecimal(const char* at, const char* end, double& out) {
  static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = at;
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  long long digits = 0, mantissa = 0, decimals = -1;
  for (; p != end && *p != ','; ++p) {
    if (*p == '.') {
      if (decimals >= 0) return nullptr;
      decimals = 0;
      continue;
    }
    const unsigned digit = static_cast<unsigned>(*p) - '0';
    if (digit > 9 || ++digits > 15) return nullptr;
    mantissa = mantissa * 10 + digit;
    if (decimals >= 0) ++decimals;
  }
  if (digits == 0) return nullptr;
  const double value = static_cast<double>(mantissa) / powers[decimals > 0 ? decimals : 0];
  out = negative ? -value : value;
  return p;
}

}  // namespace vlm::quotation

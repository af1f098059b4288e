// The common forms of a numeric field of a message body, read in the pass that looks for
// the field's end (the next ',' or the end of the body). Anything else is left to the
// general reading of message_columns.h, which decides what it is.
#pragma once

namespace vlm::quotation {

// An optional '-' and 1 to 18 digits (which can't overflow), ended by ',' or `end`.
// Returns that end, or nullptr for anything else.
inline const char* readPlainInteger(const char* at, const char* end, long long& out) {
  const char* p = at;
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* digits = p;
  unsigned long long v = 0;
  for (; p != end && *p != ','; ++p) {
    const unsigned digit = static_cast<unsigned>(*p) - '0';
    if (digit > 9 || p - digits == 18) return nullptr;
    v = v * 10 + digit;
  }
  if (p == digits) return nullptr;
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

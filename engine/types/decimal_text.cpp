// Decimal text to and from unscaled integers, 128-bit integer text and the powers of
// ten. Parsing works on the digits in place: no allocation per value.
#include "engine/types/text_format.h"

namespace vlm::text::decimal_detail {

constexpr int kMaxExponent = 100000;  // exponents are saturated here; far beyond any scale

// The parts of a decimal number text: sign, digits (integer part then fraction, the
// point skipped), the power of ten of the last digit.
struct DecimalText {
  bool negative = false;
  const char* intBegin = nullptr;
  int intDigits = 0;
  const char* fracBegin = nullptr;
  int fracDigits = 0;
  long long exponent = 0;

  int digitCount() const { return intDigits + fracDigits; }
  int digit(int i) const { return (i < intDigits ? intBegin[i] : fracBegin[i - intDigits]) - '0'; }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [blanks] [+|-] digits [. digits] [e|E [+|-] digits] [blanks], at least one digit
// before the exponent.
bool splitDecimal(std::string_view text, DecimalText& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end && (*p == ' ' || *p == '\t')) ++p;
  while (end != p && (end[-1] == ' ' || end[-1] == '\t')) --end;
  if (p != end && (*p == '+' || *p == '-')) out.negative = *p++ == '-';
  out.intBegin = p;
  while (p != end && isDigit(*p)) ++p;
  out.intDigits = static_cast<int>(p - out.intBegin);
  out.fracBegin = p;
  if (p != end && *p == '.') {
    out.fracBegin = ++p;
    while (p != end && isDigit(*p)) ++p;
    out.fracDigits = static_cast<int>(p - out.fracBegin);
  }
  if (out.digitCount() == 0) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negativeExponent = false;
    if (p != end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
    if (p == end || !isDigit(*p)) return false;
    long long e = 0;
    while (p != end && isDigit(*p)) {
      e = e * 10 + (*p++ - '0');
      if (e > kMaxExponent) e = kMaxExponent;
    }
    out.exponent = negativeExponent ? -e : e;
  }
  return p == end;
}

// The unscaled magnitude of `d` at `scale`, rounded half away from zero; false when it
// exceeds `limit`.
bool unscaledMagnitude(const DecimalText& d, int scale, uint128 limit, uint128& out) {
  // value = digits * 10^(exponent - fracDigits); unscaled = digits * 10^shift
  long long shift = d.exponent - d.fracDigits + scale;
  int count = d.digitCount();
  long long kept = shift >= 0 ? count : count + shift;  // digits that stay left of the point
  uint128 v = 0;
  for (long long i = 0; i < kept; ++i) {
    unsigned dig = static_cast<unsigned>(d.digit(static_cast<int>(i)));
    if (v > (limit - dig) / 10) return false;
    v = v * 10 + dig;
  }
  if (shift > 0 && v != 0) {
    for (long long i = 0; i < shift; ++i) {
      if (v > limit / 10) return false;
      v *= 10;
    }
  }
  if (kept >= 0 && kept < count && d.digit(static_cast<int>(kept)) >= 5) {
    if (v == limit) return false;
    ++v;
  }
  out = v;
  return true;
}

// `maxValue` is the width's largest value; its negation is the smallest produced.
template <class T>
bool parseScaled(std::string_view text, int scale, int maxScale, T maxValue, T& out) {
  if (scale < 0 || scale > maxScale) return false;
  DecimalText d;
  if (!splitDecimal(text, d)) return false;
  uint128 magnitude;
  if (!unscaledMagnitude(d, scale, static_cast<uint128>(maxValue), magnitude)) return false;
  T v = static_cast<T>(magnitude);
  out = d.negative ? -v : v;
  return true;
}

// Decimal digits of a magnitude, written backwards from `end`; returns the first one.
char* writeDigitsBackwards(char* end, uint128 v, int minDigits) {
  char* p = end;
  int n = 0;
  while (v != 0 || n < minDigits) {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
    ++n;
  }
  return p;
}

std::string formatScaled(int128 value, int scale) {
  char buf[96];
  char* end = buf + sizeof(buf);
  bool negative = value < 0;
  uint128 magnitude = negative ? static_cast<uint128>(0) - static_cast<uint128>(value) : static_cast<uint128>(value);
  if (scale < 0) scale = 0;
  if (scale > 60) scale = 60;  // scales are at most 38; the cap keeps the buffer safe
  char* p;
  if (scale == 0) {
    p = writeDigitsBackwards(end, magnitude, 1);
  } else {
    uint128 divisor = 1;
    for (int i = 0; i < scale && i < 38; ++i) divisor *= 10;
    uint128 intPart = scale <= 38 ? magnitude / divisor : 0;
    uint128 fracPart = scale <= 38 ? magnitude % divisor : magnitude;
    p = writeDigitsBackwards(end, fracPart, scale);
    *--p = '.';
    p = writeDigitsBackwards(p, intPart, 1);
  }
  if (negative) *--p = '-';
  return std::string(p, end);
}

}  // namespace vlm::text::decimal_detail

namespace vlm::text {

bool parseDecimal32(std::string_view text, int scale, int& out) {
  return decimal_detail::parseScaled(text, scale, 9, INT_MAX, out);
}

bool parseDecimal64(std::string_view text, int scale, long long& out) {
  return decimal_detail::parseScaled(text, scale, 18, LLONG_MAX, out);
}

bool parseDecimal128(std::string_view text, int scale, int128& out) {
  return decimal_detail::parseScaled(text, scale, 38, static_cast<int128>(~static_cast<uint128>(0) >> 1), out);
}

int decimalTextScale(std::string_view text) {
  decimal_detail::DecimalText d;
  if (!decimal_detail::splitDecimal(text, d)) return -1;
  long long scale = d.fracDigits - d.exponent;
  if (scale < 0) return 0;
  return scale > INT_MAX ? INT_MAX : static_cast<int>(scale);
}

std::string formatDecimal32(int value, int scale) {
  return value == INT_NULL ? "" : decimal_detail::formatScaled(value, scale);
}

std::string formatDecimal64(long long value, int scale) {
  return value == LONG_NULL ? "" : decimal_detail::formatScaled(value, scale);
}

std::string formatDecimal128(int128 value, int scale) {
  return value == DECIMAL128_NULL ? "" : decimal_detail::formatScaled(value, scale);
}

std::string int128ToString(int128 value) { return decimal_detail::formatScaled(value, 0); }

bool parseInt128Decimal(std::string_view text, int128& out) {
  size_t i = 0;
  bool negative = !text.empty() && (text[0] == '-' || text[0] == '+') && text[i++] == '-';
  if (i == text.size()) return false;
  const uint128 limit = static_cast<uint128>(1) << 127;  // magnitude of the minimum
  uint128 v = 0;
  for (; i < text.size(); ++i) {
    if (!decimal_detail::isDigit(text[i])) return false;
    unsigned dig = static_cast<unsigned>(text[i] - '0');
    if (v > (limit - dig) / 10) return false;
    v = v * 10 + dig;
  }
  if (!negative && v == limit) return false;
  out = negative ? static_cast<int128>(static_cast<uint128>(0) - v) : static_cast<int128>(v);
  return true;
}

int128 powerOfTen128(int exp) {
  static constexpr auto kPowers = [] {
    struct Table {
      int128 values[39];
    } t{};
    int128 v = 1;
    for (int i = 0; i < 39; ++i) {
      t.values[i] = v;
      if (i < 38) v *= 10;
    }
    return t;
  }();
  return kPowers.values[exp];
}

}  // namespace vlm::text

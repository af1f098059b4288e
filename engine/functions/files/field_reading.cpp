#include "engine/functions/files/field_reading.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/ops/text_convert.h"
#include "engine/types/calendar.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"

namespace vlm::csv {

namespace {

bool hasDigit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool readsAsDouble(std::string_view s, double& value) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || !hasDigit(s)) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

// Whether the eight bytes of a word (read little-endian) are all digits, and their number.
inline bool eightDigits(unsigned long long v) {
  return ((v & 0xF0F0F0F0F0F0F0F0ULL) | (((v + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ==
         0x3333333333333333ULL;
}
inline unsigned long long eightDigitsValue(unsigned long long v) {
  v -= 0x3030303030303030ULL;
  v = v * 10 + (v >> 8);
  return ((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32)) +
          ((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32))) >> 32;
}

// A plain decimal "[-]digits[.digits]" of 1 to 19 digits whose digits make an integer
// m <= 2^53, with at most 22 of them after the point: m and the power of ten are exact
// doubles, so one division rounds the quotient exactly as from_chars rounds the text.
// False for any other text (which from_chars then reads).
bool readsAsPlainDecimal(std::string_view s, double& value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = s.data();
  const char* const end = p + s.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* const start = p;
  unsigned long long m = 0;  // wraps for more than 19 digits, which are refused below
  for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
  const long long integerDigits = p - start;
  long long fraction = 0;
  if (p != end) {
    if (*p != '.') return false;
    const char* const first = ++p;
    if constexpr (std::endian::native == std::endian::little)
      for (unsigned long long word; end - p >= 8 && (std::memcpy(&word, p, 8), eightDigits(word)); p += 8)
        m = m * 100000000ULL + eightDigitsValue(word);
    for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
    if (p != end) return false;
    fraction = p - first;
  }
  const long long digits = integerDigits + fraction;
  if (digits == 0 || digits > 19 || m > (1ULL << 53) || fraction > 22) return false;
  const double v = static_cast<double>(m) / kPowers[fraction];
  value = negative ? -v : v;
  return true;
}

// Two digits as a number, -1 when either is not a digit.
inline int twoDigits(const char* p) {
  const unsigned a = static_cast<unsigned>(p[0] - '0'), b = static_cast<unsigned>(p[1] - '0');
  return a > 9 || b > 9 ? -1 : static_cast<int>(a * 10 + b);
}

// The common layouts of dates and points in time, read without the general parser:
// "yyyy.MM.dd" (or with '-' or '/'), optionally followed by 'T' or a blank and
// "HH:mm:ss" with an optional fraction of 1 to 9 digits. For a text of such a layout
// the general parser gives the same day count and nanoseconds of the day; any other
// text gives false (and goes to the general parser). `fraction` is the count of
// fraction digits, -1 for no time of day.
bool readsAsPlainDateTime(std::string_view s, long long& days, long long& nanosOfDay, int& fraction) {
  if (s.size() != 10 && s.size() < 19) return false;
  const char* p = s.data();
  const char separator = p[4];
  if ((separator != '.' && separator != '-' && separator != '/') || p[7] != separator) return false;
  const int century = twoDigits(p), yearOfCentury = twoDigits(p + 2), month = twoDigits(p + 5), day = twoDigits(p + 8);
  if (century < 0 || yearOfCentury < 0 || month < 0 || day < 0) return false;
  const long long year = century * 100 + yearOfCentury;
  if (!calendar::isValidDate(year, month, day)) return false;
  days = calendar::daysFromCivil(year, month, day);
  fraction = -1;
  nanosOfDay = 0;
  if (s.size() == 10) return true;
  if ((p[10] != 'T' && p[10] != ' ') || p[13] != ':' || p[16] != ':') return false;
  const int hour = twoDigits(p + 11), minute = twoDigits(p + 14), second = twoDigits(p + 17);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  long long nanos = 0;
  fraction = 0;
  if (s.size() > 19) {
    if (p[19] != '.' || s.size() == 20 || s.size() > 29) return false;
    const char* q = p + 20;
    if constexpr (std::endian::native == std::endian::little) {
      // Up to eight digits at once: the eight bytes that end the text, those before the
      // fraction made '0' (leading zeros change no number).
      const size_t digits = s.size() - 20;
      if (digits <= 8) {
        unsigned long long word;
        std::memcpy(&word, p + s.size() - 8, 8);
        const unsigned long long before = digits == 8 ? 0 : ~0ULL >> (8 * digits);
        word = (word & ~before) | (0x3030303030303030ULL & before);
        if (!eightDigits(word)) return false;
        nanos = static_cast<long long>(eightDigitsValue(word));
        fraction = static_cast<int>(digits);
        q = p + s.size();
      }
    }
    for (; q != p + s.size(); ++q) {
      const unsigned digit = static_cast<unsigned>(*q - '0');
      if (digit > 9) return false;
      nanos = nanos * 10 + digit;
      ++fraction;
    }
    static constexpr long long kToNanos[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                             10000,      1000,      100,      10,      1};
    nanos *= kToNanos[fraction];
  }
  nanosOfDay = ((hour * 60LL + minute) * 60 + second) * 1000000000LL + nanos;
  return true;
}

// The value of a plain date or point in time as `type` (DATE, DATETIME, TIMESTAMP,
// NANOTIMESTAMP) when its layout has the shape the type needs; false otherwise, also
// for days far from 1970 (the general parser then checks the range).
bool readsAsPlainTemporal(int type, std::string_view s, void* out) {
  long long days, nanosOfDay;
  int fraction;
  if (!readsAsPlainDateTime(s, days, nanosOfDay, fraction)) return false;
  if (type == DT_DATE) {
    if (fraction >= 0) return false;
    *static_cast<int*>(out) = static_cast<int>(days);
    return true;
  }
  // Shapes: a time of day is needed (one colon at least), and at most 0 / 3 / 9
  // fraction digits for DATETIME / TIMESTAMP / NANOTIMESTAMP.
  if (fraction < 0 || days < -100000 || days > 100000) return false;
  const long long total = days * 86400000000000LL + nanosOfDay;  // fits: |days| <= 100000
  switch (type) {
    case DT_DATETIME: {
      const long long seconds = calendar::floorDiv(total, 1000000000LL);
      if (fraction != 0 || seconds <= INT_MIN || seconds > INT_MAX) return false;
      *static_cast<int*>(out) = static_cast<int>(seconds);
      return true;
    }
    case DT_TIMESTAMP:
      if (fraction > 3) return false;
      *static_cast<long long*>(out) = calendar::floorDiv(total, 1000000);
      return true;
    case DT_NANOTIMESTAMP: *static_cast<long long*>(out) = total; return true;
    default: return false;
  }
}

// readsAsInteger without from_chars for the common short numbers: an optional '+', an
// optional '-', up to 18 digits; anything else goes to readsAsInteger.
bool readsAsIntegerFast(std::string_view s, long long& value) {
  const char* p = s.data();
  const char* end = p + s.size();
  if (p != end && *p == '+') ++p;
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  if (p == end || end - p > 18) return readsAsInteger(s, value);
  long long v = 0;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (digit > 9) return false;
    v = v * 10 + digit;
  }
  value = negative ? -v : v;
  return true;
}

// Digits of the fraction of seconds in a text with a time of day (0 when none).
int fractionDigits(std::string_view s) {
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return 0;
  size_t dot = s.find('.', colon);
  return dot == std::string_view::npos ? 0 : static_cast<int>(s.size() - dot - 1);
}

int colonCount(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), ':')); }

// The shape a temporal type's text must have beyond parsing: how many colons, how many
// digits of a fraction of seconds.
bool temporalShapeFits(int type, std::string_view s) {
  const int colons = colonCount(s);
  switch (type) {
    case DT_DATE:
    case DT_MONTH: return colons == 0;
    case DT_MINUTE: return colons == 1;
    case DT_SECOND: return colons == 2 && fractionDigits(s) == 0;
    case DT_TIME: return colons == 2 && fractionDigits(s) <= 3;
    case DT_NANOTIME: return colons == 2;
    case DT_DATETIME: return colons >= 1 && fractionDigits(s) == 0;
    case DT_TIMESTAMP: return colons >= 1 && fractionDigits(s) <= 3;
    case DT_NANOTIMESTAMP: return colons >= 1;
    default: return false;
  }
}

bool isWideTemporal(int type) { return type == DT_NANOTIME || type == DT_TIMESTAMP || type == DT_NANOTIMESTAMP; }

}  // namespace

bool readsAsInteger(std::string_view s, long long& value) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

bool fieldMatches(int type, std::string_view s) {
  switch (type) {
    case DT_BOOL: {
      std::string lower = Util::lower(std::string(s));
      return lower == "true" || lower == "false";
    }
    case DT_INT: {
      long long v;
      return readsAsInteger(s, v) && v > INT_MIN && v <= INT_MAX;
    }
    case DT_LONG: {
      long long v;
      return readsAsInteger(s, v) && v != LONG_NULL;
    }
    case DT_DOUBLE: {
      double v;
      return readsAsDouble(s, v);
    }
    case DT_UUID: {
      unsigned char bytes[16];
      return s.size() == 36 && text::parseUuid(s, bytes);
    }
    case DT_IP: {
      unsigned char bytes[16];
      return (colonCount(s) >= 2 || std::count(s.begin(), s.end(), '.') == 3) && text::parseIPAddr(s, bytes);
    }
    default:
      return temporalShapeFits(type, s) &&
             text::parseTemporal(type, s) != (isWideTemporal(type) ? LONG_NULL : static_cast<long long>(INT_NULL));
  }
}

bool readFieldAs(int type, std::string_view field, std::string_view s, void* out) {
  switch (type) {
    case DT_INT: {
      // A matching field is [+][-]digits: parsing it as INT gives the same number.
      long long v;
      if (!readsAsIntegerFast(s, v) || v <= INT_MIN || v > INT_MAX) return false;
      *static_cast<int*>(out) = static_cast<int>(v);
      return true;
    }
    case DT_LONG: {
      long long v;
      if (!readsAsIntegerFast(s, v) || v == LONG_NULL) return false;
      *static_cast<long long*>(out) = v;
      return true;
    }
    case DT_DOUBLE: {
      // Parsing keeps a finite number and makes the rest (a NaN with a payload) null.
      double v;
      const std::string_view unsigned_part = !s.empty() && s[0] == '+' ? s.substr(1) : s;
      if (readsAsPlainDecimal(unsigned_part, v)) {  // finite
        *static_cast<double*>(out) = v;
        return true;
      }
      if (!readsAsDouble(s, v)) return false;
      *static_cast<double*>(out) = std::isfinite(v) ? v : DOUBLE_NULL;
      return true;
    }
    case DT_DATE:
    case DT_MONTH:
    case DT_MINUTE:
    case DT_SECOND:
    case DT_TIME:
    case DT_DATETIME:
    case DT_NANOTIME:
    case DT_TIMESTAMP:
    case DT_NANOTIMESTAMP: {
      // The temporal parsers trim blanks themselves: the field and its trimmed text
      // give the same value.
      if ((type == DT_DATE || type == DT_DATETIME || type == DT_TIMESTAMP || type == DT_NANOTIMESTAMP) &&
          readsAsPlainTemporal(type, s, out))
        return true;
      if (!temporalShapeFits(type, s)) return false;
      const long long v = text::parseTemporal(type, s);
      if (isWideTemporal(type)) {
        if (v == LONG_NULL) return false;
        *static_cast<long long*>(out) = v;
      } else {
        if (v == INT_NULL) return false;
        *static_cast<int*>(out) = static_cast<int>(v);
      }
      return true;
    }
    default:
      if (!fieldMatches(type, s)) return false;
      ops::parseTexts(&field, ops::ElemType{type, 0}, out, 1);
      return true;
  }
}

}  // namespace vlm::csv

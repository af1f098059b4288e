// Parsers and formatters of the ten temporal types. Every type covers its whole
// representable range: day counts before 1970 and years beyond 0001..9999 are written
// with as many year digits as they need (and a '-' before a year below zero), and the
// parsers read those texts back.
#include <cstring>

#include "engine/types/calendar.h"
#include "engine/types/text_format.h"

namespace vlm::text::temporal_detail {

constexpr long long kNanosPerSecond = 1000000000LL;
constexpr long long kSecondsPerDay = 86400;

// ---- writing ---------------------------------------------------------------------------

// Writes v in decimal with at least `width` digits (zero padded).
char* writeUnsigned(char* p, unsigned long long v, int width) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) tmp[n++] = '0';
  while (n > 0) *p++ = tmp[--n];
  return p;
}

char* writeYear(char* p, long long year) {
  if (year < 0) {
    *p++ = '-';
    return writeUnsigned(p, static_cast<unsigned long long>(-year), 4);
  }
  return writeUnsigned(p, static_cast<unsigned long long>(year), 4);
}

char* writeDate(char* p, long long days) {
  long long year;
  int month, day;
  calendar::civilFromDays(days, year, month, day);
  p = writeYear(p, year);
  *p++ = '.';
  p = writeUnsigned(p, month, 2);
  *p++ = '.';
  return writeUnsigned(p, day, 2);
}

// Writes hh:mm:ss[.fraction] of a non-negative count of seconds and a fraction of
// `fractionDigits` digits; hours are not bounded by a day, so out-of-day values of the
// time-of-day types keep their meaning.
char* writeClock(char* p, unsigned long long seconds, unsigned long long fraction, int fractionDigits,
                 bool withSeconds) {
  p = writeUnsigned(p, seconds / 3600, 2);
  *p++ = ':';
  p = writeUnsigned(p, seconds / 60 % 60, 2);
  if (withSeconds) {
    *p++ = ':';
    p = writeUnsigned(p, seconds % 60, 2);
  }
  if (fractionDigits > 0) {
    *p++ = '.';
    p = writeUnsigned(p, fraction, fractionDigits);
  }
  return p;
}

// A time-of-day value counted in units of 10^-fractionDigits seconds, with a sign when
// it is negative.
char* writeTimeOfDay(char* p, long long value, long long unitsPerSecond, int fractionDigits) {
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  if (value < 0) {
    *p++ = '-';
    magnitude = 0ULL - magnitude;
  }
  unsigned long long perSecond = static_cast<unsigned long long>(unitsPerSecond);
  return writeClock(p, magnitude / perSecond, magnitude % perSecond, fractionDigits, true);
}

// A point in time counted in units since the epoch: date, 'T', time of day.
char* writeDateAndClock(char* p, long long value, long long unitsPerSecond, int fractionDigits) {
  long long unitsPerDay = kSecondsPerDay * unitsPerSecond;
  long long days = calendar::floorDiv(value, unitsPerDay);
  long long ofDay = calendar::floorMod(value, unitsPerDay);
  p = writeDate(p, days);
  *p++ = 'T';
  return writeClock(p, ofDay / unitsPerSecond, ofDay % unitsPerSecond, fractionDigits, true);
}

// ---- reading ---------------------------------------------------------------------------

struct Cursor {
  const char* p;
  const char* end;

  bool atEnd() const { return p == end; }
  char peek() const { return p == end ? '\0' : *p; }
  bool eat(char c) {
    if (p != end && *p == c) {
      ++p;
      return true;
    }
    return false;
  }
  // Reads a run of digits; true when its length is within [minDigits, maxDigits].
  bool number(int minDigits, int maxDigits, long long& value, int* count = nullptr) {
    int n = 0;
    long long v = 0;
    while (p != end && *p >= '0' && *p <= '9') {
      if (n < 18) v = v * 10 + (*p - '0');
      ++n;
      ++p;
    }
    value = v;
    if (count) *count = n;
    return n >= minDigits && n <= maxDigits;
  }
};

Cursor trimmed(std::string_view text) {
  const char* b = text.data();
  const char* e = b + text.size();
  while (b != e && (*b == ' ' || *b == '\t')) ++b;
  while (e != b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  return Cursor{b, e};
}

bool isDateSeparator(char c) { return c == '.' || c == '-' || c == '/'; }

// A year of at least four digits (a '-' before it for years below zero).
bool readYear(Cursor& c, long long& year) {
  bool negative = c.eat('-');
  if (!c.number(4, 9, year)) return false;
  if (negative) year = -year;
  return true;
}

// yyyy.MM.dd (also with '-' or '/' between the fields) or yyyyMMdd.
bool readDate(Cursor& c, long long& days) {
  const char* start = c.p;
  long long year, month, day;
  if (c.peek() != '-' && c.number(8, 8, year) && !isDateSeparator(c.peek())) {
    month = year / 100 % 100;
    day = year % 100;
    year /= 10000;
  } else {
    c.p = start;
    if (!readYear(c, year)) return false;
    char separator = c.peek();
    if (!isDateSeparator(separator)) return false;
    ++c.p;
    if (!c.number(1, 2, month) || !c.eat(separator) || !c.number(1, 2, day)) return false;
  }
  if (!calendar::isValidDate(year, static_cast<int>(month), static_cast<int>(day))) return false;
  days = calendar::daysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
  return true;
}

// hh[:mm[:ss[.fraction]]] within one day; `fields` tells how many of hour, minute and
// second were given (at least `minFields`). The fraction (1 to 9 digits) is returned
// in nanoseconds.
bool readClock(Cursor& c, int minFields, int& fields, long long& nanosOfDay) {
  long long hour, minute = 0, second = 0, fraction = 0;
  if (!c.number(1, 2, hour) || hour > 23) return false;
  fields = 1;
  if (c.eat(':')) {
    if (!c.number(2, 2, minute) || minute > 59) return false;
    fields = 2;
    if (c.eat(':')) {
      if (!c.number(2, 2, second) || second > 59) return false;
      fields = 3;
      if (c.eat('.')) {
        int digits = 0;
        if (!c.number(1, 9, fraction, &digits)) return false;
        for (; digits < 9; ++digits) fraction *= 10;
      }
    }
  }
  if (fields < minFields) return false;
  nanosOfDay = ((hour * 60 + minute) * 60 + second) * kNanosPerSecond + fraction;
  return true;
}

// The value of a point in time in units of `unitNanos` nanoseconds, or false when it
// falls outside [minValue, maxValue].
bool combine(long long days, long long nanosOfDay, long long unitNanos, long long minValue, long long maxValue,
             long long& out) {
  int128 total = static_cast<int128>(days) * (kSecondsPerDay * kNanosPerSecond) + nanosOfDay;
  int128 units = total / unitNanos;  // nanosOfDay >= 0, so truncation only drops sub-unit digits
  if (total < 0 && total % unitNanos != 0) units -= 1;
  if (units < minValue || units > maxValue) return false;
  out = static_cast<long long>(units);
  return true;
}

// date, optionally followed by 'T' or a blank and a clock of at least `minClockFields`.
bool readDateTime(std::string_view text, int minClockFields, long long unitNanos, long long minValue,
                  long long maxValue, long long& out) {
  Cursor c = trimmed(text);
  long long days, nanosOfDay = 0;
  if (!readDate(c, days)) return false;
  if (!c.atEnd()) {
    int fields;
    if (!(c.eat('T') || c.eat(' ')) || !readClock(c, minClockFields, fields, nanosOfDay)) return false;
  }
  return c.atEnd() && combine(days, nanosOfDay, unitNanos, minValue, maxValue, out);
}

// A time of day of at least hour and minute, with an optional suffix allowed only when
// the seconds are absent (the minute form "13:30m").
bool readTimeOfDay(std::string_view text, char shortSuffix, long long unitNanos, long long& out) {
  Cursor c = trimmed(text);
  int fields;
  long long nanosOfDay;
  if (!readClock(c, 2, fields, nanosOfDay)) return false;
  if (fields == 2 && shortSuffix) c.eat(shortSuffix);
  if (!c.atEnd()) return false;
  out = nanosOfDay / unitNanos;
  return true;
}

int narrow(bool ok, long long value) { return ok ? static_cast<int>(value) : INT_NULL; }

}  // namespace vlm::text::temporal_detail

namespace vlm::text {

namespace td = temporal_detail;

int parseDate(std::string_view text) {
  td::Cursor c = td::trimmed(text);
  long long days = 0;
  bool ok = td::readDate(c, days) && c.atEnd() && days > INT_MIN && days <= INT_MAX;
  return td::narrow(ok, days);
}

int parseMonth(std::string_view text) {
  td::Cursor c = td::trimmed(text);
  long long year, month;
  if (!td::readYear(c, year) || !td::isDateSeparator(c.peek())) return INT_NULL;
  ++c.p;
  if (!c.number(1, 2, month) || month < 1 || month > 12) return INT_NULL;
  c.eat('M');
  long long months = year * 12 + month - 1;
  return td::narrow(c.atEnd() && months > INT_MIN && months <= INT_MAX, months);
}

int parseTime(std::string_view text) {
  long long v = 0;
  bool ok = td::readTimeOfDay(text, 0, 1000000, v);
  return td::narrow(ok, v);
}

int parseMinute(std::string_view text) {
  long long v = 0;
  bool ok = td::readTimeOfDay(text, 'm', 60 * td::kNanosPerSecond, v);
  return td::narrow(ok, v);
}

int parseSecond(std::string_view text) {
  long long v = 0;
  bool ok = td::readTimeOfDay(text, 0, td::kNanosPerSecond, v);
  return td::narrow(ok, v);
}

long long parseNanoTime(std::string_view text) {
  long long v;
  return td::readTimeOfDay(text, 0, 1, v) ? v : LONG_NULL;
}

int parseDateTime(std::string_view text) {
  long long v = 0;
  bool ok = td::readDateTime(text, 2, td::kNanosPerSecond, INT_MIN + 1LL, INT_MAX, v);
  return td::narrow(ok, v);
}

int parseDateHour(std::string_view text) {
  long long v = 0;
  bool ok = td::readDateTime(text, 1, 3600 * td::kNanosPerSecond, INT_MIN + 1LL, INT_MAX, v);
  return td::narrow(ok, v);
}

long long parseTimestamp(std::string_view text) {
  long long v;
  return td::readDateTime(text, 2, 1000000, LLONG_MIN + 1, LLONG_MAX, v) ? v : LONG_NULL;
}

long long parseNanoTimestamp(std::string_view text) {
  long long v;
  return td::readDateTime(text, 2, 1, LLONG_MIN + 1, LLONG_MAX, v) ? v : LONG_NULL;
}

long long parseTemporal(int type, std::string_view text) {
  switch (type) {
    case DT_DATE: return parseDate(text);
    case DT_MONTH: return parseMonth(text);
    case DT_TIME: return parseTime(text);
    case DT_MINUTE: return parseMinute(text);
    case DT_SECOND: return parseSecond(text);
    case DT_DATETIME: return parseDateTime(text);
    case DT_DATEHOUR: return parseDateHour(text);
    case DT_TIMESTAMP: return parseTimestamp(text);
    case DT_NANOTIME: return parseNanoTime(text);
    case DT_NANOTIMESTAMP: return parseNanoTimestamp(text);
    default: return LONG_NULL;
  }
}

int formatTemporal(int type, long long value, char* buf) {
  char* p = buf;
  bool wide = type == DT_TIMESTAMP || type == DT_NANOTIME || type == DT_NANOTIMESTAMP;
  if (value == (wide ? LONG_NULL : static_cast<long long>(INT_NULL))) {
    *buf = '\0';
    return 0;
  }
  switch (type) {
    case DT_DATE: p = td::writeDate(p, value); break;
    case DT_MONTH:
      p = td::writeYear(p, calendar::floorDiv(value, 12));
      *p++ = '.';
      p = td::writeUnsigned(p, calendar::floorMod(value, 12) + 1, 2);
      *p++ = 'M';
      break;
    case DT_TIME: p = td::writeTimeOfDay(p, value, 1000, 3); break;
    case DT_MINUTE:
      if (value < 0) *p++ = '-';
      p = td::writeClock(p, static_cast<unsigned long long>(value < 0 ? -value : value) * 60, 0, 0, false);
      *p++ = 'm';
      break;
    case DT_SECOND: p = td::writeTimeOfDay(p, value, 1, 0); break;
    case DT_NANOTIME: p = td::writeTimeOfDay(p, value, td::kNanosPerSecond, 9); break;
    case DT_DATETIME: p = td::writeDateAndClock(p, value, 1, 0); break;
    case DT_TIMESTAMP: p = td::writeDateAndClock(p, value, 1000, 3); break;
    case DT_NANOTIMESTAMP: p = td::writeDateAndClock(p, value, td::kNanosPerSecond, 9); break;
    case DT_DATEHOUR:
      p = td::writeDate(p, calendar::floorDiv(value, 24));
      *p++ = 'T';
      p = td::writeUnsigned(p, calendar::floorMod(value, 24), 2);
      break;
    default: break;
  }
  *p = '\0';
  return static_cast<int>(p - buf);
}

std::string formatTemporal(int type, long long value) {
  char buf[TEMPORAL_TEXT_CAPACITY];
  int n = formatTemporal(type, value, buf);
  return std::string(buf, n);
}

std::string formatDate(int days) { return formatTemporal(DT_DATE, days); }
std::string formatMonth(int months) { return formatTemporal(DT_MONTH, months); }
std::string formatTime(int millis) { return formatTemporal(DT_TIME, millis); }
std::string formatMinute(int minutes) { return formatTemporal(DT_MINUTE, minutes); }
std::string formatSecond(int seconds) { return formatTemporal(DT_SECOND, seconds); }
std::string formatDateTime(int seconds) { return formatTemporal(DT_DATETIME, seconds); }
std::string formatDateHour(int hours) { return formatTemporal(DT_DATEHOUR, hours); }
std::string formatTimestamp(long long millis) { return formatTemporal(DT_TIMESTAMP, millis); }
std::string formatNanoTime(long long nanos) { return formatTemporal(DT_NANOTIME, nanos); }
std::string formatNanoTimestamp(long long nanos) { return formatTemporal(DT_NANOTIMESTAMP, nanos); }

}  // namespace vlm::text

// Parsers and formatters of the engine's text forms of temporal values, durations,
// UUIDs, IP addresses, 128-bit integers and decimals.
//
// Units: DATE days since 1970.01.01; MONTH year*12 + month-1; TIME milliseconds of
// the day; MINUTE minutes of the day; SECOND seconds of the day; DATETIME seconds
// since the epoch; TIMESTAMP milliseconds since the epoch; NANOTIME nanoseconds of
// the day; NANOTIMESTAMP nanoseconds since the epoch; DATEHOUR hours since the epoch.
//
// Parsers never throw: bad input gives the type's null. Formatters give the empty
// text for null. Surrounding blanks are ignored by the temporal parsers.
//
// Temporal texts cover each type's whole range: years below 1000 are written with four
// digits ("0001.01.01"), years beyond 9999 with as many digits as they need, years below
// zero with a leading '-'. Fractions of seconds (1 to 9 digits) are accepted by every
// parser that reads seconds and truncated to the type's unit. Time-of-day values outside
// one day (after arithmetic) are written with a sign and unbounded hours.
#pragma once

#include <string>
#include <string_view>

#include "engine/types/data_type.h"

namespace vlm::text {

// ---- calendar helpers --------------------------------------------------------------
// Days since 1970.01.01 of a calendar date; INT_NULL when the date is invalid.
int countDays(int year, int month, int day);
// Calendar date of a day count; false for the null day count.
bool parseDays(int days, int& year, int& month, int& day);
bool isLeapYear(int year);

// ---- temporal values: 32-bit ----------------------------------------------------------
int parseDate(std::string_view text);      // 2024.01.02 (also 2024-01-02, 2024/01/02, 20240102)
int parseMonth(std::string_view text);     // 2024.01M (also 2024.01)
int parseTime(std::string_view text);      // 13:30:00.000 (milliseconds optional)
int parseMinute(std::string_view text);    // 13:30m (also 13:30)
int parseSecond(std::string_view text);    // 13:30:00
int parseDateTime(std::string_view text);  // 2024.01.02T13:30:00 (also a blank for T)
int parseDateHour(std::string_view text);  // 2024.01.02T13
// ---- temporal values: 64-bit ----------------------------------------------------------
long long parseTimestamp(std::string_view text);      // 2024.01.02T13:30:00.000
long long parseNanoTime(std::string_view text);       // 13:30:00.000000000
long long parseNanoTimestamp(std::string_view text);  // 2024.01.02T13:30:00.000000000

std::string formatDate(int days);
std::string formatMonth(int months);
std::string formatTime(int millis);
std::string formatMinute(int minutes);
std::string formatSecond(int seconds);
std::string formatDateTime(int seconds);
std::string formatDateHour(int hours);
std::string formatTimestamp(long long millis);
std::string formatNanoTime(long long nanos);
std::string formatNanoTimestamp(long long nanos);

// Room for the longest text of any temporal value, with its terminating zero.
constexpr int TEMPORAL_TEXT_CAPACITY = 48;
// Writes the text of `value` of temporal type `type` into `buf` (at least
// TEMPORAL_TEXT_CAPACITY bytes, zero-terminated) and returns its length; 0 for null or
// a type that is not temporal. Allocates nothing, for per-element conversions.
int formatTemporal(int type, long long value, char* buf);

// Parses the text of any temporal type `type` into its integer (32-bit types widen);
// LONG_NULL or INT_NULL (widened) for bad input.
long long parseTemporal(int type, std::string_view text);
// Formats the integer of temporal type `type`.
std::string formatTemporal(int type, long long value);

// ---- durations: a count of a unit ------------------------------------------------------
enum DURATION_UNIT : int {
  DU_NS = 0, DU_US = 1, DU_MS = 2, DU_S = 3, DU_M = 4, DU_H = 5, DU_D = 6, DU_W = 7, DU_MONTH = 8, DU_Y = 9,
  DU_B = 10,  // business days
  DU_INVALID = -1,
};
// "ns", "us", "ms", "s", "m", "H", "d", "w", "M", "y", "B"; DU_INVALID otherwise.
int parseDurationUnit(std::string_view unit);
std::string durationUnitName(int unit);
// "5m" -> count 5, unit DU_M; false when the text is not a duration.
bool parseDuration(std::string_view text, int& count, int& unit);
std::string formatDuration(int count, int unit);

// ---- 16-byte values ----------------------------------------------------------------------
// Each of these values is one 128-bit number whose 16 bytes are stored little-endian as
// the engine keeps them in memory: byte 15 holds the first two hex digits of a UUID or
// INT128 text and the first byte of an IPv6 address. Sixteen zero bytes are the null:
// formatters give "" for it, and parsers read "" as the null (true). Parsers accept
// upper- and lower-case hex; formatters write lower case. On false the output is null.
//
// IP addresses: an IPv6 address is its 128-bit number. An IPv4 address a.b.c.d is
// kept as the IPv4-mapped IPv6 address ::ffff:a.b.c.d (bytes 3, 2, 1, 0 = a, b, c, d;
// bytes 4 and 5 = 0xff), so that no IPv6 address (such as "::1") is mistaken for an
// IPv4 one and 0.0.0.0 is not the null. Mapped addresses are written in dotted form;
// other IPv6 addresses in the canonical compressed form (lower case, the longest run
// of two or more zero groups as "::"). format(parse(x)) == x for canonical texts.
bool parseUuid(std::string_view text, unsigned char out[16]);    // 8-4-4-4-12 hex
std::string formatUuid(const unsigned char bytes[16]);
bool parseIPAddr(std::string_view text, unsigned char out[16]);  // IPv4 dotted or IPv6
std::string formatIPAddr(const unsigned char bytes[16]);
bool parseInt128(std::string_view text, unsigned char out[16]);  // 32 hex digits
std::string formatInt128(const unsigned char bytes[16]);

// ---- decimals ----------------------------------------------------------------------------
// Parses decimal text ("-12.345", "1e3") to the unscaled integer at `scale` (digits
// beyond the scale are rounded half away from zero); false on bad text, a scale outside
// 0..9 / 0..18 / 0..38, or a magnitude beyond the type's largest value (the width's
// minimum is the null, so it is never produced).
bool parseDecimal32(std::string_view text, int scale, int& out);
bool parseDecimal64(std::string_view text, int scale, long long& out);
bool parseDecimal128(std::string_view text, int scale, int128& out);
// The scale a decimal text carries: digits after the point less a positive exponent,
// never below 0 ("1.50" 2, "1.5e-3" 4, "1e3" 0); -1 for bad text.
int decimalTextScale(std::string_view text);
// "-12.345": exactly `scale` digits after the point; "" for the width's null.
std::string formatDecimal32(int value, int scale);
std::string formatDecimal64(long long value, int scale);
std::string formatDecimal128(int128 value, int scale);

// ---- 128-bit integers ------------------------------------------------------------------
// Plain decimal text of any 128-bit integer (no null handling).
std::string int128ToString(int128 value);
// Optional sign and decimal digits; false on bad text or overflow.
bool parseInt128Decimal(std::string_view text, int128& out);
// 10^exp for exp in 0..38 (callers check the range).
int128 powerOfTen128(int exp);

// ---- floating point ----------------------------------------------------------------------
// Shortest text that reads back as the same double ("1.5", "0.1", "1e+20"); "" for
// the null (DOUBLE_NULL / FLOAT_NULL), "nan", "inf", "-inf" for those values.
std::string formatDouble(double value);
std::string formatFloat(float value);

}  // namespace vlm::text

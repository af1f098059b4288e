// Parsers and formatters of the engine's text forms of temporal values, durations,
// UUIDs, IP addresses, 128-bit integers and decimals.
//
// Units: DATE days since 1970.01.01; MONTH year*12 + month-1; TIME milliseconds of
// the day; MINUTE minutes of the day; SECOND seconds of the day; DATETIME seconds
// since the epoch; TIMESTAMP milliseconds since the epoch; NANOTIME nanoseconds of
// the day; NANOTIMESTAMP nanoseconds since the epoch; DATEHOUR hours since the epoch.
//
// Parsers never throw: bad input gives the type's null. Formatters give the empty
// text for null.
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
// Bytes are stored little-endian as the engine keeps them in memory.
bool parseUuid(std::string_view text, unsigned char out[16]);    // 8-4-4-4-12 hex
std::string formatUuid(const unsigned char bytes[16]);
bool parseIPAddr(std::string_view text, unsigned char out[16]);  // IPv4 dotted or IPv6
std::string formatIPAddr(const unsigned char bytes[16]);
bool parseInt128(std::string_view text, unsigned char out[16]);  // 32 hex digits
std::string formatInt128(const unsigned char bytes[16]);

// ---- decimals ----------------------------------------------------------------------------
// Parses decimal text ("-12.345", "1e3") to the unscaled integer at `scale` (digits
// beyond the scale are rounded half away from zero); false on bad text or overflow of
// the type's width (32, 64 or 128 bits).
bool parseDecimal32(std::string_view text, int scale, int& out);
bool parseDecimal64(std::string_view text, int scale, long long& out);
bool parseDecimal128(std::string_view text, int scale, int128& out);
// The scale a decimal text carries (digits after the point); -1 for bad text.
int decimalTextScale(std::string_view text);
std::string formatDecimal32(int value, int scale);
std::string formatDecimal64(long long value, int scale);
std::string formatDecimal128(int128 value, int scale);

// ---- 128-bit integers ------------------------------------------------------------------
std::string int128ToString(int128 value);
bool parseInt128Decimal(std::string_view text, int128& out);
// 10^exp for exp in 0..38.
int128 powerOfTen128(int exp);

// ---- floating point ----------------------------------------------------------------------
// Shortest text that reads back as the same double ("1.5", "0.1", "1e+20").
std::string formatDouble(double value);
std::string formatFloat(float value);

}  // namespace vlm::text

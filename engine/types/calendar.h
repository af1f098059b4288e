// Proleptic Gregorian calendar arithmetic on 64-bit day counts (days since
// 1970.01.01), valid for any year whose day count fits in 64 bits. Used by the
// temporal parsers and formatters, which cover the whole range of every temporal type.
#pragma once

namespace vlm::calendar {

inline constexpr bool isLeap(long long year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

inline constexpr int daysInMonth(long long year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

inline constexpr bool isValidDate(long long year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

// Days since 1970.01.01 of a valid calendar date (years may be zero or negative).
inline constexpr long long daysFromCivil(long long year, int month, int day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yearOfEra = year - era * 400;
  const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Calendar date of a day count.
inline constexpr void civilFromDays(long long days, long long& year, int& month, int& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yearOfEra + era * 400 + (month <= 2);
}

// Floor division and the matching non-negative remainder.
inline constexpr long long floorDiv(long long a, long long b) {
  long long q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
// The remainder from a % b directly: a - floorDiv(a, b) * b overflows near the ends of
// the range (the smallest NANOTIMESTAMP).
inline constexpr long long floorMod(long long a, long long b) {
  long long r = a % b;
  return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

// Moves a (year, month) by a number of calendar months (either sign).
inline constexpr void shiftMonths(long long& year, int& month, long long months) {
  const long long total = year * 12 + (month - 1) + months;
  year = floorDiv(total, 12);
  month = static_cast<int>(floorMod(total, 12)) + 1;
}

}  // namespace vlm::calendar

/*
 * Pins down the text forms of dates and times and the calendar arithmetic beneath them. Tables of
 * type, integer and text drive the generic formatTemporal and parseTemporal, and separate tests
 * hold the typed functions to the same numbers. Canonical texts must survive both directions,
 * while variants are only parsed, since formatting gives back the canonical form. The remaining
 * tests cover the ends of the integer ranges, nulls, refused texts, times outside one day, and
 * floor division. Apart from the read-only tables the tests share no state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <climits>

#include "engine/types/calendar.h"
#include "engine/types/text_format.h"

namespace vlm::temporal_text_test {

using namespace vlm::text;

// The value is a long long so that one table can hold 32-bit and 64-bit types; it is counted in
// the unit of the type. For instance, 2024.01.02 is day 19724, its 13th hour is 19724 * 24 + 13 =
// 473389, and 13:30 on that day is second 19724 * 86400 + 48600 = 1704202200.
struct CanonicalCase {
  int type;
  long long value;
  const char* text;
};

// Values whose text is the canonical form: format gives the text, parse gives the value.
const CanonicalCase kCanonical[] = {
    {DT_DATE, 0, "1970.01.01"},
    {DT_DATE, 19724, "2024.01.02"},
    {DT_DATE, -1, "1969.12.31"},
    {DT_DATE, -719162, "0001.01.01"},
    {DT_DATE, 2932896, "9999.12.31"},
    {DT_DATE, 11016, "2000.02.29"},
    {DT_MONTH, 2024 * 12, "2024.01M"},
    {DT_MONTH, 12, "0001.01M"},
    {DT_MONTH, 9999 * 12 + 11, "9999.12M"},
    {DT_TIME, 48600000, "13:30:00.000"},
    {DT_TIME, 0, "00:00:00.000"},
    {DT_TIME, 86399999, "23:59:59.999"},
    {DT_MINUTE, 810, "13:30m"},
    {DT_MINUTE, 1439, "23:59m"},
    {DT_SECOND, 48600, "13:30:00"},
    {DT_SECOND, 86399, "23:59:59"},
    {DT_DATETIME, 1704202200, "2024.01.02T13:30:00"},
    {DT_DATETIME, INT_MIN + 1LL, "1901.12.13T20:45:53"},
    {DT_DATETIME, INT_MAX, "2038.01.19T03:14:07"},
    {DT_DATETIME, -1, "1969.12.31T23:59:59"},
    {DT_TIMESTAMP, 1704202200123LL, "2024.01.02T13:30:00.123"},
    {DT_TIMESTAMP, -1, "1969.12.31T23:59:59.999"},
    {DT_TIMESTAMP, -62135596800000LL, "0001.01.01T00:00:00.000"},
    {DT_TIMESTAMP, 253402300799999LL, "9999.12.31T23:59:59.999"},
    {DT_NANOTIME, 48600000000000LL, "13:30:00.000000000"},
    {DT_NANOTIME, 86399999999999LL, "23:59:59.999999999"},
    {DT_NANOTIMESTAMP, 1704202200000000001LL, "2024.01.02T13:30:00.000000001"},
    {DT_NANOTIMESTAMP, LLONG_MIN + 1, "1677.09.21T00:12:43.145224193"},
    {DT_NANOTIMESTAMP, LLONG_MAX, "2262.04.11T23:47:16.854775807"},
    {DT_DATEHOUR, 19724 * 24 + 13, "2024.01.02T13"},
    {DT_DATEHOUR, -1, "1969.12.31T23"},
};

TEST(TemporalText, CanonicalTextsRoundTrip) {
  for (const auto& c : kCanonical) {
    // The trace names the type and text of the row, without which a failure inside the loop would
    // not show which entry broke.
    SCOPED_TRACE(std::string(getDataTypeName(c.type)) + " " + c.text);
    EXPECT_EQ(formatTemporal(c.type, c.value), c.text);
    EXPECT_EQ(parseTemporal(c.type, c.text), c.value);
  }
}

// The canonical table goes through the generic functions only, so a typed function wired to the
// wrong unit would be caught here. The numbers follow from the units: January 2024 is 2024 * 12 +
// 0 = 24288, and 13:30 is 13 * 60 + 30 = 810 minutes.
TEST(TemporalText, TypedEntryPointsAgreeWithTheGenericOnes) {
  EXPECT_EQ(parseDate("2024.01.02"), 19724);
  EXPECT_EQ(formatDate(19724), "2024.01.02");
  EXPECT_EQ(parseMonth("2024.01M"), 24288);
  EXPECT_EQ(formatMonth(24288), "2024.01M");
  EXPECT_EQ(parseTime("13:30:00.000"), 48600000);
  EXPECT_EQ(formatTime(48600000), "13:30:00.000");
  EXPECT_EQ(parseMinute("13:30m"), 810);
  EXPECT_EQ(formatMinute(810), "13:30m");
  EXPECT_EQ(parseSecond("13:30:00"), 48600);
  EXPECT_EQ(formatSecond(48600), "13:30:00");
  EXPECT_EQ(parseDateTime("2024.01.02T13:30:00"), 1704202200);
  EXPECT_EQ(formatDateTime(1704202200), "2024.01.02T13:30:00");
  EXPECT_EQ(parseDateHour("2024.01.02T13"), 473389);
  EXPECT_EQ(formatDateHour(473389), "2024.01.02T13");
  EXPECT_EQ(parseTimestamp("2024.01.02T13:30:00.000"), 1704202200000LL);
  EXPECT_EQ(formatTimestamp(1704202200000LL), "2024.01.02T13:30:00.000");
  EXPECT_EQ(parseNanoTime("13:30:00.000000000"), 48600000000000LL);
  EXPECT_EQ(formatNanoTime(48600000000000LL), "13:30:00.000000000");
  EXPECT_EQ(parseNanoTimestamp("2024.01.02T13:30:00.000000000"), 1704202200000000000LL);
  EXPECT_EQ(formatNanoTimestamp(1704202200000000000LL), "2024.01.02T13:30:00.000000000");
}

// The extremes of every type survive format then parse, even where the year has more
// than four digits or is negative.
TEST(TemporalText, WholeRepresentableRangeRoundTrips) {
  const int narrowTypes[] = {DT_DATE, DT_MONTH, DT_DATETIME, DT_DATEHOUR};
  for (int type : narrowTypes) {
    // The range starts at INT_MIN + 1 because INT_MIN itself is the null, which formats as the
    // empty text and has no date. The values -1, 0 and 1 straddle the epoch, or year zero for
    // MONTH, where truncating instead of flooring would go wrong.
    for (long long v : {static_cast<long long>(INT_MIN) + 1, -1LL, 0LL, 1LL, static_cast<long long>(INT_MAX)}) {
      SCOPED_TRACE(getDataTypeName(type) + " " + std::to_string(v));
      std::string s = formatTemporal(type, v);
      EXPECT_FALSE(s.empty());
      EXPECT_EQ(parseTemporal(type, s), v) << s;
    }
  }
  for (int type : {DT_TIMESTAMP, DT_NANOTIMESTAMP}) {
    // As with the 32-bit types, the smallest integer is left out because it is the null.
    for (long long v : {LLONG_MIN + 1, -1LL, 0LL, LLONG_MAX}) {
      SCOPED_TRACE(getDataTypeName(type) + " " + std::to_string(v));
      std::string s = formatTemporal(type, v);
      EXPECT_EQ(parseTemporal(type, s), v) << s;
    }
  }
  // Fixed texts are needed besides the round trip: a formatter and a parser that shared the same
  // error would still agree with each other. The two ends also show a seven-digit year, with and
  // without the minus sign.
  EXPECT_EQ(formatDate(INT_MAX), "5881580.07.11");
  EXPECT_EQ(formatDate(INT_MIN + 1), "-5877641.06.24");
  EXPECT_EQ(formatTimestamp(LLONG_MAX), "292278994.08.17T07:12:55.807");
}

TEST(TemporalText, NullsFormatAsEmptyAndEmptyParsesAsNull) {
  for (int type : {DT_DATE, DT_MONTH, DT_TIME, DT_MINUTE, DT_SECOND, DT_DATETIME, DT_DATEHOUR}) {
    // INT_NULL is widened to long long on the way in, so for the 32-bit types the null is the
    // sign-extended 32-bit minimum and not LONG_NULL. Callers have to compare the result of
    // parseTemporal with the null of the type's own width.
    EXPECT_EQ(formatTemporal(type, INT_NULL), "") << type;
    EXPECT_EQ(parseTemporal(type, ""), INT_NULL) << type;
  }
  for (int type : {DT_TIMESTAMP, DT_NANOTIME, DT_NANOTIMESTAMP}) {
    EXPECT_EQ(formatTemporal(type, LONG_NULL), "") << type;
    EXPECT_EQ(parseTemporal(type, ""), LONG_NULL) << type;
  }
  char buf[TEMPORAL_TEXT_CAPACITY];
  // The buffer overload reports a null through length 0 and still writes the terminating zero, so
  // the buffer can be read as a C string afterwards.
  EXPECT_EQ(formatTemporal(DT_DATE, INT_NULL, buf), 0);
  EXPECT_STREQ(buf, "");
}

// These rows are checked in the parsing direction only: 19724 is written as "2024.01.02", so
// "2024-01-02" could not come back from the formatter.
struct VariantCase {
  int type;
  const char* text;
  long long value;
};

// Accepted variants of the canonical forms.
const VariantCase kVariants[] = {
    {DT_DATE, "2024-01-02", 19724},
    {DT_DATE, "2024/01/02", 19724},
    {DT_DATE, "20240102", 19724},
    {DT_DATE, " 2024.1.2 ", 19724},
    {DT_MONTH, "2024.01", 24288},
    {DT_MONTH, "2024-01", 24288},
    {DT_TIME, "13:30:00", 48600000},
    {DT_TIME, "13:30:00.5", 48600500},
    {DT_TIME, "13:30:00.123456789", 48600123},  // truncated to milliseconds
    {DT_TIME, "13:30", 48600000},
    {DT_MINUTE, "13:30", 810},
    {DT_MINUTE, "13:30:59", 810},
    {DT_SECOND, "13:30", 48600},
    {DT_SECOND, "13:30:00.999", 48600},
    {DT_NANOTIME, "13:30:00.1", 48600100000000LL},
    {DT_DATETIME, "2024.01.02 13:30:00", 1704202200},
    {DT_DATETIME, "2024-01-02T13:30", 1704202200},
    {DT_DATETIME, "2024.01.02", 1704153600},
    {DT_DATEHOUR, "2024.01.02 13", 473389},
    {DT_DATEHOUR, "2024.01.02T13:59:59", 473389},
    {DT_TIMESTAMP, "2024.01.02T13:30:00", 1704202200000LL},
    {DT_TIMESTAMP, "20240102T13:30:00.1", 1704202200100LL},
    {DT_TIMESTAMP, "1969.12.31T23:59:59.9999", -1},  // truncation rounds toward the past
    {DT_NANOTIMESTAMP, "2024.01.02", 1704153600000000000LL},
};

TEST(TemporalText, CommonVariantsParse) {
  for (const auto& c : kVariants) {
    // Fraction digits are read by position, so ".5" is 500 milliseconds and gives 48600000 + 500 =
    // 48600500. Digits finer than the unit are dropped before the fraction is added: for
    // "1969.12.31T23:59:59.9999" the whole second is -1 and the fraction becomes 999, hence -1 *
    // 1000 + 999 = -1. Rounding up would have given 0, which lies in the next day.
    EXPECT_EQ(parseTemporal(c.type, c.text), c.value) << getDataTypeName(c.type) << " " << c.text;
  }
}

// Texts that are not values of the type give the type's null, never an exception.
TEST(TemporalText, BadTextsGiveNull) {
  // Several rows sit next to a text that is accepted elsewhere. Date separators may vary but must
  // match each other, so "2024.01-02" fails. A month or day may have one digit, but "1:3:00" is
  // refused as a time. "2024.01.02T13" is a DATEHOUR and not a DATETIME, and a fraction may have
  // nine digits but not ten.
  const std::pair<int, const char*> bad[] = {
      {DT_DATE, "2024.02.30"},  {DT_DATE, "2023.02.29"},     {DT_DATE, "2024.13.01"},
      {DT_DATE, "2024.00.10"},  {DT_DATE, "2024.01.02x"},    {DT_DATE, "2024.01-02"},
      {DT_DATE, "24.01.02"},    {DT_DATE, "abc"},            {DT_DATE, "2024"},
      {DT_DATE, "2024.01.02T"}, {DT_DATE, "99999999999.01.01"}, {DT_MONTH, "2024.13M"},
      {DT_MONTH, "2024.01Mx"},  {DT_TIME, "24:00:00.000"},   {DT_TIME, "13:60:00"},
      {DT_TIME, "13:30:61"},    {DT_TIME, "13:30:00."},      {DT_TIME, "13:30:00.1234567890"},
      {DT_TIME, "13"},          {DT_MINUTE, "13:30mm"},      {DT_MINUTE, "13:30:00m"},
      {DT_SECOND, "1:3:00"},    {DT_DATETIME, "2024.01.02T"}, {DT_DATETIME, "2024.01.02X13:30:00"},
      {DT_DATETIME, "2038.01.19T03:14:08"},  // one second past the last DATETIME
      {DT_DATETIME, "2024.01.02T13"},        {DT_DATEHOUR, "2024.01.02T24"},
      {DT_TIMESTAMP, "2024.01.02T13:30:00.000Z"},
      {DT_NANOTIMESTAMP, "2262.04.11T23:47:16.854775808"},  // one nanosecond past the last
      {DT_NANOTIMESTAMP, "1677.09.21T00:12:43.145224192"},  // the null's instant
  };
  for (const auto& [type, text] : bad) {
    // The failure value depends on the width of the type: the 64-bit types give LONG_NULL, the
    // others INT_NULL widened to long long.
    long long expected = type == DT_TIMESTAMP || type == DT_NANOTIME || type == DT_NANOTIMESTAMP
                             ? LONG_NULL
                             : static_cast<long long>(INT_NULL);
    EXPECT_EQ(parseTemporal(type, text), expected) << getDataTypeName(type) << " " << text;
  }
}

// Time-of-day values outside one day (results of arithmetic) keep their meaning.
TEST(TemporalText, OutOfDayTimesAreWrittenWithSignAndHours) {
  // The sign applies to the whole magnitude and the value does not wrap into the previous day: -1
  // is one millisecond below zero, not 23:59:59.999. Likewise -90 minutes is minus (1 hour and 30
  // minutes), and 90000000 / 3600000 gives hour 25.
  EXPECT_EQ(formatTime(-1), "-00:00:00.001");
  EXPECT_EQ(formatTime(90000000), "25:00:00.000");
  EXPECT_EQ(formatMinute(-90), "-01:30m");
  EXPECT_EQ(formatSecond(86400), "24:00:00");
}

TEST(Calendar, CountDaysAndBack) {
  EXPECT_EQ(countDays(1970, 1, 1), 0);
  EXPECT_EQ(countDays(2024, 1, 2), 19724);
  EXPECT_EQ(countDays(1, 1, 1), -719162);
  EXPECT_EQ(countDays(2024, 2, 30), INT_NULL);
  EXPECT_EQ(countDays(2024, 0, 1), INT_NULL);
  EXPECT_EQ(countDays(2024, 13, 1), INT_NULL);
  EXPECT_EQ(countDays(2023, 2, 29), INT_NULL);
  EXPECT_EQ(countDays(INT_MAX, 1, 1), INT_NULL);  // beyond the range of a day count
  int y, m, d;
  ASSERT_TRUE(parseDays(-719162, y, m, d));
  // Packing the date as y * 10000 + m * 100 + d compares three fields at once: 0001.01.01 becomes
  // 10000 + 100 + 1 = 10101.
  EXPECT_EQ(y * 10000 + m * 100 + d, 10101);
  ASSERT_TRUE(parseDays(11016, y, m, d));
  EXPECT_EQ(y * 10000 + m * 100 + d, 20000229);
  EXPECT_FALSE(parseDays(INT_NULL, y, m, d));
  // every day of four centuries (leap rules of 4, 100 and 400 years) maps back to itself
  for (int days = countDays(1900, 1, 1); days <= countDays(2300, 12, 31); ++days) {
    // ASSERT ends the test at the first bad day; with EXPECT, one wrong leap rule could report
    // failures for a large part of the more than 146,000 days.
    ASSERT_TRUE(parseDays(days, y, m, d));
    ASSERT_EQ(countDays(y, m, d), days);
  }
  EXPECT_TRUE(isLeapYear(2000));
  EXPECT_FALSE(isLeapYear(1900));
  EXPECT_TRUE(isLeapYear(2024));
  EXPECT_FALSE(isLeapYear(2023));
}

// Floor division and remainder at the ends of the 64-bit range, where a - q * b
// overflows (the smallest NANOTIMESTAMP): the sanitizer build checks there is none.
TEST(Calendar, FloorRemainderAtTheEndsOfTheRange) {
  constexpr long long day = 86400000000000LL;
  // The quotient is rounded down, so the remainder takes the sign of the divisor: -7 / 3 floors to
  // -3 and -7 + 9 = 2, where the built-in % gives -1. With divisor -3, 7 - (-3 * -3) = -2.
  EXPECT_EQ(calendar::floorMod(-7, 3), 2);
  EXPECT_EQ(calendar::floorMod(7, -3), -2);
  EXPECT_EQ(calendar::floorMod(-6, 3), 0);
  long long smallest = LLONG_MIN + 1;
  long long r = calendar::floorMod(smallest, day);
  EXPECT_GE(r, 0);
  EXPECT_LT(r, day);
  // The product is formed in 128 bits because it does not fit in 64. The quotient is -106752, and
  // -106752 * 86400000000000 = -9223372800000000000 lies below LLONG_MIN, although adding the
  // remainder 763145224193 brings the sum back into range. That remainder is the time of day
  // 00:12:43.145224193 seen in the canonical table.
  EXPECT_TRUE(static_cast<__int128>(calendar::floorDiv(smallest, day)) * day + r == smallest);
  EXPECT_FALSE(formatTemporal(DT_NANOTIMESTAMP, smallest).empty());
  // As a NANOTIME the same value is far outside one day, so it takes the path that writes a sign
  // and unbounded hours.
  EXPECT_FALSE(formatTemporal(DT_NANOTIME, smallest).empty());
}

}  // namespace vlm::temporal_text_test

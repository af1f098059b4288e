/*
 * Checks date and time handling at two levels: the kernels that work on raw integer arrays, and
 * the builtins called by name on script values. One instant in 2024 is written in several units,
 * so the same fields are expected whichever type stores it. A second, wider test rebuilds each
 * field with 128-bit arithmetic and compares the kernel's answers one value at a time and as a
 * whole array. The last tests cover text patterns, which are formatted and parsed back, and then
 * adding and rounding down. Null input, values before 1970 and results too large for their type
 * recur throughout.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/functions/tests/builtin_test_support.h"
#include "engine/functions/temporal/temporal_kernels.h"
#include "engine/functions/temporal/temporal_pattern.h"
#include "engine/ops/elem_type.h"
#include "engine/types/calendar.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::temporal_functions_test {

using builtin_test_support::call;
using kernels::TemporalPart;

// 2024.02.29T13:45:30.123456789 (a Thursday, day 60 of a leap year) in every unit.
constexpr long long DAYS = 19782, SECONDS = 1709214330LL, NANOS = 1709214330123456789LL;
// The clock left over after whole days: DAYS * 86400 + 49530 is SECONDS, and 13:45:30 is those
// 49530 seconds.
constexpr long long NANOS_OF_DAY = (13 * 3600 + 45 * 60 + 30) * 1000000000LL + 123456789LL;

// Runs the kernel on an array of one value and returns the part as an int.
int part(int type, TemporalPart p, long long v) {
  int out = 0;
  // The kernel reads elements of the type's own width, so a 4-byte type needs the address of an
  // int and an 8-byte type that of a long long.
  if (getTypeWidth(type) == 4) {
    int x = static_cast<int>(v);
    kernels::temporalParts(type, p, &x, 1, &out);
  } else {
    kernels::temporalParts(type, p, &v, 1, &out);
  }
  return out;
}

// A MONTH is stored as year * 12 + month - 1, so 2024 * 12 + 1 is February. DAY_OF_WEEK counts
// from Monday as 0 and WEEKDAY_FROM_SUNDAY from Sunday as 0, so a Thursday is 3 and 4. Second -1
// is 1969.12.31T23:59:59, a Wednesday. A null of either width gives INT_NULL, because parts are
// ints.
TEST(TemporalKernels, PartsOfEveryTemporalType) {
  struct Row {
    int type;
    long long value;
    TemporalPart part;
    int expected;
  };
  const std::vector<Row> rows = {
      {DT_DATE, DAYS, TemporalPart::YEAR, 2024},
      {DT_DATE, DAYS, TemporalPart::MONTH_OF_YEAR, 2},
      {DT_DATE, DAYS, TemporalPart::DAY_OF_MONTH, 29},
      {DT_DATE, DAYS, TemporalPart::DAY_OF_YEAR, 60},
      {DT_DATE, DAYS, TemporalPart::DAY_OF_WEEK, 3},
      {DT_DATE, DAYS, TemporalPart::WEEKDAY_FROM_SUNDAY, 4},
      {DT_MONTH, 2024 * 12 + 1, TemporalPart::YEAR, 2024},
      {DT_MONTH, 2024 * 12 + 1, TemporalPart::MONTH_OF_YEAR, 2},
      {DT_DATETIME, SECONDS, TemporalPart::DAY_OF_MONTH, 29},
      {DT_DATETIME, SECONDS, TemporalPart::HOUR, 13},
      {DT_DATETIME, -1, TemporalPart::YEAR, 1969},  // before the epoch
      {DT_DATETIME, -1, TemporalPart::SECOND_OF_MINUTE, 59},
      {DT_DATETIME, -1, TemporalPart::DAY_OF_WEEK, 2},
      {DT_TIMESTAMP, NANOS / 1000000, TemporalPart::MILLISECOND, 123},
      {DT_NANOTIMESTAMP, NANOS, TemporalPart::MICROSECOND, 123456},
      {DT_NANOTIMESTAMP, NANOS, TemporalPart::NANOSECOND, 123456789},
      {DT_NANOTIMESTAMP, NANOS, TemporalPart::MINUTE_OF_HOUR, 45},
      {DT_DATEHOUR, SECONDS / 3600, TemporalPart::HOUR, 13},
      {DT_TIME, NANOS_OF_DAY / 1000000, TemporalPart::SECOND_OF_MINUTE, 30},
      {DT_MINUTE, 13 * 60 + 45, TemporalPart::MINUTE_OF_HOUR, 45},
      {DT_SECOND, 13 * 3600 + 45 * 60 + 30, TemporalPart::HOUR, 13},
      {DT_NANOTIME, NANOS_OF_DAY, TemporalPart::NANOSECOND, 123456789},
      {DT_DATE, INT_NULL, TemporalPart::YEAR, INT_NULL},
      {DT_TIMESTAMP, LONG_NULL, TemporalPart::HOUR, INT_NULL},
  };
  for (const auto& r : rows)
    EXPECT_EQ(part(r.type, r.part, r.value), r.expected) << getDataTypeName(r.type) << " " << r.value << " part " << int(r.part);
  // A type lacks the parts its values can't express: a TIME has no year, a DATE no hour, a MONTH
  // no day.
  EXPECT_FALSE(kernels::temporalHasPart(DT_TIME, TemporalPart::YEAR));
  EXPECT_FALSE(kernels::temporalHasPart(DT_DATE, TemporalPart::HOUR));
  EXPECT_FALSE(kernels::temporalHasPart(DT_MONTH, TemporalPart::DAY_OF_MONTH));
}

// Each part of values around day and unit boundaries, before and after the epoch, at
// the ends of each type's range and null, against the day and clock found from the
// instant in 128-bit nanoseconds.
TEST(TemporalKernels, PartsMatchTheDayAndClockOfEveryValue) {
  using int128 = __int128;
  constexpr long long dayNs = 86400LL * 1000000000LL;
  // C++ division truncates toward zero, so values before the epoch need one less when there is a
  // remainder: -1 / 7 is 0, but the floor is -1. This holds for a positive divisor, as used here.
  auto floorDiv = [](int128 a, int128 b) { return a / b - (a % b != 0 && a < 0); };
  const TemporalPart parts[] = {TemporalPart::YEAR,         TemporalPart::MONTH_OF_YEAR,   TemporalPart::DAY_OF_MONTH,
                                TemporalPart::DAY_OF_YEAR,  TemporalPart::DAY_OF_WEEK,     TemporalPart::WEEKDAY_FROM_SUNDAY,
                                TemporalPart::HOUR,         TemporalPart::MINUTE_OF_HOUR,  TemporalPart::SECOND_OF_MINUTE,
                                TemporalPart::MILLISECOND,  TemporalPart::MICROSECOND,     TemporalPart::NANOSECOND};
  for (int type : {DT_DATE, DT_MONTH, DT_TIME, DT_MINUTE, DT_SECOND, DT_DATETIME, DT_TIMESTAMP, DT_NANOTIME,
                   DT_NANOTIMESTAMP, DT_DATEHOUR}) {
    const bool wide = getTypeWidth(type) == 8;
    const long long top = wide ? LLONG_MAX : INT_MAX, unit = ops::temporalUnitNanos(type);
    // Stored units in one day, such as 86400 for a DATETIME and 1 for a DATE. Months have no fixed
    // length in nanoseconds, so a MONTH uses 12 and its boundary values fall around the turn of a
    // year.
    const long long perDay = type == DT_MONTH ? 12 : dayNs / unit;
    std::vector<long long> values{0, 1, -1, top, -top, top - 1, wide ? LONG_NULL : INT_NULL};
    // The range check is done in 128 bits before the value is stored. For a DATETIME, 1000003 days
    // are about 86 billion seconds, more than an int holds, so that value is left out.
    for (long long k : {1LL, 59LL, 19782LL, -24285LL, 1000003LL})
      for (long long e : {-1LL, 0LL, 1LL})
        if (static_cast<int128>(k) * perDay + e <= top && static_cast<int128>(k) * perDay + e >= -top)
          values.push_back(k * perDay + e);
    // Runs of values a step apart from 2024.02.29 and from 1901: within a day, over months
    // (about eight hours a step) and over years, with nulls; the whole array is also
    // taken in one call, whose chunks look the calendar parts up by day.
    for (long long start : {19782LL, -24285LL})
      for (long long step : {1LL, perDay / 3 + 7, perDay * 37 + 1})
        for (int i = 0; i < 1100; ++i)
          if (const int128 v = static_cast<int128>(start) * perDay + static_cast<int128>(step) * i;
              type != DT_MONTH && v <= top && v >= -top)
            values.push_back(i % 13 == 5 ? (wide ? LONG_NULL : INT_NULL) : start * perDay + step * i);
    // One list per part, filled in the order of values, so that the single call over the whole
    // array can be compared with it below.
    std::vector<std::vector<int>> expected(std::size(parts));
    for (long long v : values) {
      const bool null = v == (wide ? LONG_NULL : INT_NULL);
      long long day = 0, clock = 0;
      if (type != DT_MONTH) {
        // 128 bits are needed here: INT_MAX days are about 1.9e23 nanoseconds, far beyond a long
        // long.
        const int128 nanos = static_cast<int128>(v) * unit;
        // A time of day has no date, so its day stays 0. For the other types the floor puts second
        // -1 on day -1, and the next line then gives a clock of 23:59:59, never a negative one.
        day = ops::temporalFamily(type) == ops::TemporalFamily::TIME_OF_DAY ? 0 : static_cast<long long>(floorDiv(nanos, dayNs));
        clock = static_cast<long long>(nanos - floorDiv(nanos, dayNs) * dayNs);
      }
      long long year;
      int month, dayOfMonth;
      calendar::civilFromDays(day, year, month, dayOfMonth);
      // A MONTH skips the day arithmetic and replaces the date found from day 0. The floor keeps
      // the month between 1 and 12 for negative values too: -1 is month 12 of year -1.
      if (type == DT_MONTH) year = static_cast<long long>(floorDiv(v, 12)), month = static_cast<int>(v - year * 12 + 1);
      for (const TemporalPart& p : parts) {
        if (!kernels::temporalHasPart(type, p)) continue;
        long long want = 0;
        switch (p) {
          case TemporalPart::YEAR: want = year; break;
          case TemporalPart::MONTH_OF_YEAR: want = month; break;
          case TemporalPart::DAY_OF_MONTH: want = dayOfMonth; break;
          case TemporalPart::DAY_OF_YEAR: want = day - calendar::daysFromCivil(year, 1, 1) + 1; break;
          // Day 0, 1970.01.01, was a Thursday, so adding 3 makes Monday 0. The expression is the
          // remainder after a floor division, which stays between 0 and 6: day -1 gives 2, a
          // Wednesday.
          case TemporalPart::DAY_OF_WEEK: want = static_cast<long long>(floorDiv(day + 3, 7) * -7 + day + 3); break;
          case TemporalPart::WEEKDAY_FROM_SUNDAY: want = static_cast<long long>(floorDiv(day + 4, 7) * -7 + day + 4); break;
          case TemporalPart::HOUR: want = clock / 3600000000000LL; break;
          case TemporalPart::MINUTE_OF_HOUR: want = clock / 60000000000LL % 60; break;
          case TemporalPart::SECOND_OF_MINUTE: want = clock / 1000000000LL % 60; break;
          case TemporalPart::MILLISECOND: want = clock / 1000000 % 1000; break;
          // MICROSECOND and NANOSECOND hold the whole fraction of the second, not just its last
          // three digits: .123456789 gives 123456 and 123456789.
          case TemporalPart::MICROSECOND: want = clock / 1000 % 1000000; break;
          case TemporalPart::NANOSECOND: want = clock % 1000000000LL; break;
        }
        EXPECT_EQ(part(type, p, v), null ? INT_NULL : static_cast<int>(want))
            << getDataTypeName(type) << " " << v << " part " << static_cast<int>(p);
        // The loop takes p by reference, so its address minus the start of the array is its index.
        // A copy would break this.
        expected[static_cast<size_t>(&p - parts)].push_back(null ? INT_NULL : static_cast<int>(want));
      }
    }
    for (const TemporalPart& p : parts) {
      if (!kernels::temporalHasPart(type, p)) continue;
      std::vector<int> got(values.size());
      const INDEX n = static_cast<INDEX>(values.size());
      if (wide) {
        kernels::temporalParts(type, p, values.data(), n, got.data());
      } else {
        // The same values as ints, since the kernel would misread an array of long longs for a
        // 4-byte type.
        std::vector<int> narrow(values.begin(), values.end());
        kernels::temporalParts(type, p, narrow.data(), n, got.data());
      }
      EXPECT_EQ(got, expected[static_cast<size_t>(&p - parts)]) << getDataTypeName(type) << " part " << static_cast<int>(p);
    }
  }
}

// The boolean picks the last day of the month instead of the first, and the result is a day number
// whatever the input's unit. Millisecond -1 lies on 1969.12.31, so its month runs from -31 to -1.
// The largest value is about 1e11 days, which no int holds, so both boundaries are null.
TEST(TemporalKernels, MonthBoundariesAreDates) {
  std::vector<long long> ts = {NANOS / 1000000, LONG_NULL, -1, 9000000000000000000LL};
  std::vector<int> begin(4), end(4);
  kernels::monthBoundaries(DT_TIMESTAMP, false, ts.data(), 4, begin.data());
  kernels::monthBoundaries(DT_TIMESTAMP, true, ts.data(), 4, end.data());
  EXPECT_EQ(begin, (std::vector<int>{19754, INT_NULL, -31, INT_NULL}));  // 1969.12.01; the last is past any DATE
  EXPECT_EQ(end, (std::vector<int>{19782, INT_NULL, -1, INT_NULL}));
  int febOf1900 = 1900 * 12 + 1, out = 0;
  kernels::monthBoundaries(DT_MONTH, true, &febOf1900, 1, &out);
  EXPECT_EQ(out, -25509);  // 1900 is not a leap year
}

TEST(TemporalBuiltins, PartsBoundariesAndClock) {
  VectorPtr dates = Util::createVector(DT_DATE, 0, 3);
  const int values[] = {static_cast<int>(DAYS), INT_NULL, 0};
  dates->appendInt(values, 3);
  ConstantPtr years = call("year", {dates});
  EXPECT_EQ(years->getType(), DT_INT);
  EXPECT_EQ(years->getInt(0), 2024);
  EXPECT_TRUE(years->isNull(1));
  EXPECT_EQ(years->getInt(2), 1970);
  // By default weekday counts from Sunday as 0; passing false counts from Monday, so the same
  // Thursday is 4 and then 3.
  EXPECT_EQ(call("weekday", {dates})->getInt(0), 4);
  EXPECT_EQ(call("weekday", {dates, Util::createBool(0)})->getInt(0), 3);
  // Ten days before the 29th is 2024.02.19, whose month ends on the 29th again because 2024 is a
  // leap year. A scalar argument gives a scalar back.
  ConstantPtr end = call("monthEnd", {Util::createTemporal(DT_DATE, DAYS - 10)});
  EXPECT_TRUE(end->isScalar());
  EXPECT_EQ(end->getType(), DT_DATE);
  EXPECT_EQ(end->getInt(), DAYS);
  EXPECT_TRUE(call("isLeapYear", {dates})->getBool(0));
  EXPECT_EQ(call("daysInMonth", {dates})->getInt(2), 31);
  EXPECT_EQ(call("hour", {Util::createTemporal(DT_NANOTIMESTAMP, NANOS)})->getInt(), 13);
  EXPECT_THROW(call("hour", {dates}), IllegalArgumentException);
  EXPECT_THROW(call("year", {Util::createInt(5)}), IllegalArgumentException);
  EXPECT_EQ(call("today", {})->getType(), DT_DATE);
  // Day 19000 is 2022.01.08, a lower bound that any correctly set clock passes.
  EXPECT_GT(call("today", {})->getInt(), 19000);
  EXPECT_EQ(call("now", {Util::createBool(1)})->getType(), DT_NANOTIMESTAMP);
}

}  // namespace vlm::temporal_functions_test

namespace vlm::temporal_pattern_test {

using builtin_test_support::call;
using builtin_test_support::show;
using builtin_test_support::texts;
using kernels::TemporalPattern;

// The fields of a pattern decide the type it parses to: a date alone gives DATE, hours and minutes
// alone MINUTE, and six fraction digits NANOTIMESTAMP.
TEST(TemporalPattern, FormatsAndParsesEveryField) {
  const long long ts = 1709214330123LL;  // 2024.02.29T13:45:30.123 in milliseconds
  struct Row {
    const char* pattern;
    std::string text;
    int parsedType;
  };
  const std::vector<Row> rows = {
      {"yyyy-MM-dd HH:mm:ss.SSS", "2024-02-29 13:45:30.123", DT_TIMESTAMP},
      {"yyyyMMdd", "20240229", DT_DATE},
      {"dd/MM/yy", "29/02/24", DT_DATE},
      {"d MMM yyyy h:mm a", "29 Feb 2024 1:45 PM", DT_DATETIME},
      {"yyyy.MM", "2024.02", DT_MONTH},
      {"HH:mm:ss", "13:45:30", DT_SECOND},
      {"HH:mm", "13:45", DT_MINUTE},
      {"'T'HH'h'mm", "T13h45", DT_MINUTE},
      {"yyyy-MM-dd'T'HH:mm:ss.SSSSSS", "2024-02-29T13:45:30.123000", DT_NANOTIMESTAMP},
  };
  for (const auto& r : rows) {
    TemporalPattern p(r.pattern);
    EXPECT_EQ(p.parsedType(), r.parsedType) << r.pattern;
    // Patterns that parse to a MONTH, MINUTE or SECOND are checked only by the round trip below,
    // not by formatting the timestamp.
    if (r.parsedType != DT_MONTH && r.parsedType != DT_MINUTE && r.parsedType != DT_SECOND) {
      EXPECT_EQ(p.format(DT_TIMESTAMP, ts), r.text) << r.pattern;
    }
    long long back = p.parse(r.text);
    EXPECT_NE(back, LONG_NULL) << r.pattern;
    // The parsed number is in the unit of parsedType, so it must be formatted as that type.
    // Getting the same text back checks value and unit together without listing a number per row.
    EXPECT_EQ(p.format(r.parsedType, back), r.text) << r.pattern;
  }
  TemporalPattern ymd("yyyy-MM-dd");
  // Parsing is strict: the date must exist, each field needs its full digits, and nothing may
  // follow the last one. Failure is LONG_NULL, not an exception.
  for (std::string bad : {"2023-02-29", "2024-13-01", "2024-1-01", "2024-01-01x", "", "2024-01-0"})
    EXPECT_EQ(ymd.parse(bad), LONG_NULL) << bad;
  // On a 12-hour clock the hours run from 1 to 12, so 0 is refused and 12 AM is midnight, value 0.
  EXPECT_EQ(TemporalPattern("h a").parse("0 AM"), LONG_NULL);
  EXPECT_EQ(TemporalPattern("h a").parse("12 AM"), 0);
  EXPECT_THROW(TemporalPattern("yyy"), RuntimeException);
  EXPECT_THROW(TemporalPattern(""), RuntimeException);
  EXPECT_THROW(TemporalPattern("'open"), RuntimeException);
  // Unlike unreadable text, a pattern that asks a type for a field it lacks is an error: a TIME
  // has no year.
  EXPECT_THROW(TemporalPattern("HH:mm").format(DT_TIME, 0) + TemporalPattern("yyyy").format(DT_TIME, 0), RuntimeException);
  EXPECT_EQ(TemporalPattern("yyyy").format(DT_DATE, INT_NULL), "");
}

TEST(TemporalBuiltins, FormatParseAddAndBar) {
  // A row that can't be parsed becomes null on its own and leaves the other rows as they are.
  ConstantPtr parsed = call("temporalParse", {texts({"2024.02.29 13:45:30", "bad", ""}), Util::createString("yyyy.MM.dd HH:mm:ss")});
  EXPECT_EQ(parsed->getType(), DT_DATETIME);
  EXPECT_EQ(parsed->getInt(0), 1709214330);
  EXPECT_TRUE(parsed->isNull(1));
  EXPECT_TRUE(parsed->isNull(2));
  // Outside the range of a DATETIME: null, not a wrapped value.
  EXPECT_TRUE(call("temporalParse", {Util::createString("9999.01.01 00:00:00"), Util::createString("yyyy.MM.dd HH:mm:ss")})->isNull());
  EXPECT_EQ(show(call("temporalFormat", {parsed, Util::createString("MMM d, yyyy")})), (std::vector<std::string>{"Feb 29, 2024", "NULL", "NULL"}));
  ConstantPtr date = Util::createTemporal(DT_DATE, 19782);  // 2024.02.29
  // 2024.02.29 + 1M is 2024.03.29.
  EXPECT_EQ(call("temporalAdd", {date, Util::createInt(1), Util::createString("M")})->getInt(), 19782 + 29);
  EXPECT_EQ(call("temporalAdd", {date, Util::createInt(2), Util::createString("d")})->getInt(), 19784);
  EXPECT_THROW(call("temporalAdd", {date, Util::createInt(1), Util::createString("q")}), IllegalArgumentException);
  EXPECT_THROW(call("temporalAdd", {date, Util::createInt(1)}), IllegalArgumentException);
  // 13:47:59 is second 49679. Five-minute bars are 300 seconds wide, and 165 whole bars make
  // 49500, which is 13:45:00.
  ConstantPtr seconds = Util::createTemporal(DT_SECOND, 13 * 3600 + 47 * 60 + 59);
  EXPECT_EQ(call("bar", {seconds, Util::createDuration(5, text::DU_M)})->getInt(), 13 * 3600 + 45 * 60);
  // Rounding goes down, not toward zero, so -7 with width 5 falls to -10 and not to -5.
  EXPECT_EQ(call("bar", {builtin_test_support::ints({-7, 7, INT_NULL}), Util::createInt(5)})->getInt(0), -10);
  EXPECT_EQ(call("bar", {Util::createDouble(7.5), Util::createDouble(2.0)})->getDouble(), 6.0);
  // A zero width has no bars and is refused. A DATE counts whole days, so a width in minutes
  // doesn't fit it and raises a type error instead.
  EXPECT_THROW(call("bar", {seconds, Util::createInt(0)}), IllegalArgumentException);
  EXPECT_THROW(call("bar", {Util::createTemporal(DT_DATE, 0), Util::createDuration(5, text::DU_M)}), IncompatibleTypeException);
}

}  // namespace vlm::temporal_pattern_test

/*
 * Checks calendar arithmetic at two levels: the kernels on raw storage values, then the builtins
 * that take and return engine values. One instant, written as days, seconds and nanoseconds, feeds
 * most cases, and dividing it down gives the other units. The remaining cases sit where such
 * arithmetic tends to break: times before 1970, nulls of both widths, results too large for a
 * DATE, and the century rule for leap years.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/functions/tests/builtin_test_support.h"
#include "engine/functions/temporal_kernels.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::temporal_functions_test {

using builtin_test_support::call;
using kernels::TemporalPart;

// 2024.02.29T13:45:30.123456789 (a Thursday, day 60 of a leap year) in every unit.
constexpr long long DAYS = 19782, SECONDS = 1709214330LL, NANOS = 1709214330123456789LL;
// Agrees with the constants above: SECONDS - DAYS * 86400 is 49530, which is 13:45:30.
constexpr long long NANOS_OF_DAY = (13 * 3600 + 45 * 60 + 30) * 1000000000LL + 123456789LL;

// Runs the kernel on a single value. The kernel reads elements of the type's own storage width, so
// a value of a 4-byte type is narrowed into an int first; INT_NULL passes through that cast
// unchanged.
int part(int type, TemporalPart p, long long v) {
  int out = 0;
  if (getTypeWidth(type) == 4) {
    int x = static_cast<int>(v);
    kernels::temporalParts(type, p, &x, 1, &out);
  } else {
    kernels::temporalParts(type, p, &v, 1, &out);
  }
  return out;
}

TEST(TemporalKernels, PartsOfEveryTemporalType) {
  struct Row {
    int type;
    long long value;
    TemporalPart part;
    int expected;
  };
  // DAY_OF_WEEK counts from Monday = 0 and WEEKDAY_FROM_SUNDAY from Sunday = 0, so the Thursday is
  // 3 and 4. A MONTH is year * 12 plus a zero-based month, so + 1 is February. Second -1 is
  // 1969.12.31T23:59:59, which comes out right only if division rounds down rather than toward
  // zero. MICROSECOND and NANOSECOND give the whole fraction of the second, not its last three
  // digits.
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
  // A type lacks the parts it does not store: a time has no year, a date no hour, a month no day.
  EXPECT_FALSE(kernels::temporalHasPart(DT_TIME, TemporalPart::YEAR));
  EXPECT_FALSE(kernels::temporalHasPart(DT_DATE, TemporalPart::HOUR));
  EXPECT_FALSE(kernels::temporalHasPart(DT_MONTH, TemporalPart::DAY_OF_MONTH));
}

TEST(TemporalKernels, MonthBoundariesAreDates) {
  // The last timestamp lies about 10^11 days after the epoch, beyond a 32-bit DATE, so both
  // boundaries must become null instead of wrapping around.
  std::vector<long long> ts = {NANOS / 1000000, LONG_NULL, -1, 9000000000000000000LL};
  std::vector<int> begin(4), end(4);
  kernels::monthBoundaries(DT_TIMESTAMP, false, ts.data(), 4, begin.data());
  kernels::monthBoundaries(DT_TIMESTAMP, true, ts.data(), 4, end.data());
  // 19754 is 2024.02.01, 28 days before DAYS.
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
  // By default the week starts on Sunday at 0, so Thursday is 4; passing false counts from Monday
  // and gives 3.
  EXPECT_EQ(call("weekday", {dates})->getInt(0), 4);
  EXPECT_EQ(call("weekday", {dates, Util::createBool(0)})->getInt(0), 3);
  // Ten days earlier is 2024.02.19, whose month ends on the leap day, DAYS itself.
  ConstantPtr end = call("monthEnd", {Util::createTemporal(DT_DATE, DAYS - 10)});
  EXPECT_TRUE(end->isScalar());
  EXPECT_EQ(end->getType(), DT_DATE);
  EXPECT_EQ(end->getInt(), DAYS);
  EXPECT_TRUE(call("isLeapYear", {dates})->getBool(0));
  EXPECT_EQ(call("daysInMonth", {dates})->getInt(2), 31);
  EXPECT_EQ(call("hour", {Util::createTemporal(DT_NANOTIMESTAMP, NANOS)})->getInt(), 13);
  // A DATE has no hour, and a plain INT is not a temporal value, so both are errors rather than
  // nulls.
  EXPECT_THROW(call("hour", {dates}), IllegalArgumentException);
  EXPECT_THROW(call("year", {Util::createInt(5)}), IllegalArgumentException);
  EXPECT_EQ(call("today", {})->getType(), DT_DATE);
  // The clock can't be compared with a fixed value, so a lower bound in early 2022 stands in for a
  // plausible current date.
  EXPECT_GT(call("today", {})->getInt(), 19000);
  EXPECT_EQ(call("now", {Util::createBool(1)})->getType(), DT_NANOTIMESTAMP);
}

}  // namespace vlm::temporal_functions_test

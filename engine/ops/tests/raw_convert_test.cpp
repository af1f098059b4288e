/*
 * Drives convertRaw and canConvertRaw over short arrays with hand-computed results, covering
 * numbers, temporal counts, decimals and 16-byte values. The tests get their results through one
 * helper that sizes the output, and call convertRaw directly where a throw is expected. They pin
 * down two ways of failing: a number or instant the target cannot hold turns into the target's
 * null, while a decimal overflow or an incompatible pair of types throws. Nulls must map to the
 * target type's own null in every family that is tested with them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/ops/raw_convert.h"
#include "engine_support/exceptions.h"

namespace vlm::ops {
namespace raw_convert_test {

// D and S must have the storage width of the ElemTypes passed beside them, because only raw
// pointers and an element count reach convertRaw.
template <class D, class S>
std::vector<D> convert(ElemType from, std::vector<S> src, ElemType to) {
  std::vector<D> out(src.size());
  convertRaw(from, src.data(), to, out.data(), static_cast<INDEX>(src.size()));
  return out;
}

constexpr ElemType kBool{DT_BOOL, 0}, kShort{DT_SHORT, 0}, kInt{DT_INT, 0}, kLong{DT_LONG, 0}, kFloat{DT_FLOAT, 0},
    kDouble{DT_DOUBLE, 0}, kDate{DT_DATE, 0}, kMonth{DT_MONTH, 0}, kTime{DT_TIME, 0}, kMinute{DT_MINUTE, 0},
    kDateTime{DT_DATETIME, 0}, kTimestamp{DT_TIMESTAMP, 0}, kNanoTimestamp{DT_NANOTIMESTAMP, 0},
    kDateHour{DT_DATEHOUR, 0};

TEST(RawConvert, NumericNarrowingGivesNullOutOfRangeAndTruncates) {
  // The usable range of a SHORT starts at -32767: -32768 would fit in 16 bits but is expected as
  // null, just like 40000.
  EXPECT_EQ(convert<short>(kInt, std::vector<int>{1, -32767, 40000, -32768, INT_NULL}, kShort),
            (std::vector<short>{1, -32767, SHORT_NULL, SHORT_NULL, SHORT_NULL}));
  // The fraction is cut toward zero before the range matters: -2147483647.5 becomes -2147483647
  // and is kept, while -2147483648.0 is already null.
  EXPECT_EQ(convert<int>(kDouble, std::vector<double>{1.9, -1.9, NAN, 3e9, -2147483648.0, -2147483647.5, DOUBLE_NULL},
                         kInt),
            (std::vector<int>{1, -1, INT_NULL, INT_NULL, INT_NULL, -2147483647, INT_NULL}));
  EXPECT_EQ(convert<long long>(kDouble, std::vector<double>{9.3e18, -9.2e18}, kLong),
            (std::vector<long long>{LONG_NULL, -9200000000000000000LL}));
  // A double too large for a float gives null, not infinity.
  EXPECT_EQ(convert<float>(kDouble, std::vector<double>{1e300, 0.5, DOUBLE_NULL}, kFloat),
            (std::vector<float>{FLOAT_NULL, 0.5f, FLOAT_NULL}));
  // BOOL asks whether the value is nonzero, so -3 gives 1, and null stays distinct from both 0 and
  // 1.
  EXPECT_EQ(convert<char>(kInt, std::vector<int>{0, 5, -3, INT_NULL}, kBool),
            (std::vector<char>{0, 1, 1, CHAR_NULL}));
  EXPECT_EQ(convert<double>(kLong, std::vector<long long>{LONG_NULL, 7}, kDouble),
            (std::vector<double>{DOUBLE_NULL, 7.0}));
}

TEST(RawConvert, TemporalUnitsRoundTowardThePast) {
  const long long dayMs = 86400000LL;
  EXPECT_EQ(convert<long long>(kDate, std::vector<int>{1, -1, INT_NULL}, kTimestamp),
            (std::vector<long long>{dayMs, -dayMs, LONG_NULL}));
  // One millisecond before the epoch is 1969.12.31 at 23:59:59.999.
  EXPECT_EQ(convert<int>(kTimestamp, std::vector<long long>{-1, dayMs + 5}, kDate), (std::vector<int>{-1, 1}));
  // Time of day is the floor remainder by a day, so it is never negative: -1 ms gives 86400000 -
  // 1, and one day plus 5 ms gives 5.
  EXPECT_EQ(convert<int>(kTimestamp, std::vector<long long>{-1, dayMs + 5}, kTime),
            (std::vector<int>{static_cast<int>(dayMs - 1), 5}));
  // Truncating division would put -1 ns in second 0; flooring puts it in second -1.
  EXPECT_EQ(convert<int>(kNanoTimestamp, std::vector<long long>{-1, 1999999999}, kDateTime), (std::vector<int>{-1, 1}));
  EXPECT_EQ(convert<int>(kTime, std::vector<int>{13 * 3600000 + 30 * 60000 + 59999}, kMinute),
            (std::vector<int>{13 * 60 + 30}));
  EXPECT_EQ(convert<int>(kDate, std::vector<int>{1, INT_NULL}, kDateHour), (std::vector<int>{24, INT_NULL}));
  // Beyond 2038 a DATETIME cannot hold the instant.
  EXPECT_EQ(convert<int>(kTimestamp, std::vector<long long>{4102444800000LL}, kDateTime), (std::vector<int>{INT_NULL}));
}

// Counts around the multiples of each unit, on both sides of the epoch and near the ends
// of the range.
TEST(RawConvert, CoarserUnitsMatchFloorDivisionAtEveryEdge) {
  const long long minuteNs = 60000000000LL, dayNs = 86400000000000LL;
  // The expected values below have no null case, so the lowest count is LLONG_MIN + 1.
  std::vector<long long> counts{0, 1, -1, LLONG_MAX, LLONG_MIN + 1, (1LL << 62), -(1LL << 62), (1LL << 62) - 1,
                                1704153600000000000LL, -1704153600000000001LL};
  // The bound on k leaves a whole unit of room, so k * unit + d cannot overflow. For days
  // LLONG_MAX / unit is 106751, so k = 1000003 is skipped.
  for (long long unit : {1000LL, 60000LL, 1000000LL, minuteNs, dayNs})
    for (long long k : {1LL, 7LL, 1000003LL, (1LL << 48) / 1000, (1LL << 48) / 60000 + 1})
      for (long long d : {-1LL, 0LL, 1LL})
        if (k <= LLONG_MAX / unit - 1) counts.insert(counts.end(), {k * unit + d, -k * unit + d});
  for (long long extra : {60LL * (1LL << 48), 1000LL * (1LL << 48)})
    for (long long d : {-1LL, 0LL, 1LL}) counts.insert(counts.end(), {extra + d, -extra + d});
  // C++ division truncates toward zero, so a negative count with a remainder needs one less: -1 /
  // 1000 is 0, floored -1. Holds for positive b only.
  auto floorDiv = [](long long a, long long b) { return a / b - ((a % b != 0) && (a < 0)); };
  auto floorMod = [](long long a, long long b) {
    long long m = a % b;  // not a - floorDiv(a, b) * b, which overflows near the ends
    return m < 0 ? m + b : m;
  };
  std::vector<int> minutes, dates, seconds;
  std::vector<long long> millis;
  for (long long v : counts) {
    // The day remainder comes first, then the unit: -1 ns becomes the last nanosecond of a day,
    // which is minute 1439.
    minutes.push_back(static_cast<int>(floorDiv(floorMod(v, dayNs), minuteNs)));
    long long date = floorDiv(v, dayNs);
    dates.push_back(date > INT_MIN && date <= INT_MAX ? static_cast<int>(date) : INT_NULL);
    // Here the same counts are read as milliseconds, matching the TIMESTAMP source of the last
    // check; the other three lists read them as nanoseconds.
    seconds.push_back(static_cast<int>(floorDiv(floorMod(v, 86400000LL), 1000)));
    millis.push_back(floorDiv(v, 1000000));
  }
  EXPECT_EQ(convert<int>(kNanoTimestamp, counts, kMinute), minutes);
  EXPECT_EQ(convert<int>(kNanoTimestamp, counts, kDate), dates);
  EXPECT_EQ(convert<long long>(kNanoTimestamp, counts, kTimestamp), millis);
  EXPECT_EQ(convert<int>(kTimestamp, counts, ElemType{DT_SECOND, 0}), seconds);
}

TEST(RawConvert, MonthsFollowTheCalendar) {
  const int feb29 = 19782;  // 2024.02.29
  // A MONTH counts year * 12 plus a zero-based month, so February 2024 is 2024 * 12 + 1, and day
  // -1 falls in December 1969, index 11.
  EXPECT_EQ(convert<int>(kDate, std::vector<int>{feb29, -1, INT_NULL}, kMonth),
            (std::vector<int>{2024 * 12 + 1, 1969 * 12 + 11, INT_NULL}));
  // Going back gives the first day of the month, so the day of the month is lost: February 29
  // returns as February 1.
  EXPECT_EQ(convert<int>(kMonth, std::vector<int>{2024 * 12 + 1}, kDate), (std::vector<int>{feb29 - 28}));
  EXPECT_EQ(convert<long long>(kMonth, std::vector<int>{1970 * 12 + 1}, kTimestamp),
            (std::vector<long long>{31LL * 86400000LL}));
}

TEST(RawConvert, TimeOfDayHasNoDate) {
  std::vector<int> src{1}, dst(1);
  // The pair has to be refused before anything is written, since dst has room for one int and a
  // TIMESTAMP takes eight bytes.
  for (ElemType to : {kDate, kTimestamp, kMonth})
    EXPECT_THROW(convertRaw(kTime, src.data(), to, dst.data(), 1), IncompatibleTypeException) << to.type;
  EXPECT_THROW(convertRaw(kMonth, src.data(), kTime, dst.data(), 1), IncompatibleTypeException);
}

TEST(RawConvert, DecimalsRescaleByRoundingAndRefuseOverflow) {
  const ElemType d32s2{DT_DECIMAL32, 2}, d32s4{DT_DECIMAL32, 4}, d64s2{DT_DECIMAL64, 2}, d64s4{DT_DECIMAL64, 4},
      d128s10{DT_DECIMAL128, 10};
  EXPECT_EQ(convert<int>(d64s2, std::vector<long long>{12345, LONG_NULL}, d32s4), (std::vector<int>{1234500, INT_NULL}));
  // Dropping two digits rounds half away from zero: 1.2349 gives 1.23, -1.2350 gives -1.24 and
  // 1.2399 gives 1.24.
  EXPECT_EQ(convert<long long>(d64s4, std::vector<long long>{12349, -12350, 12399}, d64s2),
            (std::vector<long long>{123, -124, 124}));
  EXPECT_EQ(convert<int>(kInt, std::vector<int>{5, INT_NULL}, d32s2), (std::vector<int>{500, INT_NULL}));
  std::vector<int> big{30000000}, out(1);
  // 30000000 at scale 2 needs 3000000000, above INT_MAX. Decimals throw here, where plain integer
  // narrowing would give null.
  EXPECT_THROW(convertRaw(kInt, big.data(), d32s2, out.data(), 1), RuntimeException);
  std::vector<long long> wide{100000000000LL};
  // With equal scales nothing is multiplied, yet the stored value must still be checked against 32
  // bits.
  EXPECT_THROW(convertRaw(d64s2, wide.data(), d32s2, out.data(), 1), RuntimeException);
  // Widening and back is exact.
  std::vector<int> original{-12345, 0, 99999, INT_NULL};
  auto widened = convert<int128>(d32s2, original, d128s10);
  EXPECT_EQ(convert<int>(d128s10, widened, d32s2), original);
}

TEST(RawConvert, DecimalsMeetNumbers) {
  const ElemType d64s2{DT_DECIMAL64, 2}, d32s0{DT_DECIMAL32, 0};
  // Floating values round half away from zero from their binary value (1.005 is
  // slightly below 1.005), as Python's round does.
  EXPECT_EQ(convert<long long>(kDouble, std::vector<double>{1.15, 1.005, 0.125, -2.675, DOUBLE_NULL, NAN}, d64s2),
            (std::vector<long long>{115, 100, 13, -267, LONG_NULL, LONG_NULL}));
  EXPECT_EQ(convert<int>(kDouble, std::vector<double>{-2.5}, d32s0), (std::vector<int>{-3}));
  std::vector<double> inf{INFINITY};
  std::vector<int> out(1);
  // Infinity throws, unlike NaN, which becomes null.
  EXPECT_THROW(convertRaw(kDouble, inf.data(), d32s0, out.data(), 1), RuntimeException);
  // Decimal to integer truncates (1.99 gives 1), although decimal to decimal rounds.
  EXPECT_EQ(convert<int>(d64s2, std::vector<long long>{199, -199, LONG_NULL}, kInt), (std::vector<int>{1, -1, INT_NULL}));
  EXPECT_EQ(convert<double>(d64s2, std::vector<long long>{12345}, kDouble), (std::vector<double>{123.45}));
  // The test for zero uses the unscaled value: 0.01 is true, though as an INT it would be 0.
  EXPECT_EQ(convert<char>(d64s2, std::vector<long long>{0, 1, LONG_NULL}, kBool), (std::vector<char>{0, 1, CHAR_NULL}));
}

TEST(RawConvert, RoundTripsAreExact) {
  std::vector<int> ints{INT_NULL, -7, 0, 2147483647};
  // A double represents every 32-bit integer exactly, so only the null needs translating each way.
  EXPECT_EQ(convert<int>(kDouble, convert<double>(kInt, ints, kDouble), kInt), ints);
  std::vector<int> dates{INT_NULL, -719162, 0, 19782, 2932896};
  // Nanoseconds in 64 bits reach about 106751 days either side of the epoch, so this trip uses
  // nearer dates; the wide list goes through milliseconds.
  EXPECT_EQ(convert<int>(kNanoTimestamp, convert<long long>(kDate, std::vector<int>{INT_NULL, -1, 0, 19782}, kNanoTimestamp),
                         kDate),
            (std::vector<int>{INT_NULL, -1, 0, 19782}));
  EXPECT_EQ(convert<int>(kTimestamp, convert<long long>(kDate, dates, kTimestamp), kDate), dates);
}

TEST(RawConvert, SixteenByteTypesOnlyMeetEachOther) {
  std::vector<int128> src{static_cast<int128>(12345)}, out(1);
  convertRaw(ElemType{DT_UUID, 0}, src.data(), ElemType{DT_INT128, 0}, out.data(), 1);
  EXPECT_TRUE(out[0] == src[0]);
  std::vector<int> ints(1);
  EXPECT_THROW(convertRaw(ElemType{DT_UUID, 0}, src.data(), kInt, ints.data(), 1), IncompatibleTypeException);
  // canConvertRaw judges the pair from the type codes alone, with no data or scale.
  EXPECT_FALSE(canConvertRaw(DT_DATE, DT_DECIMAL32));
  EXPECT_FALSE(canConvertRaw(DT_BOOL, DT_DATE));
  EXPECT_TRUE(canConvertRaw(DT_LONG, DT_NANOTIMESTAMP));
}

}  // namespace raw_convert_test
}  // namespace vlm::ops

// Every pair of temporal types, converted through convertRaw, against the conversion
// done the plain way: the instant in nanoseconds (128-bit), floor-divided by the
// target's unit, or its floor remainder by a day for a time of day.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "engine/ops/raw_convert.h"
#include "engine/types/calendar.h"
#include "engine_support/exceptions.h"

namespace vlm::ops {
namespace temporal_convert_test {

using int128 = __int128;
constexpr long long kDayNanos = 86400LL * 1000000000LL;
const int kTemporalTypes[] = {DT_DATE,     DT_MONTH,     DT_TIME,     DT_MINUTE,        DT_SECOND,
                              DT_DATETIME, DT_TIMESTAMP, DT_NANOTIME, DT_NANOTIMESTAMP, DT_DATEHOUR};

bool isWide(int type) { return type == DT_TIMESTAMP || type == DT_NANOTIMESTAMP || type == DT_NANOTIME; }
long long nullOf(int type) { return isWide(type) ? LONG_NULL : INT_NULL; }

int128 floorDiv(int128 a, int128 b) { return a / b - (a % b != 0 && a < 0); }
int128 floorMod(int128 a, int128 b) { return a - floorDiv(a, b) * b; }

// The plain conversion of the non-null count `v`, as the target stores it.
long long reference(int from, int to, long long v) {
  const TemporalFamily ff = temporalFamily(from), tf = temporalFamily(to);
  const int128 nanos =
      ff == TemporalFamily::MONTH
          ? static_cast<int128>(calendar::daysFromCivil(static_cast<long long>(floorDiv(v, 12)), static_cast<int>(floorMod(v, 12)) + 1, 1)) *
                kDayNanos
          : static_cast<int128>(v) * temporalUnitNanos(from);
  int128 r;
  if (tf == TemporalFamily::MONTH) {
    long long year;
    int month, day;
    calendar::civilFromDays(static_cast<long long>(floorDiv(nanos, kDayNanos)), year, month, day);
    r = static_cast<int128>(year) * 12 + month - 1;
    if (r <= INT_MIN || r > INT_MAX) return INT_NULL;
  } else if (ff != TemporalFamily::TIME_OF_DAY && tf == TemporalFamily::TIME_OF_DAY) {
    r = floorDiv(floorMod(nanos, kDayNanos), temporalUnitNanos(to));
  } else {
    r = floorDiv(nanos, temporalUnitNanos(to));
  }
  if (isWide(to)) return r > LLONG_MIN && r <= LLONG_MAX ? static_cast<long long>(r) : LONG_NULL;
  return r > INT_MIN && r <= INT_MAX ? static_cast<long long>(r) : INT_NULL;
}

bool refused(int from, int to) {
  const TemporalFamily ff = temporalFamily(from), tf = temporalFamily(to);
  return (ff == TemporalFamily::TIME_OF_DAY && tf != ff) || (ff == TemporalFamily::MONTH && tf == TemporalFamily::TIME_OF_DAY);
}

// Inputs for one source type, in its own units: each a named array of counts (the
// type's null among them), long enough to cross the converter's chunks of 1,024.
std::vector<std::pair<std::string, std::vector<long long>>> inputsFor(int type) {
  const long long hi = isWide(type) ? LLONG_MAX : INT_MAX, lo = -hi, null = nullOf(type);
  const long long unit = type == DT_MONTH ? 0 : temporalUnitNanos(type);
  auto fits = [&](int128 v) { return v >= lo && v <= hi; };
  // 2024.01.02 and 1901.07.05 in the type's units.
  const long long day2024 = 19724, day1901 = -24285;
  auto at = [&](long long day) -> long long {
    if (type == DT_MONTH) return day == day2024 ? 2024 * 12 : 1901 * 12 + 6;
    const int128 v = static_cast<int128>(day) * (kDayNanos / unit);
    return fits(v) ? static_cast<long long>(v) : 0;
  };
  std::vector<std::pair<std::string, std::vector<long long>>> out;
  auto steps = [&](const std::string& name, long long start, long long step, INDEX n, int nullEvery) {
    std::vector<long long> v;
    for (INDEX i = 0; i < n; ++i) {
      const int128 x = static_cast<int128>(start) + static_cast<int128>(step) * i;
      v.push_back(nullEvery && i % nullEvery == 3 ? null : fits(x) ? static_cast<long long>(x) : hi);
    }
    out.emplace_back(name, std::move(v));
  };
  // Ticks through a trading day, a day before 1970, and across the epoch; sparse ones
  // that cross midnight and run for weeks or months; every 7th value null.
  // (A step of about eight hours crosses month ends and leap days within a chunk.)
  const long long hours8 = type == DT_MONTH ? 1 : std::max(1LL, kDayNanos / unit / 3 + 7);
  for (long long step : {1LL, 37LL, 999983LL, 60000000007LL, hours8}) {
    const std::string s = std::to_string(step);
    steps("ticks from 2024, step " + s, at(day2024), step, 2053, 7);
    steps("ticks from 1901, step " + s, at(day1901), step, 2053, 0);
    steps("ticks across the epoch, step " + s, -1027 * step, step, 2053, 7);
    steps("ticks down from 2024, step " + s, at(day2024) + 2053 * step, -step, 1031, 0);
  }
  // Around the multiples of every unit a conversion divides by, on both sides of 0.
  std::vector<long long> edges{0, 1, -1, hi, hi - 1, lo, lo + 1, null};
  for (int target : kTemporalTypes) {
    const long long targetUnit = temporalUnitNanos(target);
    if (type != DT_MONTH && targetUnit <= unit) continue;
    const long long perDay = type == DT_MONTH ? 12 : kDayNanos / unit;  // a year of months
    for (long long d : {type == DT_MONTH ? 1 : targetUnit / unit, perDay})
      for (long long k : {1LL, 2LL, 1440LL, 86399LL, 1000003LL, hi / d, hi / d - 1})
        for (long long e : {-1LL, 0LL, 1LL})
          for (int sign : {1, -1})
            if (fits(static_cast<int128>(sign) * k * d + e)) edges.push_back(sign * k * d + e);
  }
  out.emplace_back("edges", edges);
  // The type's extremes inside a chunk of ordinary values, a chunk of nulls only, and
  // values spread over the whole range.
  std::vector<long long> mixed(3500, at(day2024));
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] += static_cast<long long>(i);
  mixed[1100] = lo, mixed[1500] = hi, mixed[3100] = lo + 1;
  std::fill(mixed.begin() + 2048, mixed.begin() + 3072, null);
  out.emplace_back("extremes, nulls", mixed);
  std::mt19937_64 random(16);
  std::vector<long long> spread(1500);
  for (long long& v : spread) {
    v = static_cast<long long>(random());
    if (!isWide(type)) v = static_cast<int>(v);
    if (v < lo) v = null;
  }
  out.emplace_back("random", spread);
  return out;
}

template <class S, class D>
void check(int from, int to, const std::string& name, const std::vector<long long>& values) {
  std::vector<S> src(values.begin(), values.end());
  std::vector<D> dst(src.size());
  // The whole array, and pieces that start and end off the chunks' and vectors' edges.
  const INDEX n = static_cast<INDEX>(src.size());
  for (auto [begin, count] : {std::pair<INDEX, INDEX>{0, n}, {1, 1023}, {3, 1026}, {5, 17}, {1021, n - 1022}}) {
    if (begin + count > n || count <= 0) continue;
    std::fill(dst.begin(), dst.end(), D(42));
    convertRaw(ElemType{from, 0}, src.data() + begin, ElemType{to, 0}, dst.data() + begin, count);
    for (INDEX i = begin; i < begin + count; ++i) {
      const long long want = src[i] == static_cast<S>(nullOf(from)) ? nullOf(to) : reference(from, to, src[i]);
      if (static_cast<long long>(dst[i]) != want) {
        ADD_FAILURE() << getDataTypeName(from) << " -> " << getDataTypeName(to) << ", " << name << ", piece " << begin
                      << "+" << count << ", row " << i << ": " << static_cast<long long>(src[i]) << " gave "
                      << static_cast<long long>(dst[i]) << ", expected " << want;
        return;
      }
    }
    if (begin > 0) {
      EXPECT_EQ(dst[begin - 1], D(42)) << "wrote before the piece";
    }
    if (begin + count < n) {
      EXPECT_EQ(dst[begin + count], D(42)) << "wrote past the piece";
    }
  }
  // In place, where both types have one width.
  if constexpr (sizeof(S) == sizeof(D)) {
    std::vector<S> inPlace = src;
    convertRaw(ElemType{from, 0}, inPlace.data(), ElemType{to, 0}, inPlace.data(), n);
    for (INDEX i = 0; i < n; ++i) {
      const long long want = src[i] == static_cast<S>(nullOf(from)) ? nullOf(to) : reference(from, to, src[i]);
      if (static_cast<long long>(inPlace[i]) != want) {
        ADD_FAILURE() << getDataTypeName(from) << " -> " << getDataTypeName(to) << " in place, " << name << ", row " << i;
        return;
      }
    }
  }
}

TEST(TemporalConvert, EveryPairMatchesPlainFloorDivision) {
  for (int from : kTemporalTypes) {
    for (int to : kTemporalTypes) {
      if (refused(from, to)) {
        std::vector<long long> src(1), dst(1);
        EXPECT_THROW(convertRaw(ElemType{from, 0}, src.data(), ElemType{to, 0}, dst.data(), 1), IncompatibleTypeException);
        continue;
      }
      for (const auto& [name, values] : inputsFor(from)) {
        if (isWide(from) && isWide(to)) check<long long, long long>(from, to, name, values);
        else if (isWide(from)) check<long long, int>(from, to, name, values);
        else if (isWide(to)) check<int, long long>(from, to, name, values);
        else check<int, int>(from, to, name, values);
      }
    }
  }
}

}  // namespace temporal_convert_test
}  // namespace vlm::ops

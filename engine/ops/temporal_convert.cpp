#include "engine/ops/temporal_convert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/ops/kernel_clones.h"
#include "engine/ops/raw_convert.h"
#include "engine/ops/temporal_dispatch.h"
#include "engine/ops/value_range.h"
#include "engine/types/calendar.h"

namespace vlm::ops {

namespace temporal_convert_detail {

// Every pair of temporal types is compiled on its own, so that each unit ratio is a
// compile-time constant and its divisions become multiplications by a reciprocal (a
// 64-bit division by a value known only at run time was most of the cost of minute(t)).
// Values are converted a chunk at a time: where the chunk's values lie within 2^32
// units (after a shift by the power of two in the divisor) above a multiple of the
// divisor, they are converted from their unsigned 32-bit offsets to it, in a loop the
// compiler vectorises; any other chunk takes the element-by-element loop, with the same
// results.
#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")

constexpr long long kDayNanos = 86400LL * 1000000000LL;
constexpr INDEX kChunk = 1024;

template <int Type>
using RawOf = std::conditional_t<Type == DT_TIMESTAMP || Type == DT_NANOTIMESTAMP || Type == DT_NANOTIME, long long, int>;

// A temporal value widened to a count (LONG_NULL for the null) and stored back (a
// count a 32-bit type cannot hold is its null).
inline long long loadCount(int v) { return v == INT_NULL ? LONG_NULL : v; }
inline long long loadCount(long long v) { return v; }
inline void storeCount(int& out, long long v) { out = v > INT_MIN && v <= INT_MAX ? static_cast<int>(v) : INT_NULL; }
inline void storeCount(long long& out, long long v) { out = v; }

inline long long monthOfDay(long long days) {
  long long year;
  int month, day;
  calendar::civilFromDays(days, year, month, day);
  const long long m = year * 12 + month - 1;
  return m > INT_MIN && m <= INT_MAX ? m : LONG_NULL;
}

inline long long firstDayOfMonth(long long months) {
  return calendar::daysFromCivil(calendar::floorDiv(months, 12), static_cast<int>(calendar::floorMod(months, 12)) + 1, 1);
}

enum class Shape {
  SAME,         // one type: a copy
  REFUSED,      // a time of day to a point in time or a month
  SCALE,        // to a finer unit: a product (null when it overflows)
  FLOOR_DIV,    // to a coarser unit: a quotient rounded toward the past
  TIME_OF_DAY,  // a point in time to its time of day
  TO_MONTH,     // a point in time to its calendar month
  FROM_MONTH,   // a month to its first day
};

template <int From, int To>
struct Rule {
  static constexpr TemporalFamily from = temporalFamily(From), to = temporalFamily(To);
  static constexpr Shape shape = From == To                                                       ? Shape::SAME
                                 : from == TemporalFamily::TIME_OF_DAY && to != from             ? Shape::REFUSED
                                 : from == TemporalFamily::MONTH && to == TemporalFamily::TIME_OF_DAY ? Shape::REFUSED
                                 : from == TemporalFamily::MONTH                                  ? Shape::FROM_MONTH
                                 : to == TemporalFamily::MONTH                                    ? Shape::TO_MONTH
                                 : from == TemporalFamily::POINT && to == TemporalFamily::TIME_OF_DAY ? Shape::TIME_OF_DAY
                                 : temporalUnitNanos(From) < temporalUnitNanos(To)                ? Shape::FLOOR_DIV
                                                                                                  : Shape::SCALE;
  // Nanoseconds per unit, a month counting through its first day.
  static constexpr long long fromNanos = from == TemporalFamily::MONTH ? kDayNanos : temporalUnitNanos(From);
  static constexpr long long toNanos = to == TemporalFamily::MONTH ? kDayNanos : temporalUnitNanos(To);
  static constexpr long long divide = fromNanos < toNanos ? toNanos / fromNanos : 1;
  static constexpr long long multiply = fromNanos > toNanos ? fromNanos / toNanos : 1;
  // Source units per day, and target units per day (TIME_OF_DAY: every time-of-day unit
  // divides a day).
  static constexpr long long perDay = kDayNanos / fromNanos;
  static constexpr long long targetPerDay = perDay / divide;
  static_assert(shape != Shape::TIME_OF_DAY || perDay % divide == 0);

  static long long scaled(long long v) {
    if constexpr (multiply == 1) {
      return v;
    } else {
      long long out;
      if (__builtin_mul_overflow(v, multiply, &out) || out == LONG_NULL) return LONG_NULL;
      return out;
    }
  }
  // The count for the non-null count `v` (LONG_NULL when it has none).
  static long long apply(long long v) {
    if constexpr (shape == Shape::FROM_MONTH) return scaled(firstDayOfMonth(v));
    else if constexpr (shape == Shape::TO_MONTH) return monthOfDay(calendar::floorDiv(v, divide));
    else if constexpr (shape == Shape::TIME_OF_DAY) return calendar::floorMod(calendar::floorDiv(v, divide), targetPerDay) * multiply;
    else if constexpr (shape == Shape::FLOOR_DIV) return calendar::floorDiv(v, divide);
    else return scaled(v);
  }

  // The chunked form: the offsets from the multiple of `divide` at or below a chunk's
  // smallest value, shifted right by `shift` and divided by `oddDivide` (< 2^32, so that
  // the division is 32-bit), are the target units past that multiple's own count.
  static constexpr int shift = __builtin_ctzll(static_cast<unsigned long long>(divide));
  static constexpr long long oddDivide = divide >> shift;
  static constexpr bool chunked = oddDivide <= UINT32_MAX && ((shape == Shape::FLOOR_DIV && divide > 1) ||
                                                              (shape == Shape::TIME_OF_DAY && targetPerDay <= UINT32_MAX));
};

template <int From, int To>
VLM_KERNEL_CLONES void convertPlain(const RawOf<From>* in, RawOf<To>* out, INDEX n) {
  for (INDEX i = 0; i < n; ++i) {
    const long long v = loadCount(in[i]);
    storeCount(out[i], v == LONG_NULL ? LONG_NULL : Rule<From, To>::apply(v));
  }
}

// Converts one chunk from the offsets of its values; false (nothing written) when they
// do not fit the chunked form.
template <int From, int To>
VLM_KERNEL_CLONES bool convertChunk(const RawOf<From>* in, RawOf<To>* out, INDEX n) {
  using R = Rule<From, To>;
  using S = RawOf<From>;
  using D = RawOf<To>;
  using U = std::make_unsigned_t<S>;
  constexpr S nullS = nullValueOf<S>();  // also the type's smallest value
  constexpr D nullD = nullValueOf<D>();
  const ValueRange<S> range = valueRange(in, n);
  if (range.empty()) {  // every value null
    std::fill(out, out + n, nullD);
    return true;
  }
  const S lo = range.lo, hi = range.hi;
  // The multiple of `divide` at or below the smallest value, as its count (its
  // quotient) and, modulo 2^64, as a value: the offsets are exact modulo 2^64 as well.
  const long long first = calendar::floorDiv(lo, R::divide);
  const __int128 offset = static_cast<__int128>(hi) - static_cast<__int128>(first) * R::divide;
  if (offset > std::numeric_limits<U>::max() || (offset >> R::shift) > UINT32_MAX) return false;
  const long long units = static_cast<long long>(offset >> R::shift) / R::oddDivide;  // of the largest value
  const U baseBits = static_cast<U>(static_cast<unsigned long long>(first) * static_cast<unsigned long long>(R::divide));
  auto unitsOf = [baseBits](S v) {
    return static_cast<uint32_t>(static_cast<U>(static_cast<U>(v) - baseBits) >> R::shift) /
           static_cast<uint32_t>(R::oddDivide);
  };
  if constexpr (R::shape == Shape::TIME_OF_DAY) {
    // The time of day is (the smallest value's + units) modulo the day, in 32 bits.
    const auto start = static_cast<uint32_t>(calendar::floorMod(first, R::targetPerDay));
    if (start + units > UINT32_MAX) return false;
    for (INDEX i = 0; i < n; ++i) {
      const S v = in[i];
      const uint32_t ofDay = (start + unitsOf(v)) % static_cast<uint32_t>(R::targetPerDay);
      const D time = static_cast<D>(static_cast<D>(ofDay) * static_cast<D>(R::multiply));
      out[i] = v == nullS ? nullD : time;
    }
  } else {
    // The quotients run from the smallest value's to the largest's, which must fit.
    if constexpr (std::is_same_v<D, int>) {
      if (first <= INT_MIN || first + units > INT_MAX) return false;
    }
    using UD = std::make_unsigned_t<D>;
    for (INDEX i = 0; i < n; ++i) {
      const S v = in[i];
      const D q = static_cast<D>(static_cast<UD>(first) + static_cast<UD>(unitsOf(v)));
      out[i] = v == nullS ? nullD : q;
    }
  }
  return true;
}

// The months of the days dayLo .. dayLo + count - 1 (count <= kMonthDays), walking the
// calendar from the first day's month (INT_NULL past the range MONTH holds).
constexpr INDEX kMonthDays = 2048;

inline void monthsOfDays(long long dayLo, INDEX count, int* months) {
  long long year;
  int month, day;
  calendar::civilFromDays(dayLo, year, month, day);
  long long m = year * 12 + month - 1;
  int left = calendar::daysInMonth(year, month) - day + 1;  // days of this month from dayLo on
  for (INDEX k = 0; k < count; ++k) {
    months[k] = m > INT_MIN && m <= INT_MAX ? static_cast<int>(m) : INT_NULL;
    if (--left == 0) {
      ++m;
      if (++month > 12) month = 1, ++year;
      left = calendar::daysInMonth(year, month);
    }
  }
}

// A point in time to its month, for a chunk whose days span at most kMonthDays: the
// months of those days are found once, walking the calendar, and each value's day looks
// its month up. False (nothing written) for a wider chunk.
template <int From>
VLM_KERNEL_CLONES bool monthChunk(const RawOf<From>* in, int* out, INDEX n) {
  using S = RawOf<From>;
  constexpr S nullS = nullValueOf<S>();
  constexpr long long perDay = Rule<From, DT_MONTH>::divide;
  const ValueRange<S> range = valueRange(in, n);
  if (range.empty()) {
    std::fill(out, out + n, INT_NULL);
    return true;
  }
  const long long dayLo = calendar::floorDiv(range.lo, perDay), dayHi = calendar::floorDiv(range.hi, perDay);
  if (dayHi - dayLo >= kMonthDays) return false;
  int months[kMonthDays];
  monthsOfDays(dayLo, static_cast<INDEX>(dayHi - dayLo + 1), months);
  for (INDEX i = 0; i < n; ++i) {
    const S v = in[i];
    const int month = months[calendar::floorDiv(v == nullS ? range.lo : v, perDay) - dayLo];
    out[i] = v == nullS ? INT_NULL : month;
  }
  return true;
}

#pragma GCC pop_options

template <int From, int To>
void convertPair(const void* src, void* dst, INDEX n) {
  using R = Rule<From, To>;
  const auto* in = static_cast<const RawOf<From>*>(src);
  auto* out = static_cast<RawOf<To>*>(dst);
  if constexpr (R::shape == Shape::SAME) {
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(n) * sizeof(RawOf<From>));
  } else if constexpr (R::shape == Shape::REFUSED) {
    throwCannotConvert(ElemType{From, 0}, ElemType{To, 0});
  } else if constexpr (R::chunked) {
    for (INDEX b = 0; b < n; b += kChunk) {
      const INDEX m = std::min(kChunk, n - b);
      if (!convertChunk<From, To>(in + b, out + b, m)) convertPlain<From, To>(in + b, out + b, m);
    }
  } else if constexpr (R::shape == Shape::TO_MONTH) {
    for (INDEX b = 0; b < n; b += kChunk) {
      const INDEX m = std::min(kChunk, n - b);
      if (!monthChunk<From>(in + b, out + b, m)) convertPlain<From, To>(in + b, out + b, m);
    }
  } else {
    convertPlain<From, To>(in, out, n);
  }
}

}  // namespace temporal_convert_detail

void convertTemporalRaw(int from, const void* src, int to, void* dst, INDEX n) {
  using namespace temporal_convert_detail;
  withTemporalType(from, [&](auto f) {
    withTemporalType(to, [&](auto t) { convertPair<decltype(f)::value, decltype(t)::value>(src, dst, n); });
  });
}

}  // namespace vlm::ops

/*
 * Reads calendar and clock parts out of arrays of temporal values and finds the first or last day
 * of each value's month. The public templates turn the run-time type code into a compile-time
 * constant, so the loops in temporal_detail run with that type fixed. A value is split into a day,
 * which goes through the calendar functions, and the nanoseconds within it. Nulls are tested
 * before a value is split, since a null is an ordinary integer that would yield a plausible part.
 */
#include "engine/functions/temporal/temporal_kernels.h"

#include <algorithm>
#include <climits>

#include "engine/ops/raw_convert.h"
#include "engine/ops/temporal_dispatch.h"
#include "engine/types/calendar.h"

namespace vlm::kernels {

namespace temporal_detail {
constexpr long long NANOS_PER_DAY = 86400LL * 1000000000LL;

// A value split into its day (since the epoch) and its nanoseconds within the day.
struct DayAndClock {
  long long day;
  long long nanos;
};

// Compiled for each type, so that its units per day are a constant and the divisions
// become multiplications.
template <int Type>
DayAndClock split(long long v) {
  if constexpr (Type == DT_DATE) {
    return {v, 0};
  } else {
    constexpr long long unit = ops::temporalUnitNanos(Type), perDay = NANOS_PER_DAY / unit;
    static_assert(unit > 0, "a type counted from the epoch or from midnight");
    // Floor division keeps the clock within one day for values before 1970 too: DATETIME -1 gives
    // day -1 and 86399 seconds, where truncation would give day 0 and a negative clock. A time of
    // day sits on day 0 and wraps at 24 hours.
    if constexpr (ops::temporalFamily(Type) == ops::TemporalFamily::TIME_OF_DAY) return {0, calendar::floorMod(v, perDay) * unit};
    else return {calendar::floorDiv(v, perDay), calendar::floorMod(v, perDay) * unit};
  }
}

// Expects a non-null value.
template <int Type>
int partOf(TemporalPart part, long long v) {
  // Months count from year 0, so 24288 is 2024 * 12 + 0, January 2024. Any part but YEAR returns
  // the month here.
  if constexpr (Type == DT_MONTH) {
    long long year = calendar::floorDiv(v, 12);
    return part == TemporalPart::YEAR ? static_cast<int>(year) : static_cast<int>(calendar::floorMod(v, 12) + 1);
  } else {
    DayAndClock dc = split<Type>(v);
    long long year;
    int month, day;
    switch (part) {
      case TemporalPart::YEAR:
      case TemporalPart::MONTH_OF_YEAR:
      case TemporalPart::DAY_OF_MONTH:
        calendar::civilFromDays(dc.day, year, month, day);
        return part == TemporalPart::YEAR ? static_cast<int>(year) : part == TemporalPart::MONTH_OF_YEAR ? month : day;
      case TemporalPart::DAY_OF_YEAR:
        calendar::civilFromDays(dc.day, year, month, day);
        // Counts from 1: 1970.02.01 is day 31, and 31 - 0 + 1 = 32.
        return static_cast<int>(dc.day - calendar::daysFromCivil(year, 1, 1) + 1);
      // 1970.01.01 was a Thursday.
      case TemporalPart::DAY_OF_WEEK: return static_cast<int>(calendar::floorMod(dc.day + 3, 7));
      case TemporalPart::WEEKDAY_FROM_SUNDAY: return static_cast<int>(calendar::floorMod(dc.day + 4, 7));
      case TemporalPart::HOUR: return static_cast<int>(dc.nanos / 3600000000000LL);
      case TemporalPart::MINUTE_OF_HOUR: return static_cast<int>(dc.nanos / 60000000000LL % 60);
      case TemporalPart::SECOND_OF_MINUTE: return static_cast<int>(dc.nanos / 1000000000LL % 60);
      // The sub-second parts each count from the start of the second, not from the next coarser
      // part: .123456789 gives 123, 123456 and 123456789.
      case TemporalPart::MILLISECOND: return static_cast<int>(dc.nanos / 1000000LL % 1000);
      case TemporalPart::MICROSECOND: return static_cast<int>(dc.nanos / 1000LL % 1000000);
      case TemporalPart::NANOSECOND: return static_cast<int>(dc.nanos % 1000000000LL);
    }
    return INT_NULL;
  }
}

// The calendar parts of the values of a chunk whose days span at most kDayTable are
// found once per day and looked up (the civil calendar costs far more than the lookup).
constexpr INDEX kChunk = 1024, kDayTable = 256;

template <int Type, class T>
void partsOf(TemporalPart part, const T* x, INDEX n, int* out) {
  const bool calendarPart = part == TemporalPart::YEAR || part == TemporalPart::MONTH_OF_YEAR ||
                            part == TemporalPart::DAY_OF_MONTH || part == TemporalPart::DAY_OF_YEAR;
  if constexpr (ops::temporalFamily(Type) == ops::TemporalFamily::POINT) {
    if (calendarPart) {
      long long days[kChunk];
      int byDay[kDayTable];
      for (INDEX b = 0; b < n; b += kChunk) {
        const INDEX m = std::min(kChunk, n - b);
        long long lo = LLONG_MAX, hi = LLONG_MIN;
        for (INDEX i = 0; i < m; ++i) {
          // LLONG_MIN marks a null. Nulls stay out of lo and hi, so that one null does not stretch
          // the span and rule out the table.
          days[i] = isNullValue(x[b + i]) ? LLONG_MIN : split<Type>(x[b + i]).day;
          if (days[i] != LLONG_MIN) lo = std::min(lo, days[i]), hi = std::max(hi, days[i]);
        }
        // In a chunk of nulls lo stays above hi; testing that first also keeps hi - lo from
        // overflowing. A span of 255 still fits, as it fills 256 entries.
        if (lo <= hi && hi - lo < kDayTable) {
          for (long long d = lo; d <= hi; ++d) byDay[d - lo] = partOf<DT_DATE>(part, d);
          for (INDEX i = 0; i < m; ++i) out[b + i] = days[i] == LLONG_MIN ? INT_NULL : byDay[days[i] - lo];
        } else {
          for (INDEX i = 0; i < m; ++i) out[b + i] = days[i] == LLONG_MIN ? INT_NULL : partOf<DT_DATE>(part, days[i]);
        }
      }
      return;
    }
    // Clock parts from the time of day in seconds or milliseconds, which the temporal
    // conversion makes a chunk at a time; then 32-bit divisions by constants.
    const bool clockPart = part == TemporalPart::HOUR || part == TemporalPart::MINUTE_OF_HOUR ||
                           part == TemporalPart::SECOND_OF_MINUTE || part == TemporalPart::MILLISECOND;
    // convertRaw is told the type, not T, so this route needs elements of the type's raw width. A
    // DATETIME widened to long long takes the last loop instead.
    if (clockPart && sizeof(T) == static_cast<size_t>(ops::rawWidthOf(Type))) {
      const ops::ElemType clock{part == TemporalPart::MILLISECOND ? DT_TIME : DT_SECOND, 0};
      int ofDay[kChunk];
      auto each = [&](INDEX b, INDEX m, auto f) {
        for (INDEX i = 0; i < m; ++i) out[b + i] = ofDay[i] == INT_NULL ? INT_NULL : static_cast<int>(f(static_cast<unsigned>(ofDay[i])));
      };
      for (INDEX b = 0; b < n; b += kChunk) {
        const INDEX m = std::min(kChunk, n - b);
        ops::convertRaw(ops::ElemType{Type, 0}, x + b, clock, ofDay, m);
        // For 13:45:30 ofDay holds 49530: 49530 / 3600 = 13, 825 % 60 = 45 and 49530 % 60 = 30.
        switch (part) {
          case TemporalPart::HOUR: each(b, m, [](unsigned v) { return v / 3600; }); break;
          case TemporalPart::MINUTE_OF_HOUR: each(b, m, [](unsigned v) { return v / 60 % 60; }); break;
          case TemporalPart::SECOND_OF_MINUTE: each(b, m, [](unsigned v) { return v % 60; }); break;
          default: each(b, m, [](unsigned v) { return v % 1000; }); break;
        }
      }
      return;
    }
  }
  for (INDEX i = 0; i < n; ++i) out[i] = isNullValue(x[i]) ? INT_NULL : partOf<Type>(part, x[i]);
}

template <int Type, class T>
void monthBoundariesOf(bool end, const T* x, INDEX n, int* out) {
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(x[i])) {
      out[i] = INT_NULL;
      continue;
    }
    long long year;
    int month, day;
    if constexpr (Type == DT_MONTH) {
      year = calendar::floorDiv(x[i], 12);
      month = static_cast<int>(calendar::floorMod(x[i], 12) + 1);
    } else {
      calendar::civilFromDays(split<Type>(x[i]).day, year, month, day);
    }
    // Kept as long long until the range check below. For 2024.02 the last day is the 29th, because
    // daysInMonth is given the year as well.
    long long days = calendar::daysFromCivil(year, month, end ? calendar::daysInMonth(year, month) : 1);
    // A TIMESTAMP can lie further from the epoch than a DATE reaches: such a day is null.
    out[i] = days > INT32_MIN && days <= INT32_MAX ? static_cast<int>(days) : INT_NULL;
  }
}
}  // namespace temporal_detail

bool temporalHasDate(int type) {
  switch (type) {
    case DT_DATE:
    case DT_MONTH:
    case DT_DATETIME:
    case DT_TIMESTAMP:
    case DT_NANOTIMESTAMP:
    case DT_DATEHOUR: return true;
    default: return false;
  }
}

// Accepts every temporal type it does not exclude, while temporalHasDate lists what it accepts, so
// a new type has to be considered in both.
bool temporalHasTime(int type) {
  return isTemporalType(type) && type != DT_DATE && type != DT_MONTH;
}

// Precision plays no role: a MINUTE has a SECOND_OF_MINUTE, which reads as 0.
bool temporalHasPart(int type, TemporalPart part) {
  switch (part) {
    case TemporalPart::YEAR:
    case TemporalPart::MONTH_OF_YEAR: return temporalHasDate(type);
    case TemporalPart::DAY_OF_MONTH:
    case TemporalPart::DAY_OF_YEAR:
    case TemporalPart::DAY_OF_WEEK:
    case TemporalPart::WEEKDAY_FROM_SUNDAY: return temporalHasDate(type) && type != DT_MONTH;
    default: return temporalHasTime(type);
  }
}

// Does not check the part against the type, so ask temporalHasPart first: the YEAR of a TIME would
// come out as 1970, the year of day 0.
template <class T>
void temporalParts(int type, TemporalPart part, const T* x, INDEX n, int* out) {
  ops::withTemporalType(type, [&](auto t) { temporal_detail::partsOf<decltype(t)::value>(part, x, n, out); });
}

template <class T>
void monthBoundaries(int type, bool end, const T* x, INDEX n, int* out) {
  ops::withTemporalType(type, [&](auto t) { temporal_detail::monthBoundariesOf<decltype(t)::value>(end, x, n, out); });
}

// The template bodies live in this source file, so other sources can link only against these
// element types.
template void temporalParts<int>(int, TemporalPart, const int*, INDEX, int*);
template void temporalParts<long long>(int, TemporalPart, const long long*, INDEX, int*);
template void monthBoundaries<int>(int, bool, const int*, INDEX, int*);
template void monthBoundaries<long long>(int, bool, const long long*, INDEX, int*);

}  // namespace vlm::kernels

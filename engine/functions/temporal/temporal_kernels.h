// Calendar and clock parts of temporal values, over contiguous typed arrays.
//
// Temporal storage: DATE days, DATETIME seconds, TIMESTAMP milliseconds,
// NANOTIMESTAMP nanoseconds and DATEHOUR hours since 1970.01.01T00:00:00; MONTH
// months since year 0; TIME milliseconds, MINUTE minutes, SECOND seconds and
// NANOTIME nanoseconds since midnight.
#pragma once

#include "engine/functions/support/kernel_support.h"

namespace vlm::kernels {

enum class TemporalPart {
  YEAR, MONTH_OF_YEAR, DAY_OF_MONTH, DAY_OF_YEAR,
  DAY_OF_WEEK,          // Monday 0 ... Sunday 6
  WEEKDAY_FROM_SUNDAY,  // Sunday 0 ... Saturday 6
  HOUR, MINUTE_OF_HOUR, SECOND_OF_MINUTE, MILLISECOND, MICROSECOND, NANOSECOND,
};

// Whether values of a temporal type carry a calendar date / a clock time.
bool temporalHasDate(int type);
bool temporalHasTime(int type);
// Whether `part` can be read from values of `type` (MONTH has a year and a month only).
bool temporalHasPart(int type, TemporalPart part);

// The part of each value as INT (null stays null).
template <class T> void temporalParts(int type, TemporalPart part, const T* x, INDEX n, int* out);
// The first (or, with `end`, the last) day of each value's month, as DATE.
template <class T> void monthBoundaries(int type, bool end, const T* x, INDEX n, int* out);

}  // namespace vlm::kernels

// Days and times of day of epoch times in ms, as the market clocks of the simulator and
// the backtester read them. The day is taken with a floor, so a time before 1970 lies in
// its own day like any other: 1969.12.31T10:00:30 is 10:00:30 of day -1, not a negative
// time of day of day 0.
#pragma once

#include "engine/types/calendar.h"

namespace vlm::MatchingEnginePlugin {

constexpr long long MS_PER_DAY = 86400000LL;

// Days since 1970.01.01 of an epoch time in ms.
constexpr long long dayOf(long long t) { return calendar::floorDiv(t, MS_PER_DAY); }

// Milliseconds since the midnight of its day, in [0, 86,400,000).
constexpr int timeOfDay(long long t) { return static_cast<int>(calendar::floorMod(t, MS_PER_DAY)); }

// The midnight of the day of `t`.
constexpr long long dayStartOf(long long t) { return t - timeOfDay(t); }

}  // namespace vlm::MatchingEnginePlugin

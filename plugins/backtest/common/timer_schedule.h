// Timer callbacks of a strategy: the onTimer argument read into times of day, and the
// per-day lists of timer entries the engine fires from.
#pragma once

#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/values/constant.h"
#include "plugins/backtest/common/clock_sentinels.h"

namespace vlm::BacktestPlugin {

// Seconds after midnight -> the function to run then; iterated in time order.
using TimerMap = std::map<int, FunctionDefPtr>;

struct TimerEntry {
  bool active = true;  // false once the time has passed
  int timeOfDay = 0;   // milliseconds after midnight
  FunctionDefPtr function;
};

// Day number (days since 1970.01.01) -> that day's entries in the order scheduled.
using DaySchedule = std::unordered_map<int, std::vector<TimerEntry>>;

// The timer of day-bar strategies: one callback on each listed date.
struct DayFrequencyTimer {
  bool enabled = false;
  std::unordered_set<int> dates;
  FunctionDefPtr callback;
};

// Timers at or after 20:55:00 belong to the evening session, which opens the trading
// day on the calendar day before.
constexpr int EVENING_TIMER_START_MS = 75300000;

// Reads the onTimer argument. With `dayFrequency` it is a STRING-keyed dictionary with
// "dateList" (DATE values) and "onTimeCallback" (a function), stored into `dayTimer`, and
// the result is empty; otherwise a SECOND -> function dictionary. A null argument gives
// no timers. Bad input throws IllegalArgumentException("setOnTimeCallback", ...) and
// changes nothing.
TimerMap setOnTimeCallback(const ConstantPtr& onTimer, bool dayFrequency, DayFrequencyTimer& dayTimer);

// Schedules every timer on `day`, replacing what the day had, so scheduling a day again
// adds nothing. On the first build (an empty schedule) evening timers are also put on
// the 20 days before. With `now` (milliseconds since the epoch; NO_QUOTATION_TIME for
// none) the entries of now's day earlier than now's time of day become inactive.
void scheduleTimerCallbacks(int day, DaySchedule& schedule, const TimerMap& timers, long long now);

}  // namespace vlm::BacktestPlugin

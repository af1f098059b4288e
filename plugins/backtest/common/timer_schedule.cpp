/*
 * Turns a strategy's onTimer argument into timers and lays them out as per-day lists of entries.
 * Reading checks the shape of the argument and throws on a mismatch; day-bar strategies get a date
 * set with one callback, others a map from seconds to functions. That map feeds the scheduling
 * step, which handles one day per call and marks entries already passed as inactive.
 */
#include "plugins/backtest/common/timer_schedule.h"

#include "engine/plugin_bases/matching/time_of_day.h"
#include "engine/values/containers.h"
#include "engine/values/function_def.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"

namespace vlm::BacktestPlugin {

namespace {

[[noreturn]] void refuse(const std::string& message) { throwBacktestArgumentError("setOnTimeCallback", message); }

bool isDictionaryKeyedBy(const ConstantPtr& value, int keyType) {
  return value && value->isDictionary() && static_cast<const Dictionary*>(value.get())->getKeyType() == keyType;
}

bool isFunction(const ConstantPtr& value) { return value && !value->isNull() && value->getType() == DT_FUNCTIONDEF; }

FunctionDefPtr asFunction(const ConstantPtr& value) { return FunctionDefPtr(static_cast<FunctionDef*>(value.get())); }

void readDayFrequencyTimer(const ConstantPtr& onTimer, DayFrequencyTimer& dayTimer) {
  if (!isDictionaryKeyedBy(onTimer, DT_STRING))
    refuse("Callback onTimer should be a string key type dict in day frequency.");
  DictionaryPtr dict(static_cast<Dictionary*>(onTimer.get()));
  ConstantPtr dates = lookupKey(dict, "dateList");
  DATA_FORM form = dates->getForm();
  if (dates->isNull() || (form != DF_VECTOR && form != DF_PAIR && form != DF_MATRIX) || dates->getType() != DT_DATE)
    refuse("The dateList should be a date type vector.");
  ConstantPtr callback = lookupKey(dict, "onTimeCallback");
  if (callback->getForm() != DF_SCALAR || !isFunction(callback)) refuse("The onTimeCallback should be a function.");
  // Reached after the last check, so a refused argument leaves dayTimer untouched; the set drops
  // repeated dates.
  for (INDEX i = 0, n = dates->size(); i < n; ++i) dayTimer.dates.insert(dates->getInt(i));
  dayTimer.callback = asFunction(callback);
  dayTimer.enabled = true;
}

}  // namespace

TimerMap setOnTimeCallback(const ConstantPtr& onTimer, bool dayFrequency, DayFrequencyTimer& dayTimer) {
  TimerMap timers;
  if (!onTimer || onTimer->isNull()) return timers;
  if (dayFrequency) {
    readDayFrequencyTimer(onTimer, dayTimer);
    return timers;
  }
  if (!isDictionaryKeyedBy(onTimer, DT_SECOND)) refuse("Callback onTimer should be a second key type dict.");
  ConstantPtr keys = onTimer->keys(), values = onTimer->values();
  for (INDEX i = 0, n = keys->size(); i < n; ++i) {
    ConstantPtr value = values->get(i);
    if (!isFunction(value)) refuse("Callback onTimer value should be function.");
    timers[keys->getInt(i)] = asFunction(value);
  }
  return timers;
}

void scheduleTimerCallbacks(int day, DaySchedule& schedule, const TimerMap& timers, long long now) {
  if (timers.empty()) return;
  // This test must come before schedule[day] below, which inserts the day and so ends the first
  // build.
  if (schedule.empty()) {
    for (const auto& [seconds, function] : timers) {
      int ms = seconds * 1000;
      if (ms < EVENING_TIMER_START_MS) continue;
      // A 21:00:00 timer is 75600 s, so its 75600000 ms passes the limit and it goes on day - 1 to
      // day - 20; one at 20:00:00 (72000000) does not.
      for (int before = 1; before <= 20; ++before) schedule[day - before].push_back(TimerEntry{true, ms, function});
    }
  }
  std::vector<TimerEntry>& entries = schedule[day];
  entries.clear();
  for (const auto& [seconds, function] : timers) entries.push_back(TimerEntry{true, seconds * 1000, function});
  if (now == NO_QUOTATION_TIME) return;
  const long long nowDay = MatchingEnginePlugin::dayOf(now);
  const int timeOfDay = MatchingEnginePlugin::timeOfDay(now);
  // now may fall on another day than the one scheduled, such as the evening before; find avoids
  // adding an empty list for it.
  auto found = schedule.find(static_cast<int>(nowDay));
  if (found == schedule.end()) return;
  // An entry due exactly now stays active.
  for (TimerEntry& entry : found->second)
    if (entry.timeOfDay < timeOfDay) entry.active = false;
}

}  // namespace vlm::BacktestPlugin

/*
 * Checks how a dictionary of timers becomes lists of callback entries per day. The helper timers()
 * builds the dictionary, setOnTimeCallback turns it into a TimerMap keyed by seconds (or, for day
 * bars, fills the DayFrequencyTimer passed in), and scheduleTimerCallbacks writes a day's entries
 * into a DaySchedule. entriesOf reads them back as pairs of milliseconds after midnight and an
 * active flag. A DaySchedule keeps its days between calls, so the tests that schedule twice depend
 * on what the first call left there.
 */
#include <gtest/gtest.h>

#include "plugins/backtest/common/timer_schedule.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::timer_schedule_test {

using namespace backtest_test;

constexpr long long kDayMs = 86400000;

// A SECOND -> function dictionary of timers at the given seconds after midnight.
DictionaryPtr timers(std::vector<std::pair<int, FunctionDefPtr>> entries) {
  DictionaryPtr d = Util::createDictionary(DT_SECOND, SymbolBasePtr(), DT_FUNCTIONDEF, SymbolBasePtr());
  for (const auto& [seconds, f] : entries) d->set(Util::createTemporal(DT_SECOND, seconds), f);
  return d;
}

// A day that was not scheduled and a day with an empty list both come back as an empty vector, so
// the tests also look at schedule.size() where the difference matters.
std::vector<std::pair<int, bool>> entriesOf(const DaySchedule& schedule, int day) {
  std::vector<std::pair<int, bool>> out;
  auto it = schedule.find(day);
  if (it != schedule.end())
    for (const TimerEntry& e : it->second) out.emplace_back(e.timeOfDay, e.active);
  return out;
}

TEST(BacktestTimers, DaytimeTimersAreScheduledOnTheirDayOnly) {
  FunctionDefPtr f = recorder("f", 1), g = recorder("g", 1);
  DayFrequencyTimer dayTimer;
  // The timers go in with the later one first; the entries are expected in ascending time. Keys
  // are seconds and entries milliseconds: 34200 (09:30) becomes 34200000.
  TimerMap map = setOnTimeCallback(timers({{53820, g}, {34200, f}}), false, dayTimer);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(34200).get(), f.get());
  const int D = day("2024.01.03");
  DaySchedule schedule;
  scheduleTimerCallbacks(D, schedule, map, NO_QUOTATION_TIME);
  EXPECT_EQ(schedule.size(), 1u);
  EXPECT_EQ(entriesOf(schedule, D), (std::vector<std::pair<int, bool>>{{34200000, true}, {53820000, true}}));
  // Scheduling the same day again replaces its list.
  scheduleTimerCallbacks(D, schedule, map, NO_QUOTATION_TIME);
  EXPECT_EQ(entriesOf(schedule, D).size(), 2u);

  // At 10:00 of D the 09:30 entry is past; one at exactly 10:00 stays active.
  TimerMap withTen = setOnTimeCallback(timers({{34200, f}, {36000, f}, {53820, g}}), false, dayTimer);
  DaySchedule later;
  // The market time is day number times milliseconds per day plus 36000000 (10:00). An entry turns
  // inactive only when it is strictly earlier: 34200000 is, 36000000 is not.
  scheduleTimerCallbacks(D, later, withTen, D * kDayMs + 36000000);
  EXPECT_EQ(entriesOf(later, D),
            (std::vector<std::pair<int, bool>>{{34200000, false}, {36000000, true}, {53820000, true}}));
  EXPECT_FALSE(dayTimer.enabled);
}

TEST(BacktestTimers, ADayBefore1970PassesItsEntriesByItsOwnTimeOfDay) {
  FunctionDefPtr f = recorder("f", 1);
  DayFrequencyTimer dayTimer;
  TimerMap map = setOnTimeCallback(timers({{34200, f}, {36000, f}, {53820, f}}), false, dayTimer);
  // Day numbers before 1970 are negative: 1969.12.31 is -1, so 10:00 on it is -86400000 + 36000000
  // = -50400000. A plain C++ remainder by the day length keeps that negative value, and the 09:30
  // entry would then not count as past.
  for (const char* date : {"2024.01.03", "1969.12.31", "1969.12.30"}) {
    const int D = day(date);
    DaySchedule schedule;
    // At 10:00 of D the 09:30 entry is past, the later ones are not.
    scheduleTimerCallbacks(D, schedule, map, D * kDayMs + 36000000);
    EXPECT_EQ(entriesOf(schedule, D),
              (std::vector<std::pair<int, bool>>{{34200000, false}, {36000000, true}, {53820000, true}}))
        << date;
  }
}

TEST(BacktestTimers, EveningTimersAlsoFillTheTwentyDaysBeforeOnTheFirstBuild) {
  FunctionDefPtr f = recorder("f", 1);
  DayFrequencyTimer dayTimer;
  // 20:55:00 counts as evening, 20:54:59 does not.
  TimerMap map = setOnTimeCallback(timers({{75300, f}, {75299, f}}), false, dayTimer);
  const int D = day("2024.03.01");
  DaySchedule schedule;
  scheduleTimerCallbacks(D, schedule, map, NO_QUOTATION_TIME);
  // The day itself plus the twenty before it.
  EXPECT_EQ(schedule.size(), 21u);
  for (int before = 1; before <= 20; ++before)
    EXPECT_EQ(entriesOf(schedule, D - before), (std::vector<std::pair<int, bool>>{{75300000, true}})) << before;
  EXPECT_TRUE(entriesOf(schedule, D - 21).empty());
  EXPECT_EQ(entriesOf(schedule, D).size(), 2u);
  // The next day gets only its own entries.
  scheduleTimerCallbacks(D + 1, schedule, map, NO_QUOTATION_TIME);
  EXPECT_EQ(schedule.size(), 22u);
  // A second filling of the earlier days that appended to them would show here as two entries.
  EXPECT_EQ(entriesOf(schedule, D - 1).size(), 1u);
}

TEST(BacktestTimers, DayFrequencyTimersAndRefusals) {
  FunctionDefPtr f = recorder("f", 1);
  DayFrequencyTimer dayTimer;
  TimerMap map = setOnTimeCallback(dict({{"dateList", dates({"2024.01.02", "2024.01.05"})}, {"onTimeCallback", f}}),
                                   true, dayTimer);
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(dayTimer.enabled);
  EXPECT_EQ(dayTimer.dates, (std::unordered_set<int>{day("2024.01.02"), day("2024.01.05")}));
  EXPECT_EQ(dayTimer.callback.get(), f.get());
  DaySchedule schedule;
  scheduleTimerCallbacks(day("2024.01.02"), schedule, map, NO_QUOTATION_TIME);
  // With the timers held in dayTimer the map is empty, and the schedule gets no key for the day,
  // not even one with an empty list.
  EXPECT_TRUE(schedule.empty());
  EXPECT_TRUE(setOnTimeCallback(Util::nullConstant(), false, dayTimer).empty());

  const std::string p = "[PLUGIN::BACKTEST] ";
  DictionaryPtr intKeys = Util::createDictionary(DT_INT, SymbolBasePtr(), DT_FUNCTIONDEF, SymbolBasePtr());
  intKeys->set(Util::createInt(34200), f);
  // Values of type ANY let the dictionary pass as SECOND-keyed, so the refusal comes from the
  // value that is no function.
  DictionaryPtr intValue = Util::createDictionary(DT_SECOND, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
  intValue->set(Util::createTemporal(DT_SECOND, 34200), Util::createInt(1));
  struct Case {
    const char* what;
    ConstantPtr onTimer;
    bool dayFrequency;
    std::string text;
  };
  const Case cases[] = {
      {"INT keys", intKeys, false, p + "Callback onTimer should be a second key type dict."},
      {"an integer value", intValue, false, p + "Callback onTimer value should be function."},
      {"SECOND keys for day bars", timers({{34200, f}}), true,
       p + "Callback onTimer should be a string key type dict in day frequency."},
      {"timestamps as dates", dict({{"dateList", longs(DT_TIMESTAMP, {1})}, {"onTimeCallback", f}}), true,
       p + "The dateList should be a date type vector."},
      {"no callback", dict({{"dateList", dates({"2024.01.02"})}}), true, p + "The onTimeCallback should be a function."},
  };
  for (const Case& c : cases) {
    // A new timer for each case shows that refused input leaves the output parameter as it was:
    // disabled and without dates.
    DayFrequencyTimer untouched;
    EXPECT_EQ(failure([&] { setOnTimeCallback(c.onTimer, c.dayFrequency, untouched); }), c.text) << c.what;
    EXPECT_FALSE(untouched.enabled) << c.what;
    EXPECT_TRUE(untouched.dates.empty()) << c.what;
  }
}

}  // namespace vlm::BacktestPlugin::timer_schedule_test

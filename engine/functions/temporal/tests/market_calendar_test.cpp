// The trading calendar of an exchange: weekdays less the exchange's holidays, the year
// counts the exchange published, ranges inside and around holidays, and refused input.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::market_calendar_test {

using script::test_support::ScriptTest;
class MarketCalendar : public ScriptTest {};

TEST_F(MarketCalendar, WeekdaysLessHolidays) {
  expectValues({
      {"getMarketCalendar(\"XSHG\", 2024.01.08, 2024.01.12)",
       "DATE[] [2024.01.08,2024.01.09,2024.01.10,2024.01.11,2024.01.12]"},
      // A weekend, and an end before the start: no trading days, still a DATE vector.
      {"typestr(getMarketCalendar(\"XSHG\", 2024.01.13, 2024.01.14))", "STRING DATE VECTOR"},
      {"size(getMarketCalendar(\"XSHG\", 2024.01.13, 2024.01.14))", "INT 0"},
      {"size(getMarketCalendar(\"XSHG\", 2024.01.12, 2024.01.08))", "INT 0"},
      // The Spring Festival closes Friday Feb 9 and the whole next week.
      {"getMarketCalendar(\"XSHG\", 2024.02.07, 2024.02.20)", "DATE[] [2024.02.07,2024.02.08,2024.02.19,2024.02.20]"},
      // Both ends are included; a timestamp counts by its date.
      {"getMarketCalendar(\"XSHG\", 2023.12.29T15:00:00.000, 2024.01.02)", "DATE[] [2023.12.29,2024.01.02]"},
      // A year outside the holiday table lists every weekday.
      {"size(getMarketCalendar(\"XSHG\", 2018.01.01, 2018.01.07))", "INT 5"},
  });
}

// The number of trading days of each year of the holiday table, as the exchange
// published them; a mistyped or weekend date in the table changes a count.
TEST_F(MarketCalendar, TradingDaysPerYear) {
  expectValues({
      {"size(getMarketCalendar(\"XSHG\", 2019.01.01, 2019.12.31))", "INT 244"},
      {"size(getMarketCalendar(\"XSHG\", 2020.01.01, 2020.12.31))", "INT 243"},
      {"size(getMarketCalendar(\"XSHG\", 2021.01.01, 2021.12.31))", "INT 243"},
      {"size(getMarketCalendar(\"XSHG\", 2022.01.01, 2022.12.31))", "INT 242"},
      {"size(getMarketCalendar(\"XSHG\", 2023.01.01, 2023.12.31))", "INT 242"},
      {"size(getMarketCalendar(\"XSHG\", 2024.01.01, 2024.12.31))", "INT 242"},
      {"size(getMarketCalendar(\"XSHG\", 2025.01.01, 2025.12.31))", "INT 243"},
  });
}

TEST_F(MarketCalendar, RefusedArguments) {
  expectErrors({
      {"getMarketCalendar(\"XX\", 2024.01.08, 2024.01.12)", "Unknown market XX"},
      {"getMarketCalendar(1, 2024.01.08, 2024.01.12)", "getMarketCalendar: market must be a STRING scalar."},
      {"getMarketCalendar(\"XSHG\", 00d, 2024.01.12)", "getMarketCalendar: startDate can't be null."},
      {"getMarketCalendar(\"XSHG\", 2024.01.08, 5)", "getMarketCalendar: endDate must be a DATE scalar."},
      {"getMarketCalendar(\"XSHG\", 2024.01.08)", "getMarketCalendar"},
  });
}

}  // namespace vlm::market_calendar_test

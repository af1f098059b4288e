// getMarketCalendar(market, startDate, endDate): the trading days of an exchange in
// [startDate, endDate], ascending, as a DATE vector.
//
// "XSHG" (the Shanghai Stock Exchange) trades Monday to Friday except on its published
// market holidays. The holiday table below covers the years 2019 to 2025; in other
// years every weekday counts as a trading day. Weekend make-up working days never
// open the exchange, so they are not listed.
#include <algorithm>
#include <array>
#include <iterator>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/ops/operator_imp.h"
#include "engine/types/calendar.h"
#include "engine/util/util.h"

namespace vlm::market_calendar {

using fnargs::throwArgument;

constexpr const char* NAME = "getMarketCalendar";

// Weekdays the Shanghai Stock Exchange is closed, as yyyymmdd, ascending.
constexpr int xshgHolidays[] = {
    // 2019
    20190101, 20190204, 20190205, 20190206, 20190207, 20190208, 20190405, 20190501, 20190502, 20190503, 20190607,
    20190913, 20191001, 20191002, 20191003, 20191004, 20191007,
    // 2020
    20200101, 20200124, 20200127, 20200128, 20200129, 20200130, 20200131, 20200406, 20200501, 20200504, 20200505,
    20200625, 20200626, 20201001, 20201002, 20201005, 20201006, 20201007, 20201008,
    // 2021
    20210101, 20210211, 20210212, 20210215, 20210216, 20210217, 20210405, 20210503, 20210504, 20210505, 20210614,
    20210920, 20210921, 20211001, 20211004, 20211005, 20211006, 20211007,
    // 2022
    20220103, 20220131, 20220201, 20220202, 20220203, 20220204, 20220404, 20220405, 20220502, 20220503, 20220504,
    20220603, 20220912, 20221003, 20221004, 20221005, 20221006, 20221007,
    // 2023
    20230102, 20230123, 20230124, 20230125, 20230126, 20230127, 20230405, 20230501, 20230502, 20230503, 20230622,
    20230623, 20230929, 20231002, 20231003, 20231004, 20231005, 20231006,
    // 2024
    20240101, 20240209, 20240212, 20240213, 20240214, 20240215, 20240216, 20240404, 20240405, 20240501, 20240502,
    20240503, 20240610, 20240916, 20240917, 20241001, 20241002, 20241003, 20241004, 20241007,
    // 2025
    20250101, 20250128, 20250129, 20250130, 20250131, 20250203, 20250204, 20250404, 20250501, 20250502, 20250505,
    20250602, 20251001, 20251002, 20251003, 20251006, 20251007, 20251008,
};

// The holidays as day counts (days since 1970.01.01), ascending.
constexpr size_t HOLIDAY_COUNT = std::size(xshgHolidays);

const std::array<int, HOLIDAY_COUNT>& xshgHolidayDays() {
  static const std::array<int, HOLIDAY_COUNT> days = [] {
    std::array<int, HOLIDAY_COUNT> out{};
    for (size_t i = 0; i < HOLIDAY_COUNT; ++i) {
      int ymd = xshgHolidays[i];
      out[i] = static_cast<int>(calendar::daysFromCivil(ymd / 10000, ymd / 100 % 100, ymd % 100));
    }
    return out;
  }();
  return days;
}

// Monday 0 ... Sunday 6 (1970.01.01 was a Thursday).
int weekdayOf(long long day) { return static_cast<int>(calendar::floorMod(day + 3, 7)); }

// A date argument: a temporal scalar with a date, not null.
int dateArgument(const ConstantPtr& value, const char* parameter) {
  int type = value ? value->getType() : DT_VOID;
  bool hasDate = type == DT_DATE || type == DT_DATETIME || type == DT_TIMESTAMP || type == DT_NANOTIMESTAMP ||
                 type == DT_DATEHOUR;
  if (!value->isScalar() || !hasDate)
    throwArgument(NAME, std::string(NAME) + ": " + parameter + " must be a DATE scalar.");
  if (value->isNull()) throwArgument(NAME, std::string(NAME) + ": " + parameter + " can't be null.");
  ConstantPtr date = type == DT_DATE ? value : OperatorImp::date(nullptr, value, Util::voidConstant());
  return date->getInt();
}

ConstantPtr getMarketCalendar(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& market = a[0];
  if (!market->isScalar() || (market->getType() != DT_STRING && market->getType() != DT_SYMBOL))
    throwArgument(NAME, std::string(NAME) + ": market must be a STRING scalar.");
  const std::string code = market->getString();
  if (code != "XSHG") throwArgument(NAME, "Unknown market " + code);
  const long long start = dateArgument(a[1], "startDate");
  const long long end = dateArgument(a[2], "endDate");
  VectorPtr days = Util::createVector(DT_DATE, 0, 0);
  if (start > end) return days;
  const auto& holidays = xshgHolidayDays();
  auto holiday = std::lower_bound(holidays.begin(), holidays.end(), static_cast<int>(start));
  std::vector<int> buffer;
  buffer.reserve(static_cast<size_t>(std::min<long long>(end - start + 1, 1 << 16)));
  for (long long day = start; day <= end; ++day) {
    if (weekdayOf(day) >= 5) continue;
    while (holiday != holidays.end() && *holiday < day) ++holiday;
    if (holiday != holidays.end() && *holiday == day) continue;
    buffer.push_back(static_cast<int>(day));
  }
  if (!buffer.empty()) days->appendInt(buffer.data(), static_cast<INDEX>(buffer.size()));
  return days;
}

const FunctionRegistrar registrars[] = {
    {NAME, getMarketCalendar, 3, 3, {"market", "startDate", "endDate"}},
};

}  // namespace vlm::market_calendar

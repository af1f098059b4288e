// Builtin calendar offsets over the date of temporal values: the first and last days
// (and business days, Monday to Friday) of quarters and years that start in a given
// month, weeks anchored on a weekday, half months, the n-th weekday of a month, ISO
// week numbers, period-boundary tests and 52-53-week fiscal years.
//
// Each function maps the period that contains X's date to one of its dates, so that
// every date of a period gets the same label (group by quarterBegin(date) groups by
// quarter); a value's time of day is ignored. Results are DATE (BOOL for the tests,
// INT for week numbers) in the shape of X; null stays null.
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/types/calendar.h"

namespace vlm::calendar_offset_functions {

using namespace fnargs;
using calendar::floorDiv;
using calendar::floorMod;

// ---- calendar arithmetic on day counts (days since 1970.01.01, a Thursday) ----------------

int weekdayOf(long long day) { return static_cast<int>(floorMod(day + 3, 7)); }  // Monday 0 ... Sunday 6

struct Ymd {
  long long year;
  int month, day;
};

Ymd ymdOf(long long day) {
  Ymd d;
  calendar::civilFromDays(day, d.year, d.month, d.day);
  return d;
}

// Months since year 0 (year * 12 + month - 1) and back.
long long monthIndex(long long year, int month) { return year * 12 + month - 1; }
long long firstDayOfMonthIndex(long long m) { return calendar::daysFromCivil(floorDiv(m, 12), static_cast<int>(floorMod(m, 12)) + 1, 1); }
long long lastDayOfMonthIndex(long long m) { return firstDayOfMonthIndex(m + 1) - 1; }

long long firstBusinessDayFrom(long long day) {
  while (weekdayOf(day) >= 5) ++day;
  return day;
}
long long lastBusinessDayUpTo(long long day) {
  while (weekdayOf(day) >= 5) --day;
  return day;
}

// The month index that starts the period of `length` months holding `day`, periods
// starting in `startingMonth` (1..12) and every `length` months from it.
long long periodStartMonth(long long day, int startingMonth, int length) {
  Ymd d = ymdOf(day);
  long long offset = startingMonth - 1;
  return floorDiv(monthIndex(d.year, d.month) - offset, length) * length + offset;
}

// The latest day on or before `day` that is `weekday`.
long long weekdayOnOrBefore(long long day, int weekday) { return day - floorMod(weekdayOf(day) - weekday, 7); }
long long weekdayOnOrAfter(long long day, int weekday) { return day + floorMod(weekday - weekdayOf(day), 7); }

// ---- mapping X's dates -----------------------------------------------------------------------

// X's dates as DATE day counts; X must be temporal and carry a date.
ConstantPtr datesOf(const char* name, const ConstantPtr& x) {
  if (!x || !(x->isScalar() || x->isArray()))
    throwArgument(name, std::string(name) + " expects a temporal scalar, vector or matrix.");
  int type = x->getType();
  bool hasDate = type == DT_DATE || type == DT_MONTH || type == DT_DATETIME || type == DT_TIMESTAMP ||
                 type == DT_NANOTIMESTAMP || type == DT_DATEHOUR;
  if (!hasDate) throwArgument(name, std::string(name) + " does not support an argument of type " + getDataTypeName(type) + ".");
  return type == DT_DATE ? x : OperatorImp::date(nullptr, x, Util::voidConstant());
}

// f(day) for every date of X, as `resultType` (R its storage); null stays null.
template <class R, class F>
ConstantPtr mapDates(const char* name, const ConstantPtr& x, int resultType, F f) {
  ConstantPtr dates = datesOf(name, x);
  TypedArray<int> in(dates);
  return transformColumns<R>(x, in, resultType, [&](const int* src, INDEX n, R* dst) {
    for (INDEX i = 0; i < n; ++i) {
      if (src[i] == INT_NULL) dst[i] = nullValueOf<R>();
      else dst[i] = static_cast<R>(f(static_cast<long long>(src[i])));
    }
  });
}

// A DATE result that must fit the DATE range.
template <class F>
ConstantPtr mapToDates(const char* name, const ConstantPtr& x, F f) {
  return mapDates<int>(name, x, DT_DATE, [&](long long day) {
    long long out = f(day);
    return out > INT_MAX || out <= INT_MIN ? INT_NULL : static_cast<int>(out);
  });
}

// An optional integer parameter in [low, high].
int rangedParam(const char* name, const char* param, const std::vector<ConstantPtr>& a, size_t index, int fallback, int low, int high) {
  ConstantPtr arg = optionalArg(a, index);
  if (!arg) return fallback;
  long long v = integerParam(name, param, arg);
  if (v < low || v > high)
    throwArgument(name, std::string(name) + ": " + param + " must be between " + std::to_string(low) + " and " + std::to_string(high) + ".");
  return static_cast<int>(v);
}

bool flagParam(const char* name, const char* param, const std::vector<ConstantPtr>& a, size_t index, bool fallback) {
  ConstantPtr arg = optionalArg(a, index);
  return arg ? boolParam(name, param, arg) : fallback;
}

// ---- quarters and years ----------------------------------------------------------------------

// quarterBegin / yearBegin (X, [startingMonth=1]), businessQuarterBegin /
// businessYearBegin: the first (business) day of the period holding X, periods
// starting in startingMonth. quarterEnd / yearEnd (X, [endingMonth=12]) and the
// business forms: the last (business) day of the period, periods ending in endingMonth.
template <int Months, bool End, bool Business>
ConstantPtr periodBoundaryFn(Heap*, std::vector<ConstantPtr>& a) {
  static const std::string name = std::string(Business ? "business" : "") +
                                  (Business ? (Months == 3 ? "Quarter" : "Year") : (Months == 3 ? "quarter" : "year")) +
                                  (End ? "End" : "Begin");
  int month = rangedParam(name.c_str(), End ? "endingMonth" : "startingMonth", a, 1, End ? 12 : 1, 1, 12);
  int startingMonth = End ? month % 12 + 1 : month;
  return mapToDates(name.c_str(), a[0], [=](long long day) {
    long long start = periodStartMonth(day, startingMonth, Months);
    if (End) {
      long long last = lastDayOfMonthIndex(start + Months - 1);
      return Business ? lastBusinessDayUpTo(last) : last;
    }
    long long first = firstDayOfMonthIndex(start);
    return Business ? firstBusinessDayFrom(first) : first;
  });
}

// businessMonthBegin(X) / businessMonthEnd(X): the first / last business day of X's month.
template <bool End>
ConstantPtr businessMonthFn(Heap*, std::vector<ConstantPtr>& a) {
  return mapToDates(End ? "businessMonthEnd" : "businessMonthBegin", a[0], [](long long day) {
    Ymd d = ymdOf(day);
    long long m = monthIndex(d.year, d.month);
    return End ? lastBusinessDayUpTo(lastDayOfMonthIndex(m)) : firstBusinessDayFrom(firstDayOfMonthIndex(m));
  });
}

// businessDay(X): X's date on Monday to Friday, the Friday before on a weekend.
ConstantPtr businessDayFn(Heap*, std::vector<ConstantPtr>& a) {
  return mapToDates("businessDay", a[0], [](long long day) { return lastBusinessDayUpTo(day); });
}

// ---- weeks ------------------------------------------------------------------------------------

// weekBegin(X, [weekday=0], [includeCurrent=true]): the latest `weekday` (Monday 0 ...
// Sunday 6) on or before X (before X when includeCurrent is false).
ConstantPtr weekBeginFn(Heap*, std::vector<ConstantPtr>& a) {
  int weekday = rangedParam("weekBegin", "weekday", a, 1, 0, 0, 6);
  bool includeCurrent = flagParam("weekBegin", "includeCurrent", a, 2, true);
  return mapToDates("weekBegin", a[0], [=](long long day) { return weekdayOnOrBefore(includeCurrent ? day : day - 1, weekday); });
}

// weekEnd(X, [weekday=6], [includeCurrent=true]): the first `weekday` on or after X
// (after X when includeCurrent is false).
ConstantPtr weekEndFn(Heap*, std::vector<ConstantPtr>& a) {
  int weekday = rangedParam("weekEnd", "weekday", a, 1, 6, 0, 6);
  bool includeCurrent = flagParam("weekEnd", "includeCurrent", a, 2, true);
  return mapToDates("weekEnd", a[0], [=](long long day) { return weekdayOnOrAfter(includeCurrent ? day : day + 1, weekday); });
}

// The `week`-th (0-based) `weekday` of month m, or its last `weekday` (week < 0).
long long weekdayOfMonth(long long m, int week, int weekday) {
  if (week < 0) return weekdayOnOrBefore(lastDayOfMonthIndex(m), weekday);
  return weekdayOnOrAfter(firstDayOfMonthIndex(m), weekday) + 7LL * week;
}

// The latest anchor (a weekday of a month) on or before `day`.
long long latestMonthAnchor(long long day, int week, int weekday) {
  Ymd d = ymdOf(day);
  long long m = monthIndex(d.year, d.month);
  long long anchor = weekdayOfMonth(m, week, weekday);
  return anchor <= day ? anchor : weekdayOfMonth(m - 1, week, weekday);
}

// weekOfMonth(X, [week=0], [weekday=0]): the latest date on or before X that is the
// week-th (0 to 3) `weekday` of its month, e.g. week 2, weekday 4 for third Fridays.
ConstantPtr weekOfMonthFn(Heap*, std::vector<ConstantPtr>& a) {
  int week = rangedParam("weekOfMonth", "week", a, 1, 0, 0, 3);
  int weekday = rangedParam("weekOfMonth", "weekday", a, 2, 0, 0, 6);
  return mapToDates("weekOfMonth", a[0], [=](long long day) { return latestMonthAnchor(day, week, weekday); });
}

// lastWeekOfMonth(X, [weekday=4]): the latest date on or before X that is the last
// `weekday` of its month (by default the last Friday).
ConstantPtr lastWeekOfMonthFn(Heap*, std::vector<ConstantPtr>& a) {
  int weekday = rangedParam("lastWeekOfMonth", "weekday", a, 1, 4, 0, 6);
  return mapToDates("lastWeekOfMonth", a[0], [=](long long day) { return latestMonthAnchor(day, -1, weekday); });
}

// weekOfYear(X): the ISO 8601 week number (1 to 53): weeks start on Monday, and week
// 1 is the week holding the year's first Thursday.
ConstantPtr weekOfYearFn(Heap*, std::vector<ConstantPtr>& a) {
  return mapDates<int>("weekOfYear", a[0], DT_INT, [](long long day) {
    long long thursday = day - weekdayOf(day) + 3;
    long long jan1 = calendar::daysFromCivil(ymdOf(thursday).year, 1, 1);
    return static_cast<int>((thursday - jan1) / 7 + 1);
  });
}

// ---- half months ------------------------------------------------------------------------------

// semiMonthBegin(X, [dayOfMonth=15]): the 1st of X's month, or its `dayOfMonth` from
// that day on. semiMonthEnd(X, [dayOfMonth=15]): the month's `dayOfMonth` up to that
// day, its last day after it.
template <bool End>
ConstantPtr semiMonthFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = End ? "semiMonthEnd" : "semiMonthBegin";
  int split = rangedParam(name, "dayOfMonth", a, 1, 15, 2, 27);
  return mapToDates(name, a[0], [=](long long day) {
    Ymd d = ymdOf(day);
    long long first = calendar::daysFromCivil(d.year, d.month, 1);
    if (End) return d.day <= split ? first + split - 1 : lastDayOfMonthIndex(monthIndex(d.year, d.month));
    return d.day < split ? first : first + split - 1;
  });
}

// ---- period tests -----------------------------------------------------------------------------

// isMonthStart / isMonthEnd / isQuarterStart / isQuarterEnd / isYearStart /
// isYearEnd(X): whether X's date is the first / last day of its calendar period.
template <int Months, bool End>
ConstantPtr isBoundaryFn(Heap*, std::vector<ConstantPtr>& a) {
  static const char* names[2][3] = {{"isMonthStart", "isQuarterStart", "isYearStart"}, {"isMonthEnd", "isQuarterEnd", "isYearEnd"}};
  const char* name = names[End][Months == 1 ? 0 : Months == 3 ? 1 : 2];
  return mapDates<char>(name, a[0], DT_BOOL, [](long long day) -> char {
    long long start = periodStartMonth(day, 1, Months);
    return End ? day == lastDayOfMonthIndex(start + Months - 1) : day == firstDayOfMonthIndex(start);
  });
}

// ---- 52-53-week fiscal years ----------------------------------------------------------------

// The last day of the fiscal year that ends in `year`: the last `weekday` of month
// `endMonth`, or (nearest) the `weekday` nearest that month's last day.
long long fiscalYearEnd(long long year, int weekday, int endMonth, bool nearest) {
  long long monthEnd = lastDayOfMonthIndex(monthIndex(year, endMonth));
  long long before = weekdayOnOrBefore(monthEnd, weekday);
  if (!nearest) return before;
  long long after = weekdayOnOrAfter(monthEnd, weekday);
  return monthEnd - before <= after - monthEnd ? before : after;
}

// The fiscal year holding `day`: (previous end, end].
void fiscalYearOf(long long day, int weekday, int endMonth, bool nearest, long long& previousEnd, long long& end) {
  long long year = ymdOf(day).year - 1;
  end = fiscalYearEnd(year, weekday, endMonth, nearest);
  while (end < day) end = fiscalYearEnd(++year, weekday, endMonth, nearest);
  previousEnd = fiscalYearEnd(year - 1, weekday, endMonth, nearest);
}

struct FiscalParams {
  int weekday, endMonth;
  bool nearest;
};

FiscalParams fiscalParams(const char* name, const std::vector<ConstantPtr>& a, size_t nearestIndex) {
  FiscalParams p;
  p.weekday = rangedParam(name, "weekday", a, 1, 0, 0, 6);
  p.endMonth = rangedParam(name, "startingMonth", a, 2, 1, 1, 12);
  p.nearest = flagParam(name, "nearest", a, nearestIndex, true);
  return p;
}

// fy5253(X, [weekday=0], [startingMonth=1], [nearest=true]): the last day of the
// 52-53-week fiscal year holding X. Such a year ends on the last `weekday` of the month
// `startingMonth` (nearest=false), or on the `weekday` nearest that month's last day.
ConstantPtr fy5253Fn(Heap*, std::vector<ConstantPtr>& a) {
  FiscalParams p = fiscalParams("fy5253", a, 3);
  return mapToDates("fy5253", a[0], [=](long long day) {
    long long previous, end;
    fiscalYearOf(day, p.weekday, p.endMonth, p.nearest, previous, end);
    return end;
  });
}

// fy5253Quarter(X, [weekday=0], [startingMonth=1], [qtrWithExtraWeek=1], [nearest=true]):
// the last day of the fiscal quarter holding X: quarters of 13 weeks from the fiscal
// year's start, quarter qtrWithExtraWeek taking the 14th week of a 53-week year.
ConstantPtr fy5253QuarterFn(Heap*, std::vector<ConstantPtr>& a) {
  FiscalParams p = fiscalParams("fy5253Quarter", a, 4);
  int extraQuarter = rangedParam("fy5253Quarter", "qtrWithExtraWeek", a, 3, 1, 1, 4);
  return mapToDates("fy5253Quarter", a[0], [=](long long day) {
    long long previous, end;
    fiscalYearOf(day, p.weekday, p.endMonth, p.nearest, previous, end);
    bool longYear = (end - previous) / 7 == 53;
    long long quarterEnd = previous;
    for (int q = 1; q <= 4; ++q) {
      quarterEnd += 7LL * (13 + (longYear && q == extraQuarter ? 1 : 0));
      if (quarterEnd >= day) return quarterEnd;
    }
    return end;
  });
}

const FunctionRegistrar registrars[] = {
    {"businessDay", businessDayFn, 1, 1, {"X"}},
    {"businessMonthBegin", businessMonthFn<false>, 1, 1, {"X"}},
    {"businessMonthEnd", businessMonthFn<true>, 1, 1, {"X"}},
    {"businessQuarterBegin", periodBoundaryFn<3, false, true>, 1, 2, {"X", "startingMonth"}},
    {"businessQuarterEnd", periodBoundaryFn<3, true, true>, 1, 2, {"X", "endingMonth"}},
    {"businessYearBegin", periodBoundaryFn<12, false, true>, 1, 2, {"X", "startingMonth"}},
    {"businessYearEnd", periodBoundaryFn<12, true, true>, 1, 2, {"X", "endingMonth"}},
    {"fy5253", fy5253Fn, 1, 4, {"X", "weekday", "startingMonth", "nearest"}},
    {"fy5253Quarter", fy5253QuarterFn, 1, 5, {"X", "weekday", "startingMonth", "qtrWithExtraWeek", "nearest"}},
    {"isMonthEnd", isBoundaryFn<1, true>, 1, 1, {"X"}},
    {"isMonthStart", isBoundaryFn<1, false>, 1, 1, {"X"}},
    {"isQuarterEnd", isBoundaryFn<3, true>, 1, 1, {"X"}},
    {"isQuarterStart", isBoundaryFn<3, false>, 1, 1, {"X"}},
    {"isYearEnd", isBoundaryFn<12, true>, 1, 1, {"X"}},
    {"isYearStart", isBoundaryFn<12, false>, 1, 1, {"X"}},
    {"lastWeekOfMonth", lastWeekOfMonthFn, 1, 2, {"X", "weekday"}},
    {"quarterBegin", periodBoundaryFn<3, false, false>, 1, 2, {"X", "startingMonth"}},
    {"quarterEnd", periodBoundaryFn<3, true, false>, 1, 2, {"X", "endingMonth"}},
    {"semiMonthBegin", semiMonthFn<false>, 1, 2, {"X", "dayOfMonth"}},
    {"semiMonthEnd", semiMonthFn<true>, 1, 2, {"X", "dayOfMonth"}},
    {"weekBegin", weekBeginFn, 1, 3, {"X", "weekday", "includeCurrent"}},
    {"weekEnd", weekEndFn, 1, 3, {"X", "weekday", "includeCurrent"}},
    {"weekOfMonth", weekOfMonthFn, 1, 3, {"X", "week", "weekday"}},
    {"weekOfYear", weekOfYearFn, 1, 1, {"X"}},
    {"yearBegin", periodBoundaryFn<12, false, false>, 1, 2, {"X", "startingMonth"}},
    {"yearEnd", periodBoundaryFn<12, true, false>, 1, 2, {"X", "endingMonth"}},
};

}  // namespace vlm::calendar_offset_functions

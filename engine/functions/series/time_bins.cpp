/*
 * Maps label values to the bins of a resampling rule. The constructor checks the rule against the
 * label type and settles on one of two modes: a fixed step in the label's own unit, or a number of
 * calendar months, whose lengths in days vary. Both modes count bins from an origin, so floor and
 * shift do the same arithmetic on label units or on month numbers. In the month mode, labels finer
 * than a month are converted to month numbers and back.
 */
#include "engine/functions/series/time_bins.h"

#include "engine/functions/support/function_args.h"
#include "engine/ops/elem_type.h"
#include "engine/ops/operator_imp.h"
#include "engine/types/calendar.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"

namespace vlm::series {

using fnargs::throwArgument;
using ops::TemporalFamily;
using ops::temporalFamily;
using ops::temporalUnitNanos;

namespace {

constexpr long long kNanosPerDay = 86400LL * 1000000000LL;

// Numbers the months in one run, so that steps cross years by plain addition: any day of February
// 2024 gives 2024 * 12 + 1 = 24289.
long long monthIndexOfDay(long long day) {
  long long year;
  int month, dayOfMonth;
  calendar::civilFromDays(day, year, month, dayOfMonth);
  return year * 12 + (month - 1);
}

// The first day of a month number; floorDiv and floorMod keep the month within 1 to 12 for
// negative numbers too.
long long dayOfMonthIndex(long long monthIndex) {
  return calendar::daysFromCivil(calendar::floorDiv(monthIndex, 12), static_cast<int>(calendar::floorMod(monthIndex, 12)) + 1, 1);
}

}  // namespace

TimeBins::TimeBins(const std::string& function, const ConstantPtr& rule, int labelType, long long firstLabel,
                   const std::string& origin) {
  if (origin != "start_day" && origin != "start" && origin != "epoch")
    throwArgument(function, function + ": origin must be \"start_day\", \"start\" or \"epoch\".");
  TemporalFamily family = temporalFamily(labelType);
  if (rule->getType() == DT_DURATION && rule->isScalar()) {
    const auto& d = static_cast<const Duration&>(*rule);
    if (d.isNull() || d.getCount() <= 0) throwArgument(function, function + ": rule must be a positive duration.");
    if (d.getUnit() == text::DU_MONTH || d.getUnit() == text::DU_Y) {
      calendar_ = true;
      months_ = d.getCount() * (d.getUnit() == text::DU_Y ? 12LL : 1LL);
      if (family == TemporalFamily::MONTH) {
        origin_ = origin == "epoch" ? 0 : firstLabel;
      } else if (family == TemporalFamily::POINT) {
        // Set only for labels that hold days or finer units. MONTH labels are month numbers
        // already, and floor and shift tell the two kinds apart by this field.
        unitsPerDay_ = kNanosPerDay / temporalUnitNanos(labelType);
        origin_ = origin == "epoch" ? monthIndexOfDay(0) : monthIndexOfDay(calendar::floorDiv(firstLabel, unitsPerDay_));
      } else {
        throwArgument(function, function + ": a rule of months or years needs labels that are dates or points in time.");
      }
      return;
    }
    if (family != TemporalFamily::POINT && family != TemporalFamily::TIME_OF_DAY)
      throwArgument(function, function + ": a duration rule needs temporal labels with a clock or a date (MONTH labels "
                                         "take months and years).");
    if (d.getUnit() == text::DU_B) throwArgument(function, function + ": business-day rules need a trading calendar.");
    // Adding the rule to a zero label converts it to the label's unit: 5 minutes on SECOND labels
    // gives 300.
    step_ = OperatorImp::add(Util::createTemporal(labelType, 0), rule)->getLong();  // checks the unit
  } else if (rule->isScalar() && rule->getCategory() == INTEGRAL && !rule->isNull()) {
    if (labelType != DT_INT && labelType != DT_LONG && labelType != DT_SHORT && labelType != DT_CHAR)
      throwArgument(function, function + ": an integer rule needs integer labels; temporal labels take a duration such as 5m.");
    step_ = rule->getLong();
  } else {
    throwArgument(function, function + ": rule must be a duration such as 5m or 1M, or a positive integer.");
  }
  if (step_ <= 0) throwArgument(function, function + ": rule must be positive.");
  if (origin == "start") {
    origin_ = firstLabel;
  } else if (origin == "start_day" && family == TemporalFamily::POINT) {
    long long perDay = kNanosPerDay / temporalUnitNanos(labelType);
    origin_ = calendar::floorDiv(firstLabel, perDay) * perDay;
  }
}

long long TimeBins::floor(long long v) const {
  if (!calendar_) return origin_ + calendar::floorDiv(v - origin_, step_) * step_;
  long long month = unitsPerDay_ ? monthIndexOfDay(calendar::floorDiv(v, unitsPerDay_)) : v;
  // floorDiv also rounds down before the origin: with origin 24289 and 3-month bins, January 2024
  // (24288) is bin -1, which starts at 24286, November 2023.
  long long bin = origin_ + calendar::floorDiv(month - origin_, months_) * months_;
  return unitsPerDay_ ? dayOfMonthIndex(bin) * unitsPerDay_ : bin;
}

long long TimeBins::shift(long long start, long long steps) const {
  if (!calendar_) return start + steps * step_;
  long long month = unitsPerDay_ ? monthIndexOfDay(calendar::floorDiv(start, unitsPerDay_)) : start;
  // `start` should be a bin's start: a day inside a month would come out as the first day of the
  // target month.
  month += steps * months_;
  return unitsPerDay_ ? dayOfMonthIndex(month) * unitsPerDay_ : month;
}

}  // namespace vlm::series

// Bins of a label axis by a rule: a DURATION of a fixed unit (a whole number of the
// labels' unit), a DURATION of months or years (calendar months; the bins start on the
// first of a month), or a positive integer for integer labels. Bins are [start, next)
// from an origin; resample and asFreq lay their grids with them.
#pragma once

#include <string>

#include "engine/values/constant.h"

namespace vlm::series {

class TimeBins {
 public:
  // `origin`: "start_day" (midnight of the first label's day; 0 for times of day and
  // integers), "start" (the first label) or "epoch" (0).
  TimeBins(const std::string& function, const ConstantPtr& rule, int labelType, long long firstLabel,
           const std::string& origin);

  // The start of the bin [start, next) that holds `v`.
  long long floor(long long v) const;
  // The start of the bin after (steps 1) or before (steps -1) the bin starting at `start`.
  long long shift(long long start, long long steps) const;

 private:
  bool calendar_ = false;
  long long step_ = 1;      // fixed rules: the bin width in the labels' unit
  long long months_ = 1;    // calendar rules: the bin width in months
  long long unitsPerDay_ = 0;  // calendar rules on points in time; 0 for MONTH labels
  long long origin_ = 0;    // fixed: a bin start; calendar: the first bin's month index
};

}  // namespace vlm::series

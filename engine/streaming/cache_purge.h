// The in-memory cache policy of a stream table: by size (keep the last cacheSize rows)
// or by time (every purge interval, drop the rows whose time column lies more than the
// retention time before the newest row's). The policy only says how many rows it would
// drop; the table drops fewer when readers still need them.
#pragma once

#include <string>

#include "engine/values/constant.h"
#include "engine/values/segmented_column.h"

namespace vlm::streaming {

// The options as the engine functions take them. A size above 0 wins; otherwise the
// time column, interval and retention (DURATION values) must all be given.
struct CachePurgeOptions {
  long long cacheSize = 0;
  std::string timeColumn;
  ConstantPtr interval;   // DURATION, or empty
  ConstantPtr retention;  // DURATION, or empty
  // Neither a size nor any part of the time triple.
  bool none() const;
};

class CachePurge {
 public:
  // Checks and takes the options; `timeColumn` is the index of the named column
  // (-1 when absent) and `timeType` its type. Throws RuntimeException ("Cache purge
  // needs a size, or a time column with an interval and a retention time." for an
  // incomplete set).
  void configure(const CachePurgeOptions& options, int timeColumn, int timeType);
  bool enabled() const noexcept { return cacheSize_ > 0 || timeColumn_ >= 0; }

  // How many of the `rows` rows in memory the policy drops now. `time` is the time
  // column (used by the time policy, at most once per interval).
  INDEX rowsToDrop(INDEX rows, const SegmentedColumn* time, long long nowNanos);

  long long cacheSize() const noexcept { return cacheSize_; }
  int timeColumn() const noexcept { return timeColumn_; }
  // The durations as given (a null DURATION when the time policy is off).
  ConstantPtr interval() const;
  ConstantPtr retention() const;

 private:
  long long cacheSize_ = 0;
  int timeColumn_ = -1;
  int timeType_ = 0;
  ConstantPtr interval_;
  ConstantPtr retention_;
  long long intervalNanos_ = 0;
  long long retentionNanos_ = 0;
  long long lastPurgeNanos_ = 0;
};

// Nanoseconds since the epoch (or since midnight for the time-of-day types) of a value
// of a temporal type; throws RuntimeException for other types.
long long temporalNanos(int type, long long value);

}  // namespace vlm::streaming

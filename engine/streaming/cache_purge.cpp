/*
 * Decides how many of the oldest in-memory rows a stream table may let go, by row count or by age.
 * configure checks the options and turns the durations into nanoseconds; rowsToDrop then compares
 * in that one unit, whatever the type of the time column. The only state that moves between calls
 * is the time of the last age check, which spaces the checks out. Nothing here locks or removes
 * rows: the caller passes in the clock and acts on the count.
 */
#include "engine/streaming/cache_purge.h"

#include <climits>

#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming {

namespace cache_purge_detail {

// Absent can mean an empty pointer, a void value or a typed null, so the null DURATION that
// interval() and retention() answer with counts as not given.
bool given(const ConstantPtr& v) { return v && v->getType() != DT_VOID && !v->isNull(); }

// A DURATION of a fixed length in nanoseconds.
long long durationNanos(const ConstantPtr& value, const char* what) {
  // This test has to come first, as the static_cast below checks nothing itself.
  if (!value->isScalar() || value->getType() != DT_DURATION)
    throw RuntimeException(std::string("The cache ") + what + " must be a DURATION.");
  const auto& d = static_cast<const Duration&>(*value);
  // Indexed by the duration's unit code, so the entries must keep the order of the codes from
  // DU_NS to DU_W. Five minutes gives 5 * 60000000000 = 300000000000.
  static const long long unitNanos[] = {1LL, 1000LL, 1000000LL, 1000000000LL, 60000000000LL, 3600000000000LL,
                                        86400000000000LL, 604800000000000LL};
  int unit = d.getUnit();
  if (unit < text::DU_NS || unit > text::DU_W)
    throw RuntimeException(std::string("The cache ") + what + " must be a fixed length of time (ns to w).");
  long long count = d.getCount();
  if (count <= 0) throw RuntimeException(std::string("The cache ") + what + " must be positive.");
  // A span longer than the nanoseconds a long holds (about 292 years) is longer than
  // any that times can span: it keeps every row.
  long long nanos;
  // As a purge interval this value means that the time policy practically never runs.
  if (__builtin_mul_overflow(count, unitNanos[unit], &nanos)) return LLONG_MAX;
  return nanos;
}

}  // namespace cache_purge_detail

using namespace cache_purge_detail;

// One part of the triple alone, say a time column without durations, is not none; configure is
// what refuses such a set.
bool CachePurgeOptions::none() const {
  return cacheSize <= 0 && timeColumn.empty() && !given(interval) && !given(retention);
}

long long temporalNanos(int type, long long v) {
  switch (type) {
    case DT_DATE: return v * 86400000000000LL;
    case DT_MONTH: throw RuntimeException("A MONTH column can't be the cache purge time column.");
    case DT_TIME: return v * 1000000LL;
    case DT_MINUTE: return v * 60000000000LL;
    case DT_SECOND: return v * 1000000000LL;
    case DT_DATETIME: return v * 1000000000LL;
    case DT_TIMESTAMP: return v * 1000000LL;
    case DT_NANOTIME:
    case DT_NANOTIMESTAMP: return v;
    case DT_DATEHOUR: return v * 3600000000000LL;
    default: throw RuntimeException("The cache purge time column must be temporal, not " + getDataTypeName(type) + ".");
  }
}

// Every check of the time policy comes before the reset of *this, so a refused set of options
// leaves the earlier policy in force. With a size above 0 the time options are not even looked at.
void CachePurge::configure(const CachePurgeOptions& options, int timeColumn, int timeType) {
  if (options.cacheSize > 0) {
    *this = CachePurge();
    cacheSize_ = options.cacheSize;
    return;
  }
  if (options.cacheSize < 0) throw RuntimeException("The cache size must not be negative.");
  if (options.timeColumn.empty() || !given(options.interval) || !given(options.retention))
    throw RuntimeException("Cache purge needs a size, or a time column with an interval and a retention time.");
  if (timeColumn < 0) throw RuntimeException("Column '" + options.timeColumn + "' does not exist.");
  temporalNanos(timeType, 0);  // refuses columns that are not temporal
  long long interval = durationNanos(options.interval, "purge interval");
  long long retention = durationNanos(options.retention, "retention time");
  *this = CachePurge();
  // The reset above also put lastPurgeNanos_ back to 0, so a new policy doesn't wait out the
  // interval of the old one.
  timeColumn_ = timeColumn;
  timeType_ = timeType;
  interval_ = options.interval->getValue();
  retention_ = options.retention->getValue();
  intervalNanos_ = interval;
  retentionNanos_ = retention;
}

INDEX CachePurge::rowsToDrop(INDEX rows, const SegmentedColumn* time, long long nowNanos) {
  // With a cache size of 1000, 1500 rows give 500 to drop and 800 rows give 0.
  if (cacheSize_ > 0) return rows > cacheSize_ ? rows - cacheSize_ : 0;
  if (timeColumn_ < 0 || !time || rows == 0) return 0;
  if (nowNanos - lastPurgeNanos_ < intervalNanos_) return 0;
  // Noted before the rows are looked at, so a check that finds nothing to drop uses up the
  // interval too.
  lastPurgeNanos_ = nowNanos;
  long long newest = time->getLong(rows - 1);
  // For the two nanosecond types INT_NULL is an ordinary count, so only LONG_NULL is a null there.
  // Without a newest time there is no cutoff to work out.
  if (newest == LONG_NULL || (timeType_ != DT_NANOTIME && timeType_ != DT_NANOTIMESTAMP && newest == INT_NULL))
    return 0;
  long long cutoff;
  // No time lies before a cutoff below the earliest a long holds: nothing is dropped.
  if (__builtin_sub_overflow(temporalNanos(timeType_, newest), retentionNanos_, &cutoff)) return 0;
  // For a SECOND column with a newest value of 1000 and a retention of 60 s, the cutoff is 940 s:
  // a leading 939 is dropped, and 940 ends the scan. The bound rows - 1 keeps the newest row in
  // any case.
  INDEX drop = 0;
  // Rows arrive in time order: the old ones are a prefix (a null time counts as old).
  while (drop < rows - 1) {
    long long v = time->getLong(drop);
    bool isNull = v == LONG_NULL || (timeType_ != DT_NANOTIME && timeType_ != DT_NANOTIMESTAMP && v == INT_NULL);
    if (!isNull && temporalNanos(timeType_, v) >= cutoff) break;
    ++drop;
  }
  return drop;
}

ConstantPtr CachePurge::interval() const { return interval_ ? interval_ : Util::createNullConstant(DT_DURATION); }
ConstantPtr CachePurge::retention() const { return retention_ ? retention_ : Util::createNullConstant(DT_DURATION); }

}  // namespace vlm::streaming

/*
 * Decides which temporal types can serve as an order or quotation time, words the refusals, and
 * converts raw temporal values to milliseconds. readOrderTimes converts a range in bulk and
 * holdsTimeZero searches a whole column through it, while temporalMillis handles one raw value and
 * also accepts times of day.
 */
#include "engine/plugin_bases/matching/order_time.h"

#include <algorithm>

#include "engine/ops/elem_type.h"
#include "engine/ops/temporal_convert.h"
#include "engine/types/data_type.h"

namespace vlm::MatchingEnginePlugin {

bool isOrderTimeType(int type) { return ops::temporalFamily(type) == ops::TemporalFamily::POINT; }

bool isTimeOfDayType(int type) { return ops::temporalFamily(type) == ops::TemporalFamily::TIME_OF_DAY; }

std::string timeTypeRefusal(const std::string& subject, const std::string& field, int type) {
  return "The " + subject + " field " + field + " must be a date or a point in time, not " + getDataTypeName(type) +
         ".";
}

std::string orderTimeTypeRefusal(const std::string& field, int type) { return timeTypeRefusal("order", field, type); }

std::string timeNullRefusal(const std::string& subject, const std::string& field) {
  return "The " + subject + " field " + field + " must be a date or a point in time, not null.";
}

std::string orderTimeNullRefusal(const std::string& field) { return timeNullRefusal("order", field); }

std::string timeZeroRefusal(const std::string& subject, const std::string& field) {
  return "The " + subject + " field " + field +
         " can't be 1970.01.01T00:00:00.000, the time that stands for no quotation yet.";
}

// False means that no zero was found, which includes an empty value and one whose times can't be
// read. Blocks keep the buffer on the stack: 2500 values are read as 1024, 1024 and 452. A DATE of
// 1970.01.01 also counts as zero.
bool holdsTimeZero(const Constant& value) {
  constexpr int CHUNK = 1024;
  long long millis[CHUNK];
  const INDEX n = value.size();
  for (INDEX done = 0; done < n; done += CHUNK) {
    const int m = static_cast<int>(std::min<INDEX>(n - done, CHUNK));
    if (!readOrderTimes(value, done, m, millis)) return false;
    if (std::find(millis, millis + m, 0LL) != millis + m) return true;
  }
  return false;
}

// Expects room for count values in out. When a read fails it returns false, and out may already
// hold earlier blocks.
bool readOrderTimes(const Constant& value, INDEX start, int count, long long* out) {
  const int type = value.getType();
  if (type == DT_TIMESTAMP) return value.getLong(start, count, out);
  if (getTypeWidth(type) == 8) {
    if (!value.getLong(start, count, out)) return false;
    // Source and target are both 8 bytes wide, so the conversion can work in place.
    ops::convertTemporalRaw(type, out, DT_TIMESTAMP, out, count);
    return true;
  }
  constexpr int CHUNK = 256;
  // Narrower types are read as ints and widened from this buffer, so they can't share out as the
  // 8-byte types do.
  int raw[CHUNK];
  for (int done = 0; done < count; done += CHUNK) {
    const int m = std::min(count - done, CHUNK);
    if (!value.getInt(start + done, m, raw)) return false;
    ops::convertTemporalRaw(type, raw, DT_TIMESTAMP, out + done, m);
  }
  return true;
}

long long temporalMillis(int type, long long raw) {
  const bool timeOfDay = isTimeOfDayType(type);
  const bool wide = getTypeWidth(type) == 8;
  const int narrow = static_cast<int>(raw);
  // The converter reads the type's own width, so it must be given the address of a variable that
  // wide.
  const void* source = wide ? static_cast<const void*>(&raw) : &narrow;
  if (!timeOfDay) {
    long long millis;
    ops::convertTemporalRaw(type, source, DT_TIMESTAMP, &millis, 1);
    return millis;
  }
  // A time of day becomes milliseconds since midnight, so 09:30 gives 34200000, which fits an int.
  int millis;
  ops::convertTemporalRaw(type, source, DT_TIME, &millis, 1);
  // The int null must be mapped explicitly, since plain widening would turn it into an ordinary
  // long.
  return millis == INT_NULL ? LONG_NULL : millis;
}

}  // namespace vlm::MatchingEnginePlugin

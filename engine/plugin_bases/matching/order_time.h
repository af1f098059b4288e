// Order times. The time of an order (and of a cancel request, and a stop order's expiry)
// may come in any type that names a moment: DATE, DATEHOUR, DATETIME, TIMESTAMP or
// NANOTIMESTAMP. It is kept as milliseconds since the epoch, rounded toward the past. A
// time of day or a month names no moment, and neither does a null (numpy's and pandas'
// NaT among them): an order that gives one is refused. A stop order's expiry may be null,
// which means it has none.
#pragma once

#include <string>

#include "engine/values/constant.h"

namespace vlm::MatchingEnginePlugin {

// Whether values of `type` name a moment and so may be an order's time.
bool isOrderTimeType(int type);

// Whether values of `type` are times of day (MINUTE, SECOND, TIME, NANOTIME).
bool isTimeOfDayType(int type);

// The reason a time of `type` is refused where a moment is needed: "The <subject> field
// <field> must be a date or a point in time, not <TYPE>."
std::string timeTypeRefusal(const std::string& subject, const std::string& field, int type);

// The reason an order time of `type` is refused: "The order field <field> must be a date
// or a point in time, not <TYPE>."
std::string orderTimeTypeRefusal(const std::string& field, int type);

// The reason a null time is refused where a moment is needed: "The <subject> field <field>
// must be a date or a point in time, not null."
std::string timeNullRefusal(const std::string& subject, const std::string& field);

// The reason a null order time is refused: "The order field <field> must be a date or a
// point in time, not null."
std::string orderTimeNullRefusal(const std::string& field);

// The reason a quotation at time 0 is refused, where a time of 0 stands for "no
// quotation yet": "The <subject> field <field> can't be 1970.01.01T00:00:00.000, the time
// that stands for no quotation yet."
std::string timeZeroRefusal(const std::string& subject, const std::string& field);

// Whether some value of `value` (a vector of a type that names a moment, without nulls)
// is time 0 in milliseconds, 1970.01.01T00:00:00.000 (of a NANOTIMESTAMP, any time in its
// first millisecond).
bool holdsTimeZero(const Constant& value);

// Values [start, start + count) of `value` (a scalar or a vector of a type that names a
// moment, see isOrderTimeType) as milliseconds since the epoch; a null is the LONG null.
// False when the values cannot be read.
bool readOrderTimes(const Constant& value, INDEX start, int count, long long* out);

// One raw temporal value (a 4-byte type's widened, not null) in milliseconds: a moment
// since the epoch (a month from its first day), a time of day since midnight.
long long temporalMillis(int type, long long raw);

}  // namespace vlm::MatchingEnginePlugin

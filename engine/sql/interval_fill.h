// The rows that `group by interval(time, step, fill)` adds: every bucket between the
// smallest and the largest bucket of the result, for each combination of the other
// group keys, with the value columns of an added row filled by the fill rule.
#pragma once

#include <string>
#include <vector>

#include "engine/tables/table.h"

namespace vlm::sql {

// `table` is a group-by result whose column `keyName` holds the buckets (multiples of
// `step` in the key's unit) and whose columns `otherKeys` are the other group keys.
// `fill` is "prev", "post", "linear", "null", "none" (nothing added), or a scalar put
// in every added value cell. The result is ordered by the other keys' groups (in order
// of first appearance), then by bucket.
TablePtr fillIntervals(const TablePtr& table, const std::string& keyName, const std::vector<std::string>& otherKeys,
                       const ConstantPtr& step, const ConstantPtr& fill);

// The step of interval(X, step, ...) in the unit of X's type: a DURATION of a fixed
// unit for temporal X, a positive number otherwise (floating steps only for floating X).
double intervalStep(const std::string& function, int type, const ConstantPtr& step);
// The same as an exact count of X's unit, for X that is not floating.
long long intervalTicks(const std::string& function, int type, const ConstantPtr& step);

}  // namespace vlm::sql

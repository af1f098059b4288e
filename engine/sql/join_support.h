// Argument handling shared by the join builtins (here and in the window joins of the
// interpreter).
#pragma once

#include <string>
#include <vector>

#include "engine/sql/joins.h"

namespace vlm::sql {

// The texts of a STRING or SYMBOL scalar or vector (at least one).
std::vector<std::string> textList(const std::string& function, const std::string& param, const ConstantPtr& value);
TablePtr tableArg(const std::string& function, const std::string& param, const ConstantPtr& value);

// The matching columns of a join: positions in the left and right tables.
struct JoinKeys {
  std::vector<INDEX> left;
  std::vector<INDEX> right;
};
// From matchingCols and rightMatchingCols (empty: the same names as on the left).
JoinKeys joinKeys(const std::string& function, const TablePtr& left, const TablePtr& right,
                  const ConstantPtr& matchingCols, const ConstantPtr& rightMatchingCols);
// The as-of matcher whose time is the last matching column and whose exact keys are
// the others.
TimeMatcher timeMatcher(const Table& left, const Table& right, const JoinKeys& keys,
                        LeftGroups leftGroups = LeftGroups::Stored);

}  // namespace vlm::sql

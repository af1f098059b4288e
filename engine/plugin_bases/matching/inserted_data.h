// Inserted market data and user orders arrive as a table, or as one row given as a
// tuple with one element per column. Both are read by position: the engine names the
// columns "col0" ... (positions of the user's dummy table).
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::MatchingEnginePlugin {

// A table is returned unchanged (its columns are tested by the typed checks). A tuple
// becomes a one-row table named `names`: a scalar gives a one-value column of its type
// (a null of no type a BOOL 0); an array vector is used as it is; a non-empty nested
// tuple of numbers gives a one-row array vector of its first element's values, any
// other nested tuple stays an ANY column; another vector must hold exactly one value.
// Errors are RuntimeException texts that begin "[PLUGIN::MatchingEngineSimulator]: ".
TablePtr insertedDataToTable(const ConstantPtr& data, const std::vector<std::string>& names);

}  // namespace vlm::MatchingEnginePlugin

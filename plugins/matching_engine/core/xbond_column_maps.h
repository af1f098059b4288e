// The column maps of the bond engine (data type 3): the positions of the quote and
// user-order columns the engine reads, by role, in the user's dummy tables. The price
// roles are the price names ("bidMDEntryPx", "bidPrice" ...) or, with "bondPriceMode" 0,
// the yield names ("bidYield" ...).
#pragma once

#include <string>
#include <vector>

#include "engine/plugin_bases/matching/engine_argument.h"

namespace vlm::MatchingEnginePlugin {

// Resolves the bond maps from the creation arguments (3 dummy quote table, 4 quotation
// map, 5 dummy user-order table, 6 user-order map) into `argument`: the two index
// records and the "col<i>" names of both dummy tables. IllegalArgumentException of
// "createMatchEngine" for a bad table or map; the resolution's own errors otherwise.
void getXBondTableIndex(const std::vector<ConstantPtr>& args, EngineArgument& argument);

// Resolves each of `names` through `map` into `*fields[i]`, requiring only that the
// column exists ("<name> in <context> must be a table column").
void resolveColumnIndexes(const std::vector<int*>& fields, const std::vector<std::string>& names,
                          const TablePtr& dummy, const ConstantPtr& map, const std::string& context);

}  // namespace vlm::MatchingEnginePlugin

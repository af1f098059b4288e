// Resolution of the column maps given at creation: for each role an engine reads, the
// position of its column in the user's dummy table, with the column's kind checked.
//
// A column map is a STRING->STRING dictionary from role name to the user's column name
// (exact, case-sensitive). A role missing from the map resolves to the dummy column of
// the role's own name. A required role that resolves to no column raises
// "<role> in <context> must be a table column"; an optional one resolves to -1.
// Errors are IllegalArgumentException of "createMatchEngine".
#pragma once

#include <string>
#include <vector>

#include "engine/plugin_bases/matching/engine_argument.h"

namespace vlm::MatchingEnginePlugin {

// The position of the column that `name` resolves to through `map`, or -1. Never throws.
int getColumnIndexFromDummyTable(const TablePtr& dummy, const ConstantPtr& map, const std::string& name,
                                 const std::string& context);

// Resolves each role `names[i]` into `*fields[i]` and checks the column's data category
// (`categories[i]`, a DATA_CATEGORY) and array form (`arrayFlags[i]`; a missing flag is
// false): "<role> in <context> must be <CATEGORY>[ array vector]". `count` receives the
// number of roles resolved.
void setIndexAndCheckColumnType(const std::vector<int*>& fields, const std::vector<int>& categories,
                                const std::vector<std::string>& names, const std::vector<bool>& arrayFlags, int& count,
                                const TablePtr& dummy, const ConstantPtr& map, const std::string& context);

// Refuses a quotation time column (at `position` of the dummy quote table) that holds
// times of day: read as moments they would be times of 1970.01.01, before every order,
// so no order would ever meet the quotes. "The quotation field <role> must be a date or
// a point in time, not <TYPE>."
void checkQuoteTimeColumn(const TablePtr& dummy, int position, const std::string& role);

// The column names under which inserted data is read: "col0" ... "col<n-1>".
std::vector<std::string> positionalColumnNames(const TablePtr& dummy);

// The index records of each data type, from the creation arguments (3 dummy quote table,
// 4 quote column map, 5 dummy user-order table, 6 user-order column map). Each fills the
// record, the column-name list and, for quotes, the positions and categories that
// inserted market data is checked against.
// Data types 0, 1, 4, 5, 7, 8 (stock ticks, stock snapshots, stock and futures bars).
void getQuoteTableIndex(int dataType, const std::vector<ConstantPtr>& args, EngineArgument& argument);
void getUserOrderTableIndex(const std::vector<ConstantPtr>& args, EngineArgument& argument);
// Data type 6. The order-id column is resolved in any case (cancel requests name their
// target by it); `keepUserOrderId` only changes what the handlers report.
void getFutureSnapshotTableIndex(const std::vector<ConstantPtr>& args, EngineArgument& argument, bool keepUserOrderId);
// Data types 13 and 14/15; `decimalScale` receives the scale of every price and quantity.
void getCryptoSnapshotTableIndex(const std::vector<ConstantPtr>& args, EngineArgument& argument, int& decimalScale);
void getCryptoMidLowTableIndex(const std::vector<ConstantPtr>& args, EngineArgument& argument, int& decimalScale);

}  // namespace vlm::MatchingEnginePlugin

// Compiled messages handed over as dictionaries keyed by symbol, and compiled instances
// filled from the columns of any table (indicator results, the simulator's snapshots).
#pragma once

#include <string>
#include <vector>

#include "plugins/backtest/quotation/jit_msg_instances.h"

namespace vlm::BacktestPlugin {

// The key text of a compiled value: integers in decimal, temporal values in the engine's
// text forms, FLOAT and DOUBLE as "%f", an object's text (empty when none). The null
// flag is not consulted. Other codes fail with "JIT internal error".
std::string compiledKeyText(const FalcoreValue& value);

// The first fillCount instances of the pool by the key text of their attribute 0 (the
// instances themselves; a later instance of the same key wins).
DictionaryPtr collectJITMessages(const JITMsgInstances& pool);

// Fills instance r of `target` (grown with default instances as needed) from row
// rowPositions[r] of `columns`, attribute j from column j, keeping nulls. A table of more
// columns than the class has attributes is refused.
void fillFromTable(JITMsgInstances& pool, std::vector<Falcore::JITOstrelInstancePtr>& target,
                   const std::vector<ConstantPtr>& columns, const ConstantPtr& rowPositions);
// Fills the pool's instances from every row of `table` and sets fillCount to its rows.
void fillFromRows(JITMsgInstances& pool, const TablePtr& table);
// Fills the pool's indicator instances from the rows `rowPositions` of the table that
// `indicatorResult` (a SubTable) views, each attribute from its own column, and returns
// them by key text.
DictionaryPtr indicatorResultToDictionary(JITMsgInstances& pool, const TablePtr& indicatorResult,
                                          const ConstantPtr& rowPositions);

}  // namespace vlm::BacktestPlugin

// The table through which an engine inserts user orders into its simulator, by strategy
// group: stock and margin (symbol, timestamp, orderType, price, orderQty, direction,
// orderId), futures and options (with symbolSource, stopPrice and timeInForce), bonds
// (both sides, settlement type and channel).
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

// An empty table of the group's user-order columns; other groups fail with
// "[PLUGIN::BACKTEST] Invalid strategy group in getDummyUserOrderTable.".
TablePtr getDummyUserOrderTable(int strategyGroup);
// A STRING -> STRING dictionary mapping each name to itself: how a simulator is told
// which column of a table it gets is which.
DictionaryPtr identityColumnMap(const std::vector<std::string>& names);
// Those column names mapped to themselves (STRING -> STRING); other groups fail with
// "[PLUGIN::BACKTEST] Invalid strategy group in getUserOrderColMap.".
DictionaryPtr getUserOrderColMap(int strategyGroup);

}  // namespace vlm::BacktestPlugin

// Where the orders of a symbol go: the engine's simulator, or for a stock engine on tick
// data the one of the symbol's exchange, with the map from that simulator's order ids to
// user order ids; and the one-row table orders are inserted through.
#pragma once

#include <string>
#include <unordered_map>

#include "plugins/backtest/common/symbol_codes.h"
#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

const MatchEnginePtr& simulatorFor(const BacktestEngine& e, const std::string& symbol);

// The simulator id map of `symbol` (const or not, as `Engine`).
template <class Engine>
auto& simulatorIdMap(Engine& e, const std::string& symbol) {
  bool perExchange = e.config.strategyGroup == STOCK_GROUP &&
                     (e.config.dataType == 0 || e.config.dataType == 5 || e.config.dataType == 6);
  if (!perExchange) return e.simulatorOrderIds;
  return isXSHGSymbol(symbol, true) ? e.xshgSimulatorOrderIds : e.xsheSimulatorOrderIds;
}

// The engine's user-order table, made (one row, the group's columns) when the engine has none.
const TablePtr& userOrderTableOf(BacktestEngine& e);
// The names of the columns a cancel request writes, as positioned in
// BacktestEngine::userOrderCancelColumns.
extern const char* const CANCEL_REQUEST_COLUMNS[4];
// The columns of the user-order table (read again only when the table is another one).
const std::vector<ConstantPtr>& userOrderColumnsOf(BacktestEngine& e);
// The insertMsg arguments of an order or cancel of `symbol`: its simulator, the user-order
// table and the INT 2 of user orders (kept by the engine, rewritten per call).
std::vector<ConstantPtr>& userOrderArguments(BacktestEngine& e, const std::string& symbol);
// The simulator of userOrderArguments as one that takes stock orders from their fields
// (BacktestEngine::stockOrderRow), or nullptr when it takes the order table.
MatchingEnginePlugin::StockOrderInput* stockOrderInputOf(BacktestEngine& e, const std::vector<ConstantPtr>& arguments);
// Sends stockOrderRow for `symbol` to that simulator, as insertMsg would send the order
// table; the order's id.
long long sendStockOrderRow(BacktestEngine& e, MatchingEnginePlugin::StockOrderInput& input,
                            const std::vector<ConstantPtr>& arguments, const std::string& symbol);

}  // namespace vlm::BacktestPlugin

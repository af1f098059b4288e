#include "plugins/matching_engine/stock_bar/mid_low_snapshot_engine.h"

#include "engine/plugin_bases/matching/price_scale.h"
#include "plugins/matching_engine/core/checked_tables.h"
#include "plugins/matching_engine/stock_bar/bar_rows.h"
#include "plugins/matching_engine/core/stock_user_orders.h"

namespace vlm::MatchingEnginePlugin {

MidLowSnapshotEngine::MidLowSnapshotEngine(const std::string& name, const std::string& user,
                                           const TablePtr& schemaTable, const EngineArgument& argument,
                                           const SimulatorOptions& engineOptions)
    : SymbolHandlerEngine(name, "MATCHING_ENGINE_SNAP", user, schemaTable, argument, engineOptions) {
  // Bars have no queue: the open-order table never carries position columns.
  openOrderNames = SimulatorManager::OPEN_ORDER_NAMES;
  openOrderTypes = SimulatorManager::OPEN_ORDER_TYPES;
}

MidLowSnapshotEngine::HandlerPtr MidLowSnapshotEngine::createHandler(const std::string& symbol) {
  return std::make_shared<MidLowSnapshotHandler>(symbol, handlerContext());
}

MidLowSnapshotEngine::Price MidLowSnapshotEngine::toLimitPrice(double price) const { return scalePrice(price, 1000.0); }

void MidLowSnapshotEngine::processQuote(const std::string& symbol, const StockBarQuote& bar) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  getOrCreateHandler(symbol)->onBar(bar);
}

void MidLowSnapshotEngine::appendQuotes(const ConstantPtr& data) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedBarQuoteTable(engineArgument, data);
  const auto& index = std::get<MidLowFreqTableIndex>(engineArgument.quoteIndex);
  ResultSet rows(table);
  StockBarQuote bar;
  std::string symbol;
  for (INDEX r = 0; r < rows.rows(); ++r) {
    readBarRow(rows, r, index, 1000.0, bar, symbol);
    getOrCreateHandler(symbol)->onBar(bar);
  }
}

ConstantPtr MidLowSnapshotEngine::appendUserOrders(const ConstantPtr& data, bool returnIds) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedUserOrderTable(engineArgument, data);
  StockUserOrderReader reader(table, engineArgument, clockOffset);
  return insertUserOrderRows<StockUserOrderRecord>(reader, returnIds);
}

}  // namespace vlm::MatchingEnginePlugin

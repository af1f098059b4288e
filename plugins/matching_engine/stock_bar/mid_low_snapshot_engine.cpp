#include "plugins/matching_engine/stock_bar/mid_low_snapshot_engine.h"

#include "engine/plugin_bases/matching/price_scale.h"
#include "plugins/matching_engine/core/checked_tables.h"
#include "plugins/matching_engine/core/result_set.h"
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
  constexpr long long kNullPrice = LONG_NULL;  // no order fills at it
  for (INDEX r = 0; r < rows.rows(); ++r) {
    rows.setRow(r);
    std::string symbol(rows.getString(index.symbol));
    bar.time = rows.getTime(index.tradeTime);
    bar.open = scalePrice(rows.getDouble(index.open), 1000.0, kNullPrice);
    bar.low = scalePrice(rows.getDouble(index.low), 1000.0, kNullPrice);
    bar.high = scalePrice(rows.getDouble(index.high), 1000.0, kNullPrice);
    bar.close = scalePrice(rows.getDouble(index.close), 1000.0, kNullPrice);
    bar.volume = rows.getLong(index.volume);
    bar.upLimitPrice = scalePrice(rows.getDouble(index.upLimitPrice), 1000.0);
    bar.downLimitPrice = scalePrice(rows.getDouble(index.downLimitPrice), 1000.0);
    getOrCreateHandler(symbol)->onBar(bar);
  }
}

ConstantPtr MidLowSnapshotEngine::appendUserOrders(const ConstantPtr& data, bool returnIds) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedUserOrderTable(engineArgument, data);
  StockUserOrderReader reader(table, engineArgument, clockOffset);
  std::vector<long long> ids;
  ids.reserve(static_cast<size_t>(reader.rows()));
  StockUserOrderRecord order;
  std::string symbol;
  for (INDEX r = 0; r < reader.rows(); ++r) {
    reader.read(r, order, symbol, nextOrderId);
    ids.push_back(order.orderId);
    getOrCreateHandler(symbol)->insertAndFlush(order);
  }
  return orderIdsResult(ids, returnIds);
}

}  // namespace vlm::MatchingEnginePlugin

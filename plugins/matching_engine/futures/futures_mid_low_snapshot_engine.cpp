#include "plugins/matching_engine/futures/futures_mid_low_snapshot_engine.h"

#include "engine/plugin_bases/matching/price_scale.h"
#include "plugins/matching_engine/core/checked_tables.h"
#include "plugins/matching_engine/stock_bar/bar_rows.h"
#include "plugins/matching_engine/futures/futures_user_orders.h"

namespace vlm::MatchingEnginePlugin {

FuturesMidLowSnapshotEngine::FuturesMidLowSnapshotEngine(const std::string& name, const std::string& user,
                                                         const TablePtr& schemaTable, const EngineArgument& argument,
                                                         const SimulatorOptions& engineOptions)
    : SymbolHandlerEngine(name, "MATCHING_ENGINE_SNAP", user, schemaTable, argument, engineOptions),
      priceScale(futuresPriceScale(futuresExchangeKind(argument.exchange))) {
  // Bars have no queue: the open-order table never carries position columns.
  openOrderNames = SimulatorManager::OPEN_ORDER_NAMES;
  openOrderTypes = SimulatorManager::OPEN_ORDER_TYPES;
}

FuturesMidLowSnapshotEngine::HandlerPtr FuturesMidLowSnapshotEngine::createHandler(const std::string& symbol) {
  return std::make_shared<FuturesMidLowSnapshotHandler>(symbol, handlerContext());
}

FuturesMidLowSnapshotEngine::Price FuturesMidLowSnapshotEngine::toLimitPrice(double price) const {
  return scalePrice(price, priceScale);
}

void FuturesMidLowSnapshotEngine::processQuote(const std::string& symbol, const FuturesBarQuote& bar) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  getOrCreateHandler(symbol)->onBar(bar);
}

void FuturesMidLowSnapshotEngine::appendQuotes(const ConstantPtr& data) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedBarQuoteTable(engineArgument, data);
  const auto& index = std::get<MidLowFreqTableIndex>(engineArgument.quoteIndex);
  ResultSet rows(table);
  FuturesBarQuote bar;
  std::string symbol;
  for (INDEX r = 0; r < rows.rows(); ++r) {
    readBarRow(rows, r, index, priceScale, bar, symbol);
    getOrCreateHandler(symbol)->onBar(bar);
  }
}

ConstantPtr FuturesMidLowSnapshotEngine::appendUserOrders(const ConstantPtr& data, bool returnIds) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedUserOrderTable(engineArgument, data);
  FuturesUserOrderReader reader(table, engineArgument, clockOffset, priceScale);
  return insertUserOrderRows<FuturesUserOrderRecord>(reader, returnIds);
}

}  // namespace vlm::MatchingEnginePlugin

/*
 * Feeds crypto bars to the handlers of their symbols, either one bar from the backtester or a
 * whole table of rows. Both paths hold the engine mutex while they run and end in the handler's
 * onBar. A table goes through the column check first, and its rows are then applied one by one in
 * table order.
 */
#include "plugins/matching_engine/crypto/crypto_bar_engine.h"

namespace vlm::MatchingEnginePlugin {

CryptoMidLowSnapshotEngine::CryptoMidLowSnapshotEngine(const std::string& name, const std::string& user,
                                                       const TablePtr& schemaTable, const EngineArgument& argument,
                                                       const SimulatorOptions& engineOptions, int scale)
    : CryptoEngine(name, user, schemaTable, argument, engineOptions, scale, false) {
  // Bars have no queue: the open-order table never carries position columns.
  openOrderNames = SimulatorManager::OPEN_ORDER_NAMES;
  openOrderTypes = SimulatorManager::CRYPTO_OPEN_ORDER_TYPES;
  // The base constructor sized the scales for the type list it knew. That list has just been
  // replaced, so the scales are filled again to keep one entry per column.
  openOrderScales.assign(openOrderTypes.size(), scale);
}

void CryptoMidLowSnapshotEngine::processQuote(const std::string& symbol, const CryptoBarQuote& bar) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  getOrCreateHandler(symbol)->onBar(bar);
}

void CryptoMidLowSnapshotEngine::appendQuotes(const ConstantPtr& data) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedCryptoBarQuoteTable(engineArgument, data, decimalScale);
  const auto& index = std::get<CryptoMidLowFreqTableIndex>(engineArgument.quoteIndex);
  ResultSet rows(table);
  // One bar serves all rows. The loop overwrites each field except amount, which stays 0.
  CryptoBarQuote bar;
  std::string symbol;
  auto limit = [&](int column) {
    int128 v = rows.getDecimal128(column);
    return v == DECIMAL128_NULL ? 0 : v;  // a null limit is none
  };
  for (INDEX r = 0; r < rows.rows(); ++r) {
    rows.setRow(r);
    symbol.assign(rows.getString(index.symbol));
    bar.time = rows.getTime(index.tradeTime);
    bar.open = rows.getDecimal128(index.open);
    bar.low = rows.getDecimal128(index.low);
    bar.high = rows.getDecimal128(index.high);
    bar.close = rows.getDecimal128(index.close);
    bar.volume = rows.getDecimal128(index.volume);
    bar.upLimitPrice = limit(index.upLimitPrice);
    bar.downLimitPrice = limit(index.downLimitPrice);
    getOrCreateHandler(symbol)->onBar(bar);
  }
}

}  // namespace vlm::MatchingEnginePlugin

/*
 * Feeds level-2 crypto snapshots to the handlers of their symbols, either one from the backtester
 * or a table of rows. For a table, a row cursor reads the single-value columns while four array
 * readers step through the price and quantity levels beside it. Each row's level counts are
 * checked before its levels are copied, and the filled snapshot then goes to the handler's
 * onSnapshot. Both paths hold the engine mutex throughout.
 */
#include "plugins/matching_engine/crypto/crypto_snapshot_engine.h"

#include <algorithm>
#include <climits>

#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace crypto_snapshot_engine_detail {

constexpr int kMaxCryptoLevels = 1024;

// A null limit is no limit (0).
int128 limitOrNone(const int128& limit) { return limit == DECIMAL128_NULL ? 0 : limit; }

}  // namespace crypto_snapshot_engine_detail

using namespace crypto_snapshot_engine_detail;

// Copies one side up to its first null price. Prices 101, 102, null, 104 with four quantities give
// two levels, and 104 is dropped although it is not null. A price of 0 is copied like any other.
void copySnapshotSide(const int128* prices, size_t priceCount, const int128* qtys, size_t qtyCount,
                      std::vector<int128>& outPrices, std::vector<int128>& outQtys) {
  const size_t levels = static_cast<size_t>(std::find(prices, prices + priceCount, DECIMAL128_NULL) - prices);
  outPrices.assign(prices, prices + levels);
  // The smaller count keeps the copy from reading past the end of a shorter quantity list.
  outQtys.assign(qtys, qtys + std::min(levels, qtyCount));
}

CryptoSnapshotEngine::CryptoSnapshotEngine(const std::string& name, const std::string& user,
                                           const TablePtr& schemaTable, const EngineArgument& argument,
                                           const SimulatorOptions& engineOptions, int scale)
    : CryptoEngine(name, user, schemaTable, argument, engineOptions, scale, true) {
  bool withPosition = argument.config.queuePositionColumns != 0;
  openOrderTypes = withPosition ? SimulatorManager::CRYPTO_OPEN_ORDER_TYPES_WITH_POSITION
                                : SimulatorManager::CRYPTO_OPEN_ORDER_TYPES;
  // The type list chosen above can differ in length from the one the base constructor saw, so the
  // scales are sized again to match it.
  openOrderScales.assign(openOrderTypes.size(), scale);
}

void CryptoSnapshotEngine::processQuote(const std::string& symbol, CryptoSnapshotQuote& snapshot) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  getOrCreateHandler(symbol)->onSnapshot(snapshot);
}

void CryptoSnapshotEngine::appendQuotes(const ConstantPtr& data) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedCryptoQuoteTable(engineArgument, data, decimalScale);
  const auto& index = std::get<CryptoSnapshotQuoteTableIndex>(engineArgument.quoteIndex);
  ResultSet rows(table);
  // Each row's level count is checked below, before its levels are copied; the readers
  // size their buffers by each block's values.
  VLMArrayVectorIter<int128> bidPrices("bidPrice", INT_MAX), bidQtys("bidQty", INT_MAX),
      offerPrices("offerPrice", INT_MAX), offerQtys("offerQty", INT_MAX);
  bidPrices.bind(table->getColumn(index.bidPrice));
  bidQtys.bind(table->getColumn(index.bidQty));
  offerPrices.bind(table->getColumn(index.offerPrice));
  offerQtys.bind(table->getColumn(index.offerQty));
  // The snapshot is reused so that its lists can keep their storage. The loop sets each field
  // again except the reserved ones, so no level or price of the previous row remains.
  CryptoSnapshotQuote snapshot;
  std::string symbol;
  for (INDEX r = 0; r < rows.rows(); ++r) {
    rows.setRow(r);
    symbol.assign(rows.getString(index.symbol));
    // All four readers must advance exactly once per row, before any check, to stay on the same
    // row as the cursor.
    bidPrices.next();
    bidQtys.next();
    offerPrices.next();
    offerQtys.next();
    // Prices and quantities are paired by position, so unequal counts would leave a level without
    // its partner.
    if (bidPrices.count() != bidQtys.count()) throw RuntimeException("the number of bidPrice and bidQty must be equal. ");
    if (offerPrices.count() != offerQtys.count())
      throw RuntimeException("the number of offerPrice and offerQty must be equal. ");
    if (bidPrices.count() > kMaxCryptoLevels || offerPrices.count() > kMaxCryptoLevels)
      throw RuntimeException("the number of bidPrice, offerPrice, bidQty, offerQty must be less than " +
                             std::to_string(kMaxCryptoLevels));
    snapshot.timestamp = rows.getTime(index.timestamp);
    copySnapshotSide(bidPrices.values(), bidPrices.count(), bidQtys.values(), bidQtys.count(), snapshot.bidPrice,
                     snapshot.bidQty);
    copySnapshotSide(offerPrices.values(), offerPrices.count(), offerQtys.values(), offerQtys.count(),
                     snapshot.offerPrice, snapshot.offerQty);
    snapshot.lastPrice = rows.getDecimal128(index.lastPrice);
    // Only the two limits have nulls turned into 0; the last, high and low prices and the totals
    // reach the handler as read.
    snapshot.upLimitPrice = limitOrNone(rows.getDecimal128(index.upLimitPrice));
    snapshot.downLimitPrice = limitOrNone(rows.getDecimal128(index.downLimitPrice));
    snapshot.totalBidQty = rows.getDecimal128(index.totalBidQty);
    snapshot.totalOfferQty = rows.getDecimal128(index.totalOfferQty);
    snapshot.highPrice = rows.getDecimal128(index.highPrice);
    snapshot.lowPrice = rows.getDecimal128(index.lowPrice);
    // Each row is applied before the next one is checked, so when a later row throws, the rows
    // ahead of it have already reached their handlers.
    getOrCreateHandler(symbol)->onSnapshot(snapshot);
  }
}

}  // namespace vlm::MatchingEnginePlugin

/*
 * Turns tables of futures snapshots and user orders into calls on per-symbol handlers, which do
 * the matching. Quotes arrive either as table rows, converted one by one to scaled integer prices,
 * or as ready quotes through processQuote. These entry points take the engine mutex before
 * touching handlers, and the level-column readers are members reused between calls, so they depend
 * on that lock too.
 */
#include "plugins/matching_engine/futures/futures_snapshot_engine.h"

#include <algorithm>

#include "engine/plugin_bases/matching/price_scale.h"
#include "engine/tables/table.h"
#include "plugins/matching_engine/core/checked_tables.h"
#include "plugins/matching_engine/core/short_text.h"
#include "plugins/matching_engine/futures/futures_user_orders.h"

namespace vlm::MatchingEnginePlugin {

namespace futures_snapshot_engine_detail {

// The levels of one side of a row: prices scaled until the first null price.
template <class Prices, class Qtys>
int readLevels(const Prices& prices, const Qtys& qtys, double scale, long long* priceOut, long long* qtyOut,
               const char* sizeMessage) {
  // Both lists must have the same length, or the row is rejected with an exception. Quantities are
  // copied just for the levels kept: at a scale of 1000, prices 10.5, 10.4, null, 10.2 give 10500
  // and 10400, two quantities, and a result of 2.
  int n = prices.count();
  if (n != qtys.count()) throw RuntimeException(sizeMessage);
  int levels = scaleLevelPrices(prices.values(), n, scale, priceOut);
  std::copy(qtys.values(), qtys.values() + levels, qtyOut);
  return levels;
}

}  // namespace futures_snapshot_engine_detail

using namespace futures_snapshot_engine_detail;

FuturesSnapshotEngine::FuturesSnapshotEngine(const std::string& name, const std::string& user,
                                             const TablePtr& schemaTable, const EngineArgument& argument,
                                             const SimulatorOptions& engineOptions)
    : SymbolHandlerEngine(name, "MATCHING_ENGINE_SNAP", user, schemaTable, argument, engineOptions),
      exchangeKind(futuresExchangeKind(argument.exchange)),
      priceScale(futuresPriceScale(exchangeKind)) {}

FuturesSnapshotEngine::HandlerPtr FuturesSnapshotEngine::createHandler(const std::string& symbol) {
  return std::make_shared<FuturesSnapshotHandler>(symbol, handlerContext());
}

FuturesSnapshotEngine::Price FuturesSnapshotEngine::toLimitPrice(double price) const {
  return scalePrice(price, priceScale);
}

void FuturesSnapshotEngine::processQuote(const std::string& symbol, const FuturesSnapshotQuote& quote) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  getOrCreateHandler(symbol)->onSnapshot(quote);
}

// Same as the overload above, except that the handler is reached through the caller's `place`.
void FuturesSnapshotEngine::processQuote(const std::string& symbol, const FuturesSnapshotQuote& quote,
                                         HandlerPlace& place) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  handlerAt(symbol, place).onSnapshot(quote);
}

void FuturesSnapshotEngine::appendQuotes(const ConstantPtr& data) {
  // Held for the whole table, so its rows reach the handlers in order with no other locked call
  // between them.
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedFuturesQuoteTable(engineArgument, data);
  const auto& index = std::get<FuturesSnapshotQuoteTableIndex>(engineArgument.quoteIndex);
  ResultSet rows(table);
  // The readers are bound once per table, before the first row, and then advance row by row.
  bidPrices.bind(table->getColumn(index.bidPrice));
  bidQtys.bind(table->getColumn(index.bidQty));
  offerPrices.bind(table->getColumn(index.offerPrice));
  offerQtys.bind(table->getColumn(index.offerQty));
  FuturesSnapshotQuote quote;
  std::string symbol;
  double scale = priceScale;
  for (INDEX r = 0; r < rows.rows(); ++r) {
    rows.setRow(r);
    // Each reader must advance exactly once per row, or its levels would be paired with another
    // row's symbol and prices.
    bidPrices.next();
    bidQtys.next();
    offerPrices.next();
    offerQtys.next();
    // Starts from a fresh record, so levels of a deeper earlier row cannot remain behind a
    // shallower one.
    quote = FuturesSnapshotQuote();
    std::string_view text = rows.getString(index.symbol);
    // The handler lookup takes a std::string, so the viewed text goes into one string reused for
    // all rows.
    keepText(symbol, text);
    quote.timestamp = rows.getTime(index.timestamp);
    quote.totalBidQty = rows.getLong(index.totalBidQty);
    quote.totalOfferQty = rows.getLong(index.totalOfferQty);
    // A null price is no price (0); a non-finite one raises "price out of range".
    quote.lastPrice = scalePrice(rows.getDouble(index.lastPrice), scale);
    quote.highPrice = scalePrice(rows.getDouble(index.highPrice), scale);
    quote.lowPrice = scalePrice(rows.getDouble(index.lowPrice), scale);
    quote.upLimitPrice = scalePrice(rows.getDouble(index.upLimitPrice), scale);
    quote.downLimitPrice = scalePrice(rows.getDouble(index.downLimitPrice), scale);
    quote.bidLevels = readLevels(bidPrices, bidQtys, scale, quote.bidPrice, quote.bidQty,
                                 "the size of bid price and bid qty must be equal");
    quote.offerLevels = readLevels(offerPrices, offerQtys, scale, quote.offerPrice, quote.offerQty,
                                   "the size of offer price and offer qty must be equal");
    // Each row is processed before the next is read; if a later row throws, the effects of the
    // earlier ones remain.
    getOrCreateHandler(symbol)->onSnapshot(quote);
  }
}

ConstantPtr FuturesSnapshotEngine::appendUserOrders(const ConstantPtr& data, bool returnIds) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedFuturesUserOrderTable(engineArgument, data);
  // The reader is given the engine's clock offset and price scale, so order prices are in the same
  // units as the quotes.
  FuturesUserOrderReader reader(table, engineArgument, clockOffset, priceScale);
  return insertUserOrderRows<FuturesUserOrderRecord>(reader, returnIds);
}

}  // namespace vlm::MatchingEnginePlugin

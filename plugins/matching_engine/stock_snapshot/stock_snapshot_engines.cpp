/*
 * Turns inserted snapshot rows into quotes and routes each to the handler of its symbol, creating
 * the handler when needed. To save copying, a quote may lend a handler pointers into the inserted
 * table instead of scaled levels. Handlers that accept such levels are listed, and must copy them
 * before the table is released, whether the insert succeeds or raises. Quote inserts, single
 * quotes and order tables each hold the engine mutex throughout, so handlers and the list change
 * under one lock.
 */
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_engines.h"

#include <algorithm>

#include "engine/plugin_bases/matching/price_scale.h"
#include "engine/tables/table.h"
#include "plugins/matching_engine/core/checked_tables.h"
#include "plugins/matching_engine/core/short_text.h"
#include "plugins/matching_engine/core/stock_user_orders.h"

namespace vlm::MatchingEnginePlugin {

namespace stock_snapshot_engine_detail {

constexpr int kTradeLimit = 1000000;

// The levels of a row: prices ×1000 until the first null price of each side, and as many
// quantities. A row whose prices are all plain, in a table that lends its storage, stays
// there (`tableLevels`: the handler copies it when it reads the levels or when the insert
// ends); any other row is scaled into `quote`'s depth block, which raises for a bad price.
void readStockLevels(const VLMArrayVectorIter<double>& bidPrices, const VLMArrayVectorIter<long long>& bidQtys,
                     const VLMArrayVectorIter<double>& offerPrices, const VLMArrayVectorIter<long long>& offerQtys,
                     StockSnapshotQuote& quote) {
  int bids = bidPrices.count();
  int offers = offerPrices.count();
  // Lending needs all four columns to lend their storage and both price sides to be plain. Unequal
  // price and quantity counts also fail this test and go on to the copying path, which raises for
  // them.
  if (bids == bidQtys.count() && offers == offerQtys.count() && bidPrices.lendsValues() && bidQtys.lendsValues() &&
      offerPrices.lendsValues() && offerQtys.lendsValues() && plainPrices(bidPrices.values(), bids, 1000.0) &&
      plainPrices(offerPrices.values(), offers, 1000.0)) {
    quote.bidLevels = bids;
    quote.offerLevels = offers;
    TableLevels& row = quote.tableLevels;
    row.held = true;
    row.bidPrices = bidPrices.values();
    row.bidQtys = bidQtys.values();
    row.offerPrices = offerPrices.values();
    row.offerQtys = offerQtys.values();
    // Only the first price of each side is scaled now, for example 10.25 to 10250; the other
    // levels stay unscaled doubles in the table. The count guards against reading a first price
    // that does not exist.
    if (bids > 0) scalePrices(row.bidPrices, 1, 1000.0, &row.bestBid);
    if (offers > 0) scalePrices(row.offerPrices, 1, 1000.0, &row.bestOffer);
    return;
  }
  // The quote is reused from row to row, so pointers lent for an earlier row have to be dropped
  // before this row's own levels are stored.
  quote.tableLevels = TableLevels();
  std::vector<long long>& depth = quote.depth;
  // Room for the largest case: a price and a quantity for each level of both sides. The block is
  // packed as bid prices, bid quantities, offer prices, offer quantities.
  depth.resize(2 * static_cast<size_t>(bids + offers));
  long long* at = depth.data();
  if (bids != bidQtys.count()) throw RuntimeException("the size of bid price and bid qty must be equal");
  // The level count returned may be below the row's count, since reading stops at the first null
  // price. The quantities then start right after the kept prices, so the block has no gaps.
  quote.bidLevels = scaleLevelPrices(bidPrices.values(), bids, 1000.0, at);
  at = std::copy(bidQtys.values(), bidQtys.values() + quote.bidLevels, at + quote.bidLevels);
  if (offers != offerQtys.count()) throw RuntimeException("the size of offer price and offer qty must be equal");
  quote.offerLevels = scaleLevelPrices(offerPrices.values(), offers, 1000.0, at);
  at = std::copy(offerQtys.values(), offerQtys.values() + quote.offerLevels, at + quote.offerLevels);
  // Cuts the block to what was written. With 10 levels a side and the fourth bid price null, 40
  // slots were reserved and 3 + 3 + 10 + 10 = 26 remain.
  depth.resize(static_cast<size_t>(at - depth.data()));
}

}  // namespace stock_snapshot_engine_detail

using namespace stock_snapshot_engine_detail;

template <class Handler>
StockSnapshotEngine<Handler>::StockSnapshotEngine(const std::string& name, const std::string& user,
                                                  const TablePtr& schemaTable, const EngineArgument& argument,
                                                  const SimulatorOptions& engineOptions)
    : Base(name, "MATCHING_ENGINE_SNAP", user, schemaTable, argument, engineOptions) {}

template <class Handler>
typename StockSnapshotEngine<Handler>::HandlerPtr StockSnapshotEngine<Handler>::createHandler(
    const std::string& symbol) {
  return std::make_shared<Handler>(symbol, this->handlerContext());
}

// Uses the same ×1000 scale as the snapshot levels, so order prices and quote prices compare
// directly as integers.
template <class Handler>
typename StockSnapshotEngine<Handler>::Price StockSnapshotEngine<Handler>::toLimitPrice(double price) const {
  return scalePrice(price, 1000.0);
}

// The holding state is read before the snapshot is applied and again after it, so a handler is
// added only when this snapshot made it a holder.
template <class Handler>
void StockSnapshotEngine<Handler>::route(Handler* handler, StockSnapshotQuote& quote) {
  // A handler holding levels still in the table has been listed when it took them.
  bool listed = handler->holdsTableLevels();
  if (!this->options.mutualTrigger) {
    handler->onSnapshot(quote);
  } else {
    // The snapshot is applied at its handler's own turn in the iteration, not before or after the
    // loop, so the handlers are always visited in the same order; the others receive only the
    // time.
    this->forEachHandler([&](Handler& each) {
      if (&each == handler)
        handler->onSnapshot(quote);
      else
        each.advanceTime(quote.time, false);
    });
  }
  if (!listed && handler->holdsTableLevels()) tableLevelHolders.push_back(handler);
}

// Clearing the list matters as much as copying: its raw pointers must not be followed again after
// the insert is over.
template <class Handler>
void StockSnapshotEngine<Handler>::keepTableLevels() {
  for (Handler* handler : tableLevelHolders) handler->keepTableLevels();
  tableLevelHolders.clear();
}

template <class Handler>
void StockSnapshotEngine<Handler>::processQuote(const std::string& symbol, StockSnapshotQuote& quote) {
  std::unique_lock<Mutex> lock = lockBlocking(this->engineMutex());
  route(this->getOrCreateHandler(symbol).get(), quote);
}

// Differs from the overload above only in finding the handler through the caller's place, which
// saves a lookup by symbol while that place still holds.
template <class Handler>
void StockSnapshotEngine<Handler>::processQuote(const std::string& symbol, StockSnapshotQuote& quote,
                                                HandlerPlace& place) {
  std::unique_lock<Mutex> lock = lockBlocking(this->engineMutex());
  route(&this->handlerAt(symbol, place), quote);
}

// Goes through the live handlers rather than the list, whose pointers may refer to removed ones;
// the list is then emptied without being followed.
template <class Handler>
void StockSnapshotEngine<Handler>::keepLentLevels() {
  std::unique_lock<Mutex> lock = lockBlocking(this->engineMutex());
  // Every handler the engine has now (one removed meanwhile may still be listed).
  for (auto& entry : this->handlers)
    if (entry.second->holdsTableLevels()) entry.second->keepTableLevels();
  tableLevelHolders.clear();
}

// Binds the columns once, then leaves the rows to appendQuoteRows. The local table must outlive
// the pointers lent from it, hence the copying on both ways out.
template <class Handler>
void StockSnapshotEngine<Handler>::appendQuotes(const ConstantPtr& data) {
  std::unique_lock<Mutex> lock = lockBlocking(this->engineMutex());
  const Config& config = this->engineArgument.config;
  bool trades = config.matchMode == 2;
  TablePtr table = toCheckedSnapshotQuoteTable(this->engineArgument, data, config.matchMode);
  const auto& index = std::get<SnapshotQuoteTableIndex>(this->engineArgument.quoteIndex);
  ResultSet rows(table);
  bidPrices.bind(table->getColumn(index.bidPrice));
  bidQtys.bind(table->getColumn(index.bidQty));
  offerPrices.bind(table->getColumn(index.offerPrice));
  offerQtys.bind(table->getColumn(index.offerQty));
  VLMArrayVectorIter<double> tradePrices("trade price", kTradeLimit);
  VLMArrayVectorIter<long long> tradeQtys("trade qty", kTradeLimit);
  // Trade columns are bound only in match mode 2; appendQuoteRows tests the same condition before
  // advancing their iterators, and the two tests must stay in step.
  if (trades) {
    tradePrices.bind(table->getColumn(index.tradePrice));
    tradeQtys.bind(table->getColumn(index.tradeQty));
  }
  try {
    appendQuoteRows(rows, index, tradePrices, tradeQtys);
  } catch (...) {
    keepTableLevels();  // the rows before the failing one stay applied
    throw;
  }
  keepTableLevels();
}

// One quote and one symbol string serve all rows, which reuses their storage. In return each field
// the handlers read has to be set or cleared again for every row.
template <class Handler>
void StockSnapshotEngine<Handler>::appendQuoteRows(ResultSet& rows, const SnapshotQuoteTableIndex& index,
                                                   VLMArrayVectorIter<double>& tradePrices,
                                                   VLMArrayVectorIter<long long>& tradeQtys) {
  bool trades = this->engineArgument.config.matchMode == 2;
  StockSnapshotQuote quote;
  std::string symbol;
  for (INDEX r = 0; r < rows.rows(); ++r) {
    rows.setRow(r);
    // The array iterators have no row number of their own here: each must advance exactly once per
    // row to stay level with the row set.
    bidPrices.next();
    bidQtys.next();
    offerPrices.next();
    offerQtys.next();
    std::string_view text = rows.getString(index.symbol);
    keepText(symbol, text);
    quote.time = rows.getTime(index.timestamp);
    quote.totalBidQty = rows.getLong(index.totalBidQty);
    quote.totalOfferQty = rows.getLong(index.totalOfferQty);
    // A null price is no price (0); a non-finite one raises "price out of range".
    quote.lastPrice = scalePrice(rows.getDouble(index.lastPrice), 1000.0);
    quote.upLimitPrice = scalePrice(rows.getDouble(index.upLimitPrice), 1000.0);
    quote.downLimitPrice = scalePrice(rows.getDouble(index.downLimitPrice), 1000.0);
    readStockLevels(bidPrices, bidQtys, offerPrices, offerQtys, quote);
    // Handlers move the cursor as they walk the trades, so it goes back to the start along with
    // the emptied lists, also when trades are not read.
    quote.trades.cursor = 0;
    quote.trades.prices.clear();
    quote.trades.qtys.clear();
    if (trades) {
      tradePrices.next();
      tradeQtys.next();
      int n = tradePrices.count();
      // Checked before copying, because n quantities are read using the count of the prices.
      if (n != tradeQtys.count()) throw RuntimeException("the size of trade price and trade qty must be equal");
      quote.trades.prices.resize(static_cast<size_t>(n));
      quote.trades.qtys.assign(tradeQtys.values(), tradeQtys.values() + n);
      scalePrices(tradePrices.values(), n, 1000.0, quote.trades.prices.data());
    }
    // The latest time only rises: after rows at 1000 and 990 it stays 1000. It is raised before
    // routing, so it already covers this row when the handlers run.
    if (this->options.mutualTrigger && quote.time > this->options.latestQuoteTime)
      this->options.latestQuoteTime = quote.time;
    route(this->getOrCreateHandler(symbol).get(), quote);
  }
}

// The reader converts rows as the shared insert asks for them, applying the engine's clock offset;
// insertStockOrder feeds the same record type from plain fields.
template <class Handler>
ConstantPtr StockSnapshotEngine<Handler>::appendUserOrders(const ConstantPtr& data, bool returnIds) {
  std::unique_lock<Mutex> lock = lockBlocking(this->engineMutex());
  TablePtr table = toCheckedUserOrderTable(this->engineArgument, data);
  StockUserOrderReader reader(table, this->engineArgument, this->clockOffset);
  return this->template insertUserOrderRows<StockUserOrderRecord>(reader, returnIds);
}

template <class Handler>
long long StockSnapshotEngine<Handler>::insertStockOrder(const StockUserOrderFields& fields) {
  return this->template insertOneUserOrder<StockUserOrderRecord>(
      StockUserOrderFieldsReader(fields, this->engineArgument, this->clockOffset));
}

// The member definitions are in this source only, so each exchange's handler needs its
// instantiation here to match the extern declarations in the header.
template class StockSnapshotEngine<XSHEStockSnapshotHandler>;
template class StockSnapshotEngine<XSHGStockSnapshotHandler>;

}  // namespace vlm::MatchingEnginePlugin

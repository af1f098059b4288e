/*
 * Turns one batch row of a quotation source into the record the simulator takes. A snapshot row
 * goes through two stages: its fields and pointers to its levels are gathered into a SnapshotRow,
 * then that row is scaled into a quote, so a caller can keep the row and do the second stage
 * later. The levels are either lent, as pointers into the table, or scaled into the quote's own
 * depth vector. Trades are added last, and bars are built in a single step.
 */
#include "plugins/backtest/stock/stock_quotes.h"

#include <cfloat>
#include <climits>
#include <cmath>

#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

namespace stock_quotes {

using MatchingEnginePlugin::StockBarQuote;
using MatchingEnginePlugin::StockSnapshotQuote;
using MatchingEnginePlugin::StockTickQuote;

// A bar price: the simulator's null (no fill at it) where the row has none.
[[gnu::always_inline]] inline long long barPrice(double price) { return isUsablePrice(price) ? scaleQuotePrice(price) : LLONG_MIN; }

// Writes the scaled values of one side's levels from `out` on; the position after them.
long long* writeLevelPrices(const double* values, int n, long long* out) {
  for (int i = 0; i < n; ++i) *out++ = scaleQuotePrice(values[i]);
  return out;
}

// Returns the next free position like the price writer, so the blocks of one depth vector can be
// chained; a null quantity is written as 0.
long long* writeLevelQtys(const long long* values, int n, long long* out) {
  for (int i = 0; i < n; ++i) *out++ = quoteQuantity(values[i]);
  return out;
}

// Whether every price scales as the simulator scales a table's levels (scaleQuotePrice and
// its rounding, with no value it would make 0) and every quantity is one (no null).
bool lendable(const double* p, const long long* q, int n) {
  bool plain = true;
  // The negative form matters: NaN, the infinities and the -DBL_MAX null all fail the <= test. One
  // failing level refuses the whole side, and no levels at all pass.
  for (int i = 0; i < n; ++i) plain &= std::fabs(p[i]) <= 9.2e15 && q[i] != LLONG_MIN;
  return plain;
}

// Points `levels` at the row's levels in the table, when they are lendable.
bool lendLevelsOf(const SnapshotRow& row, MatchingEnginePlugin::TableLevels& levels) {
  // Both sides must qualify, since a quote's levels are lent or copied as a whole. On false,
  // levels is left untouched and the caller resets it.
  if (!row.tableLevels || !lendable(row.bidPrices, row.bidQtys, row.bidLevels) ||
      !lendable(row.offerPrices, row.offerQtys, row.offerLevels))
    return false;
  levels.held = true;
  levels.bidPrices = row.bidPrices;
  levels.bidQtys = row.bidQtys;
  levels.offerPrices = row.offerPrices;
  levels.offerQtys = row.offerQtys;
  // Only the best price of each side is scaled here, 10.25 becoming 10250; a side without levels
  // gets 0.
  levels.bestBid = row.bidLevels > 0 ? scaleQuotePrice(levels.bidPrices[0]) : 0;
  levels.bestOffer = row.offerLevels > 0 ? scaleQuotePrice(levels.offerPrices[0]) : 0;
  return true;
}

// The trades of batch row `slot` of a data-type-2 source.
void fillTrades(const StockQuotationSource& source, int slot, MatchingEnginePlugin::SnapshotTradeGroup& trades) {
  // Cleared before the early returns, so a row without trades doesn't keep those of the row
  // before.
  trades.prices.clear();
  trades.qtys.clear();
  trades.cursor = 0;
  int first = source.tradeStart(slot), end = source.tradeEndOffsets[slot];
  if (end <= first) return;
  // A row whose first trade price is null has no trades.
  if (source.tradePriceValues->getDouble(first) == -DBL_MAX) return;
  for (int i = first; i < end; ++i) {
    trades.prices.push_back(scaleQuotePrice(source.tradePriceValues->getDouble(i)));
    trades.qtys.push_back(quoteQuantity(source.tradeQtyValues->getLong(i)));
  }
}

}  // namespace stock_quotes

using namespace stock_quotes;

void fillSnapshotQuote(StockQuotationSource& source, int slot, int dataType, StockSnapshotQuote& quote,
                       bool lendLevels) {
  fillSnapshotLevels(source, slot, quote, lendLevels);
  // Must follow the level fill, which empties the trades.
  if (dataType == 2) fillTrades(source, slot, quote.trades);
}

void readSnapshotRow(MarketQuotationSource& source, int slot, SnapshotRow& row) {
  // The level readers go by table row, the other columns by slot: with batchStart 1000, slot 3 is
  // row 1003.
  source.advanceLevelIterators(source.batchStart + slot);
  const auto& bidPrices = source.bidPriceLevels;
  const auto& bidQtys = source.bidQtyLevels;
  const auto& offerPrices = source.offerPriceLevels;
  const auto& offerQtys = source.offerQtyLevels;
  // One count per side serves both arrays from here on, so unequal counts would read past the
  // shorter one.
  if (bidPrices.count() != bidQtys.count()) throwBacktestError("the size of bid price and bid qty must be equal");
  if (offerPrices.count() != offerQtys.count())
    throwBacktestError("the size of offer price and offer qty must be equal");
  row.bidLevels = bidPrices.count();
  row.offerLevels = offerPrices.count();
  row.bidPrices = bidPrices.values();
  row.bidQtys = bidQtys.values();
  row.offerPrices = offerPrices.values();
  row.offerQtys = offerQtys.values();
  row.tableLevels =
      bidPrices.lendsValues() && bidQtys.lendsValues() && offerPrices.lendsValues() && offerQtys.lendsValues();
  readSnapshotFields(source, slot, row);
}

void fillSnapshotQuote(const SnapshotRow& row, StockSnapshotQuote& quote, bool lendLevels) {
  quote.time = row.time;
  quote.bidLevels = row.bidLevels;
  quote.offerLevels = row.offerLevels;
  if (!lendLevels || !lendLevelsOf(row, quote.tableLevels)) {
    // Drops pointers lent by an earlier row, as the quote is reused.
    quote.tableLevels = MatchingEnginePlugin::TableLevels();
    // Four blocks: bid prices, bid quantities, offer prices, offer quantities. With 2 bids and 1
    // offer the 6 places are 0-1, 2-3, 4 and 5.
    quote.depth.resize(2 * static_cast<size_t>(quote.bidLevels + quote.offerLevels));
    long long* out = quote.depth.data();
    out = writeLevelPrices(row.bidPrices, row.bidLevels, out);
    out = writeLevelQtys(row.bidQtys, row.bidLevels, out);
    out = writeLevelPrices(row.offerPrices, row.offerLevels, out);
    writeLevelQtys(row.offerQtys, row.offerLevels, out);
  }
  quote.totalBidQty = quoteQuantity(row.totalBidQty);
  quote.totalOfferQty = quoteQuantity(row.totalOfferQty);
  quote.lastPrice = scaleQuotePrice(row.lastPrice);
  quote.upLimitPrice = scaleQuotePrice(row.upLimitPrice);
  quote.downLimitPrice = scaleQuotePrice(row.downLimitPrice);
  quote.trades.prices.clear();
  quote.trades.qtys.clear();
  quote.trades.cursor = 0;
}

void fillSnapshotLevels(MarketQuotationSource& source, int slot, StockSnapshotQuote& quote, bool lendLevels) {
  // Can be local: the quote receives values or pointers into the table, never into this row.
  SnapshotRow row;
  readSnapshotRow(source, slot, row);
  fillSnapshotQuote(row, quote, lendLevels);
}

StockBarQuote makeBarQuote(const MarketQuotationSource& source, int slot) {
  StockBarQuote bar;
  bar.time = source.timestamp[slot];
  bar.open = barPrice(source.open[slot]);
  bar.low = barPrice(source.low[slot]);
  bar.high = barPrice(source.high[slot]);
  bar.close = barPrice(source.close[slot]);
  bar.volume = quoteQuantity(source.volume[slot]);
  // Unlike the four prices above, a null limit becomes 0, not LLONG_MIN.
  bar.upLimitPrice = scaleQuotePrice(source.upLimitPrice[slot]);
  bar.downLimitPrice = scaleQuotePrice(source.downLimitPrice[slot]);
  return bar;
}

}  // namespace vlm::BacktestPlugin

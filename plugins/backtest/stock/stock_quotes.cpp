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
long long barPrice(double price) { return isUsablePrice(price) ? scaleQuotePrice(price) : LLONG_MIN; }

// Writes the scaled values of one side's levels from `out` on; the position after them.
long long* writeLevelPrices(const MatchingEnginePlugin::VLMArrayVectorIter<double>& levels, long long* out) {
  const double* values = levels.values();
  for (int i = 0, n = levels.count(); i < n; ++i) *out++ = scaleQuotePrice(values[i]);
  return out;
}

long long* writeLevelQtys(const MatchingEnginePlugin::VLMArrayVectorIter<long long>& levels, long long* out) {
  const long long* values = levels.values();
  for (int i = 0, n = levels.count(); i < n; ++i) *out++ = quoteQuantity(values[i]);
  return out;
}

// Whether every price scales as the simulator scales a table's levels (scaleQuotePrice and
// its rounding, with no value it would make 0) and every quantity is one (no null).
bool lendable(const MatchingEnginePlugin::VLMArrayVectorIter<double>& prices,
              const MatchingEnginePlugin::VLMArrayVectorIter<long long>& qtys) {
  if (!prices.lendsValues() || !qtys.lendsValues()) return false;
  const double* p = prices.values();
  const long long* q = qtys.values();
  bool plain = true;
  for (int i = 0, n = prices.count(); i < n; ++i) plain &= std::fabs(p[i]) <= 9.2e15 && q[i] != LLONG_MIN;
  return plain;
}

// Points `levels` at the row's levels where the table holds them, when they are lendable.
bool lendLevelsOf(const MatchingEnginePlugin::VLMArrayVectorIter<double>& bidPrices,
                  const MatchingEnginePlugin::VLMArrayVectorIter<long long>& bidQtys,
                  const MatchingEnginePlugin::VLMArrayVectorIter<double>& offerPrices,
                  const MatchingEnginePlugin::VLMArrayVectorIter<long long>& offerQtys,
                  MatchingEnginePlugin::TableLevels& levels) {
  if (!lendable(bidPrices, bidQtys) || !lendable(offerPrices, offerQtys)) return false;
  levels.held = true;
  levels.bidPrices = bidPrices.values();
  levels.bidQtys = bidQtys.values();
  levels.offerPrices = offerPrices.values();
  levels.offerQtys = offerQtys.values();
  levels.bestBid = bidPrices.count() > 0 ? scaleQuotePrice(levels.bidPrices[0]) : 0;
  levels.bestOffer = offerPrices.count() > 0 ? scaleQuotePrice(levels.offerPrices[0]) : 0;
  return true;
}

// The trades of batch row `slot` of a data-type-2 source.
void fillTrades(const StockQuotationSource& source, int slot, MatchingEnginePlugin::SnapshotTradeGroup& trades) {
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
  if (dataType == 2) fillTrades(source, slot, quote.trades);
}

void fillSnapshotLevels(MarketQuotationSource& source, int slot, StockSnapshotQuote& quote, bool lendLevels) {
  quote.time = source.timestamp[slot];
  source.advanceLevelIterators(source.batchStart + slot);
  const auto& bidPrices = source.bidPriceLevels;
  const auto& bidQtys = source.bidQtyLevels;
  const auto& offerPrices = source.offerPriceLevels;
  const auto& offerQtys = source.offerQtyLevels;
  if (bidPrices.count() != bidQtys.count()) throwBacktestError("the size of bid price and bid qty must be equal");
  if (offerPrices.count() != offerQtys.count())
    throwBacktestError("the size of offer price and offer qty must be equal");
  quote.bidLevels = bidPrices.count();
  quote.offerLevels = offerPrices.count();
  if (!lendLevels || !lendLevelsOf(bidPrices, bidQtys, offerPrices, offerQtys, quote.tableLevels)) {
    quote.tableLevels = MatchingEnginePlugin::TableLevels();
    quote.depth.resize(2 * static_cast<size_t>(quote.bidLevels + quote.offerLevels));
    long long* out = quote.depth.data();
    out = writeLevelPrices(bidPrices, out);
    out = writeLevelQtys(bidQtys, out);
    out = writeLevelPrices(offerPrices, out);
    writeLevelQtys(offerQtys, out);
  }
  quote.totalBidQty = quoteQuantity(source.totalBidQty[slot]);
  quote.totalOfferQty = quoteQuantity(source.totalOfferQty[slot]);
  quote.lastPrice = scaleQuotePrice(source.lastPrice[slot]);
  quote.upLimitPrice = scaleQuotePrice(source.upLimitPrice[slot]);
  quote.downLimitPrice = scaleQuotePrice(source.downLimitPrice[slot]);
  quote.trades.prices.clear();
  quote.trades.qtys.clear();
  quote.trades.cursor = 0;
}

StockBarQuote makeBarQuote(const MarketQuotationSource& source, int slot) {
  StockBarQuote bar;
  bar.time = source.timestamp[slot];
  bar.open = barPrice(source.open[slot]);
  bar.low = barPrice(source.low[slot]);
  bar.high = barPrice(source.high[slot]);
  bar.close = barPrice(source.close[slot]);
  bar.volume = quoteQuantity(source.volume[slot]);
  bar.upLimitPrice = scaleQuotePrice(source.upLimitPrice[slot]);
  bar.downLimitPrice = scaleQuotePrice(source.downLimitPrice[slot]);
  return bar;
}

}  // namespace vlm::BacktestPlugin

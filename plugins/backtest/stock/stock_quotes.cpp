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

// Prices whose thousandths fit 64 bits with room to spare.
constexpr double PRICE_LIMIT = 9.2e15;

// A bar price: the simulator's null (no fill at it) where the row has none.
long long barPrice(double price) { return isUsablePrice(price) ? scaleQuotePrice(price) : LLONG_MIN; }

// Appends the scaled values of one side's levels to `out`.
void appendLevelPrices(const MatchingEnginePlugin::VLMArrayVectorIter<double>& levels, std::vector<long long>& out) {
  const double* values = levels.values();
  for (int i = 0; i < levels.count(); ++i) out.push_back(scaleQuotePrice(values[i]));
}

void appendLevelQtys(const MatchingEnginePlugin::VLMArrayVectorIter<long long>& levels, std::vector<long long>& out) {
  const long long* values = levels.values();
  for (int i = 0; i < levels.count(); ++i) out.push_back(quoteQuantity(values[i]));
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

bool isUsablePrice(double price) { return price != -DBL_MAX && std::isfinite(price); }

long long scaleQuotePrice(double price) {
  if (!isUsablePrice(price) || std::fabs(price) > PRICE_LIMIT) return 0;
  // Halves away from zero, as llround, without its library call (this runs for every
  // level of every snapshot). The thousandths stay below 2^63, so their integer part
  // converts exactly, and scaled minus that part is the exact fraction.
  const double scaled = price * 1000.0;
  long long whole = static_cast<long long>(scaled);
  const double fraction = scaled - static_cast<double>(whole);
  if (fraction >= 0.5) ++whole;
  else if (fraction <= -0.5) --whole;
  return whole;
}

void fillSnapshotQuote(StockQuotationSource& source, int slot, int dataType, StockSnapshotQuote& quote) {
  quote.time = source.timestamp[slot];
  source.advanceLevelIterators(source.batchStart + slot);
  const auto& bidPrices = source.bidPriceLevels;
  const auto& bidQtys = source.bidQtyLevels;
  const auto& offerPrices = source.offerPriceLevels;
  const auto& offerQtys = source.offerQtyLevels;
  if (bidPrices.count() != bidQtys.count()) throwBacktestError("the size of bid price and bid qty must be equal");
  if (offerPrices.count() != offerQtys.count())
    throwBacktestError("the size of offer price and offer qty must be equal");
  quote.tableLevels = MatchingEnginePlugin::TableLevels();
  quote.bidLevels = bidPrices.count();
  quote.offerLevels = offerPrices.count();
  quote.depth.clear();
  appendLevelPrices(bidPrices, quote.depth);
  appendLevelQtys(bidQtys, quote.depth);
  appendLevelPrices(offerPrices, quote.depth);
  appendLevelQtys(offerQtys, quote.depth);
  quote.totalBidQty = quoteQuantity(source.totalBidQty[slot]);
  quote.totalOfferQty = quoteQuantity(source.totalOfferQty[slot]);
  quote.lastPrice = scaleQuotePrice(source.lastPrice[slot]);
  quote.upLimitPrice = scaleQuotePrice(source.upLimitPrice[slot]);
  quote.downLimitPrice = scaleQuotePrice(source.downLimitPrice[slot]);
  if (dataType == 2) {
    fillTrades(source, slot, quote.trades);
  } else {
    quote.trades.prices.clear();
    quote.trades.qtys.clear();
    quote.trades.cursor = 0;
  }
}

StockBarQuote makeBarQuote(const StockQuotationSource& source, int slot) {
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

StockTickQuote makeTickQuote(const StockQuotationSource& source, int slot) {
  StockTickQuote tick;
  tick.timestamp = source.timestamp[slot];
  tick.sourceType = source.sourceType[slot];
  tick.orderType = source.orderType[slot];
  tick.price = scaleQuotePrice(source.price[slot]);
  tick.qty = quoteQuantity(source.qty[slot]);
  tick.buyNo = quoteQuantity(source.buyNo[slot]);
  tick.sellNo = quoteQuantity(source.sellNo[slot]);
  tick.isBuy = source.direction[slot] == 1;
  tick.seqNum = quoteQuantity(source.seqNum[slot]);
  return tick;
}

}  // namespace vlm::BacktestPlugin

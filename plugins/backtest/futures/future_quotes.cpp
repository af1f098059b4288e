#include "plugins/backtest/futures/future_quotes.h"

#include <cfloat>
#include <climits>
#include <cmath>

#include "engine/plugin_bases/matching/price_scale.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

namespace future_quotes {

using MatchingEnginePlugin::FUTURES_DEPTH_LEVELS;
using MatchingEnginePlugin::FuturesBarQuote;
using MatchingEnginePlugin::FuturesSnapshotQuote;

// Scaled values beyond this stay clear of the 64-bit range after rounding.
constexpr double SCALED_LIMIT = 9.2e18;

// `scaled` rounded half away from zero, as llround rounds it, without a library call:
// adding the largest double below one half (with the value's sign) and truncating.
[[gnu::always_inline]] inline long long roundScaled(double scaled) {
  return static_cast<long long>(scaled + std::copysign(0.49999999999999994, scaled));
}

// A bar price: the simulator's null where the row has none.
long long barPrice(double price, double scale) {
  if (!isUsablePrice(price) || !(std::fabs(price * scale) <= SCALED_LIMIT)) return LLONG_MIN;
  return roundScaled(price * scale);
}

// The levels of one side of a row into `prices` and `qtys`; returns the count.
int copyLevels(const double* p, const long long* q, int n, double scale, long long* prices, long long* qtys) {
  const int levels = n < FUTURES_DEPTH_LEVELS ? n : FUTURES_DEPTH_LEVELS;
  // Rows of plain prices (the usual ones) are scaled in one pass, rounded as the
  // simulator rounds them (an empty level's filler scales to 0 there too).
  if (MatchingEnginePlugin::plainPrices(p, levels, scale))
    for (int i = 0; i < levels; ++i) prices[i] = roundScaled(p[i] * scale);
  else
    for (int i = 0; i < levels; ++i) prices[i] = scaleLevelPrice(p[i], scale);
  for (int i = 0; i < levels; ++i) qtys[i] = quoteQuantity(q[i]);
  return levels;
}

}  // namespace future_quotes

using namespace future_quotes;

long long scaleFuturesPrice(double price, double scale) {
  if (!isUsablePrice(price)) return 0;
  const double scaled = price * scale;
  if (!(std::fabs(scaled) <= SCALED_LIMIT)) return 0;
  return roundScaled(scaled);
}

long long scaleLevelPrice(double price, double scale) {
  // The smallest positive normal double fills empty levels in some data feeds.
  if (price == DBL_MIN) return 0;
  return scaleFuturesPrice(price, scale);
}

void readFuturesSnapshotRow(MarketQuotationSource& source, int slot, SnapshotRow& row) {
  readSnapshotRow(source, slot, row);
  row.highPrice = source.high[slot];
  row.lowPrice = source.low[slot];
}

void fillFuturesSnapshotQuote(const SnapshotRow& row, double scale, FuturesSnapshotQuote& quote) {
  quote.timestamp = row.time;
  quote.bidLevels = copyLevels(row.bidPrices, row.bidQtys, row.bidLevels, scale, quote.bidPrice, quote.bidQty);
  quote.offerLevels =
      copyLevels(row.offerPrices, row.offerQtys, row.offerLevels, scale, quote.offerPrice, quote.offerQty);
  quote.totalOfferQty = quoteQuantity(row.totalOfferQty);
  quote.totalBidQty = quoteQuantity(row.totalBidQty);
  quote.highPrice = scaleFuturesPrice(row.highPrice, scale);
  quote.lowPrice = scaleFuturesPrice(row.lowPrice, scale);
  quote.upLimitPrice = scaleFuturesPrice(row.upLimitPrice, scale);
  quote.downLimitPrice = scaleFuturesPrice(row.downLimitPrice, scale);
  quote.lastPrice = scaleFuturesPrice(row.lastPrice, scale);
}

void fillFuturesSnapshotQuote(MarketQuotationSource& source, int slot, double scale, FuturesSnapshotQuote& quote) {
  SnapshotRow row;
  readFuturesSnapshotRow(source, slot, row);
  fillFuturesSnapshotQuote(row, scale, quote);
}

FuturesBarQuote makeFuturesBarQuote(const MarketQuotationSource& source, int slot, double scale) {
  FuturesBarQuote bar;
  bar.time = source.timestamp[slot];
  bar.open = barPrice(source.open[slot], scale);
  bar.low = barPrice(source.low[slot], scale);
  bar.high = barPrice(source.high[slot], scale);
  bar.close = barPrice(source.close[slot], scale);
  bar.volume = quoteQuantity(source.volume[slot]);
  bar.amount = 0;
  bar.upLimitPrice = scaleFuturesPrice(source.upLimitPrice[slot], scale);
  bar.downLimitPrice = scaleFuturesPrice(source.downLimitPrice[slot], scale);
  return bar;
}

}  // namespace vlm::BacktestPlugin

// Quotation rows of a stock engine's batch turned into the simulator's quote records:
// prices as signed thousandths (halves away from zero), quantities as they are, with the
// nulls the simulator takes as "no value".
#pragma once

#include <cfloat>
#include <climits>
#include <cmath>

#include "plugins/backtest/quotation/quotation_source.h"
#include "plugins/matching_engine/stock_bar/stock_bar_quote.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_quote.h"
#include "plugins/matching_engine/stock_tick/stock_tick_quote.h"

namespace vlm::BacktestPlugin {

// Whether a price may become a symbol's last price: neither null nor NaN nor infinite.
inline bool isUsablePrice(double price) { return price != -DBL_MAX && std::isfinite(price); }
// A price in thousandths; the DOUBLE null, NaN, an infinity or a price beyond ±9.2e15
// (whose thousandths would leave 64 bits) gives 0, the simulator's "no price".
inline long long scaleQuotePrice(double price) {
  // One test: the null (-DBL_MAX), NaN and the infinities all fail it too.
  if (!(std::fabs(price) <= 9.2e15)) return 0;
  // Halves away from zero, as llround, without its library call (this runs for every
  // level of every snapshot). The thousandths stay below 2^63, so their integer part
  // converts exactly, and scaled minus that part is the exact fraction.
  const double scaled = price * 1000.0;
  long long whole = static_cast<long long>(scaled);
  const double fraction = scaled - static_cast<double>(whole);
  // Without branches: prices rounded the one way or the other come in any order.
  return whole + static_cast<long long>(fraction >= 0.5) - static_cast<long long>(fraction <= -0.5);
}
// A quantity; the LONG null gives 0.
inline long long quoteQuantity(long long qty) { return qty == LLONG_MIN ? 0 : qty; }

// A snapshot row as the simulator takes it: its values as the table holds them, and where
// its levels are (`tableLevels`: in the table's own storage, valid as long as the table;
// else in the source's level readers, valid until they move).
struct SnapshotRow {
  long long time = 0;
  double lastPrice = 0;
  double upLimitPrice = 0;
  double downLimitPrice = 0;
  long long totalBidQty = 0;
  long long totalOfferQty = 0;
  double highPrice = 0;  // (futures layouts only)
  double lowPrice = 0;
  const double* bidPrices = nullptr;
  const long long* bidQtys = nullptr;
  const double* offerPrices = nullptr;
  const long long* offerQtys = nullptr;
  int bidLevels = 0;
  int offerLevels = 0;
  bool tableLevels = false;
};
// Reads batch row `slot` of a snapshot source (its level readers move to the row), with the
// level count failures of fillSnapshotQuote. Reads no level value.
void readSnapshotRow(MarketQuotationSource& source, int slot, SnapshotRow& row);
// The same row's fields but its levels.
inline void readSnapshotFields(const MarketQuotationSource& source, int slot, SnapshotRow& row) {
  row.time = source.timestamp[slot];
  row.totalBidQty = source.totalBidQty[slot];
  row.totalOfferQty = source.totalOfferQty[slot];
  row.lastPrice = source.lastPrice[slot];
  row.upLimitPrice = source.upLimitPrice[slot];
  row.downLimitPrice = source.downLimitPrice[slot];
}
// Fills `quote` from `row`, as fillSnapshotQuote does (lending the levels as described
// there when `lendLevels` and the row's levels are in the table), without trades.
void fillSnapshotQuote(const SnapshotRow& row, MatchingEnginePlugin::StockSnapshotQuote& quote, bool lendLevels);
// Fills `quote` from batch row `slot` of a snapshot source (data type 1, or 2 with its
// trades): the source's level readers move to the row. Bid prices and quantities of
// unequal counts fail with "[PLUGIN::BACKTEST] the size of bid price and bid qty must be
// equal", then the same test of the offer side. The previous levels of `quote` are
// replaced (the simulator takes a record's levels over).
// With `lendLevels`, a row whose level prices are all usable and within ±9.2e15 and whose
// quantities are not null lends its levels to the simulator where the table holds them
// (StockSnapshotQuote::tableLevels: scaled as above when first read); the caller then has
// the simulator keep them (keepLentLevels) before the table may go.
void fillSnapshotQuote(StockQuotationSource& source, int slot, int dataType,
                       MatchingEnginePlugin::StockSnapshotQuote& quote, bool lendLevels = false);
// The same for a snapshot row without trades of any source with the futures-style level
// columns (a multi-asset engine's stock rows).
void fillSnapshotLevels(MarketQuotationSource& source, int slot, MatchingEnginePlugin::StockSnapshotQuote& quote,
                        bool lendLevels = false);
// The bar of batch row `slot`. A null open, low, high or close stays a null price the
// simulator fills nothing at.
MatchingEnginePlugin::StockBarQuote makeBarQuote(const MarketQuotationSource& source, int slot);
// The order or trade tick of batch row `slot` (inline: it runs for every tick fed).
inline MatchingEnginePlugin::StockTickQuote makeTickQuote(const StockQuotationSource& source, int slot) {
  MatchingEnginePlugin::StockTickQuote tick;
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

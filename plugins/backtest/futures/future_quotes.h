// Quotation rows of a futures, option or multi-asset source turned into the records of
// the futures simulators: prices as integers of price x the simulator's price scale
// (halves away from zero), quantities as they are, and the values the simulator takes
// as "none" where a row has no usable value (isUsablePrice and quoteQuantity are the
// stock quotes' tests).
#pragma once

#include "plugins/backtest/quotation/quotation_source.h"
#include "plugins/backtest/stock/stock_quotes.h"
#include "plugins/matching_engine/futures/futures_bar_quote.h"
#include "plugins/matching_engine/futures/futures_snapshot_quote.h"

namespace vlm::BacktestPlugin {

// price x scale as an integer; the DOUBLE null, NaN, an infinity or a value whose scaled
// value leaves the 64-bit range gives 0 (no price, no limit).
long long scaleFuturesPrice(double price, double scale);
// A level price: as scaleFuturesPrice, and the smallest positive normal double (an empty
// level's filler) also gives 0.
long long scaleLevelPrice(double price, double scale);

// Reads batch slot `slot` of a source with the futures snapshot columns (readSnapshotRow,
// with its failures, and the high and low prices).
void readFuturesSnapshotRow(MarketQuotationSource& source, int slot, SnapshotRow& row);
// Fills `quote` from a row so read (or read in place with the futures layout). Levels
// beyond the row's counts keep what earlier rows left.
void fillFuturesSnapshotQuote(const SnapshotRow& row, double scale, MatchingEnginePlugin::FuturesSnapshotQuote& quote);
// Both: `quote` from batch slot `slot` of such a source; its level readers move to the row.
void fillFuturesSnapshotQuote(MarketQuotationSource& source, int slot, double scale,
                              MatchingEnginePlugin::FuturesSnapshotQuote& quote);
// The bar of batch slot `slot` of a source with the futures bar columns. An open, low,
// high or close without a usable value is the simulator's null price, at which nothing
// fills.
MatchingEnginePlugin::FuturesBarQuote makeFuturesBarQuote(const MarketQuotationSource& source, int slot,
                                                          double scale);

}  // namespace vlm::BacktestPlugin

// Which value of a quotation row goes to which field of its message, by layout, shared by
// the dictionary and the compiled message pools. A writer `W` stores one field of the
// current message:
//   text(field, std::string_view)   i32(field, int)   i64(field, long long)
//   f64(field, double)              array(field, array-vector column, table row)
//   array(field, resolved array-vector column, table row)
// Field positions are the layout's column positions; field 0 (the symbol) is the caller's.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/quotation/bond_quotation_source.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin::message_layouts {

// Stock snapshot fields 1 to 11: symbolSource (from the column), the prices and totals,
// and the four level arrays.
template <class W>
void stockSnapshot(W& w, const StockQuotationSource& s, int row, int i) {
  std::string_view symbolSource;
  w.text(1, *s.columns[1]->getStringConst(row, 1, &symbolSource));
  w.i64(2, s.timestamp[i]);
  w.f64(3, s.lastPrice[i]);
  w.f64(4, s.upLimitPrice[i]);
  w.f64(5, s.downLimitPrice[i]);
  w.i64(6, s.totalBidQty[i]);
  w.i64(7, s.totalOfferQty[i]);
  for (int f = 8; f < 12; ++f) w.array(f, s.levelRows[static_cast<size_t>(f - 8)], row);
}

// Stock bar fields 1 to 8.
template <class W>
void stockBar(W& w, const StockQuotationSource& s, int i) {
  w.i64(1, s.timestamp[i]);
  w.f64(2, s.open[i]);
  w.f64(3, s.low[i]);
  w.f64(4, s.high[i]);
  w.f64(5, s.close[i]);
  w.i64(6, s.volume[i]);
  w.f64(7, s.upLimitPrice[i]);
  w.f64(8, s.downLimitPrice[i]);
}

// Tick fields 1 to 11.
template <class W>
void tick(W& w, const StockQuotationSource& s, int i) {
  w.i32(1, s.tickSymbolSource[i]);
  w.i64(2, s.timestamp[i]);
  w.i32(3, s.sourceType[i]);
  w.i32(4, s.orderType[i]);
  w.f64(5, s.price[i]);
  w.i64(6, s.qty[i]);
  w.i64(7, s.buyNo[i]);
  w.i64(8, s.sellNo[i]);
  w.i32(9, s.direction[i]);
  w.i32(10, s.channelNo[i]);
  w.i64(11, s.seqNum[i]);
}

// The snapshot fields 12 to 20 of ticks with snapshots.
template <class W>
void tickSnapshot(W& w, const StockQuotationSource& s, int row, int i) {
  w.f64(12, s.lastPrice[i]);
  w.f64(13, s.upLimitPrice[i]);
  w.f64(14, s.downLimitPrice[i]);
  w.i64(15, s.totalBidQty[i]);
  w.i64(16, s.totalOfferQty[i]);
  for (int f = 17; f < 21; ++f) w.array(f, s.columns[static_cast<size_t>(f)], row);
}

// Futures snapshot fields 1 to 14 (option and multi-asset snapshots begin alike).
template <class W>
void futuresSnapshot(W& w, const MarketQuotationSource& s, int row, int i) {
  w.text(1, s.symbolSource[i]);
  w.i64(2, s.timestamp[i]);
  w.i32(3, s.tradingDay[i]);
  w.f64(4, s.lastPrice[i]);
  w.f64(5, s.upLimitPrice[i]);
  w.f64(6, s.downLimitPrice[i]);
  w.i64(7, s.totalBidQty[i]);
  w.i64(8, s.totalOfferQty[i]);
  for (int f = 9; f < 13; ++f) w.array(f, s.levelRows[static_cast<size_t>(f - 9)], row);
  w.f64(13, s.high[i]);
  w.f64(14, s.low[i]);
}

// Futures bar fields 1 to 10 (option and multi-asset bars begin alike).
template <class W>
void futuresBar(W& w, const MarketQuotationSource& s, int i) {
  w.text(1, s.symbolSource[i]);
  w.i64(2, s.timestamp[i]);
  w.i32(3, s.tradingDay[i]);
  w.f64(4, s.open[i]);
  w.f64(5, s.low[i]);
  w.f64(6, s.high[i]);
  w.f64(7, s.close[i]);
  w.i64(8, s.volume[i]);
  w.f64(9, s.upLimitPrice[i]);
  w.f64(10, s.downLimitPrice[i]);
}

// CFETS bond quote fields 1 and 2: symbolSource and timestamp.
template <class W>
void bondQuoteHead(W& w, const BondQuotationSource& s, int i) {
  w.text(1, s.cfetsSymbolSource[i]);
  w.i64(2, s.timestamp[i]);
}

// CFETS bond quote fields 1 to 14: symbolSource, timestamp and the twelve level and trade
// arrays, taken from the batch's row bounds.
template <class W>
void bondQuote(W& w, const BondQuotationSource& s, int i) {
  bondQuoteHead(w, s, i);
  int f = 3;
  for (const ArrayColumnBatch* c : s.cfetsArrayColumns()) w.array(f++, c->slice(i));
}

// CFETS bond bar fields 1 to 7.
template <class W>
void bondBar(W& w, const BondQuotationSource& s, int i) {
  w.text(1, s.symbolName[i]);
  w.i64(2, s.timestamp[i]);
  w.f64(3, s.tradeClean[i]);
  w.f64(4, s.tradeDirty[i]);
  w.f64(5, s.tradeAccruedInterest[i]);
  w.f64(6, s.yield[i]);
  w.f64(7, s.barTradeVolume[i]);
}

// Shanghai exchange bond trade fields 1 to 10.
template <class W>
void bondTransaction(W& w, const BondQuotationSource& s, int i) {
  w.i64(1, s.timestamp[i]);
  w.text(2, s.symbolName[i]);
  w.i64(3, s.tradeTime[i]);
  w.f64(4, s.tradeClean[i]);
  w.f64(5, s.tradeAccruedInterest[i]);
  w.f64(6, s.tradeDirty[i]);
  w.f64(7, s.yield[i]);
  w.i32(8, s.tradeVolume[i]);
  w.f64(9, s.tradeValue[i]);
  w.i32(10, s.tradeType[i]);
}

// The five bar fields of snapshots from `first` (open, close, low, high, volume) when the
// message carries them; the first field after them.
template <class W>
int snapshotBars(W& w, const QuotationSource& s, bool withBars, int first, int i) {
  if (!withBars) return first;
  w.f64(first, s.barOpen[i]);
  w.f64(first + 1, s.barClose[i]);
  w.f64(first + 2, s.barLow[i]);
  w.f64(first + 3, s.barHigh[i]);
  w.i64(first + 4, s.barVolume[i]);
  return first + 5;
}

[[noreturn, gnu::cold, gnu::noinline]] inline void throwInvalidExtendType(int field) {
  throwBacktestError("Invalid type extend column " + std::to_string(field) + ".");
}

// `count` extend columns from field `first`, by the fields' declared `types`. Reading
// position `i` of the source's extend data (`i` is the row's batch position, `row` its
// table row for "signal").
template <class W>
[[gnu::always_inline]] inline void extendColumns(W& w, const QuotationSource& s, const std::vector<int>& types,
                                                 int first, int count, int i, int row) {
  for (int j = 0; j < count; ++j) {
    int field = first + j;
    size_t slot = static_cast<size_t>(s.extend.entry(j).second);
    switch (types[static_cast<size_t>(field)]) {
      case DT_INT:
        w.i32(field, s.extend.intValues[slot][i]);
        break;
      case DT_DOUBLE:
        w.f64(field, s.extend.doubleValues[slot][i]);
        break;
      case DT_STRING:
        w.text(field, s.extend.stringValues[slot][i]);
        break;
      case DT_DOUBLE + DT_ARRAY_BASE:
        w.array(field, s.extend.arrayColumns[slot], row);
        break;
      default:
        throwInvalidExtendType(field);
    }
  }
}

}  // namespace vlm::BacktestPlugin::message_layouts

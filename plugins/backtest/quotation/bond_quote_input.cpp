#include "plugins/backtest/quotation/bond_quote_input.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <type_traits>

#include "engine_support/exceptions.h"

namespace vlm::BacktestPlugin {

namespace {

constexpr int MAX_BOND_LEVELS = 1024;

void requireEqual(int a, int b, const char* message) {
  if (a != b) throw RuntimeException(message);
}

// Reads `count` values of `column` from its flat values into `out` (resized).
template <class T>
void readValues(const ArrayColumnBatch& column, int p, int count, std::vector<T>& out) {
  out.resize(static_cast<size_t>(count));
  if (count == 0) return;
  int start = column.start(p);
  const T* read;
  if constexpr (std::is_same_v<T, double>)
    read = column.values->getDoubleConst(start, count, out.data());
  else if constexpr (std::is_same_v<T, long long>)
    read = column.values->getLongConst(start, count, out.data());
  else
    read = column.values->getIntConst(start, count, out.data());
  if (read != out.data()) std::copy(read, read + count, out.begin());
}

long long quantityOrZero(long long q) { return q == LLONG_MIN ? 0 : q; }

}  // namespace

long long scaleBondPrice(double price) {
  if (price == -DBL_MAX || !std::isfinite(price)) return 0;
  double scaled = price * MatchingEnginePlugin::XBOND_PRICE_FACTOR;
  if (!(std::fabs(scaled) < 9.2e18)) return 0;
  return std::llround(scaled);
}

int buildBondQuoteInput(const std::string& simulatorExchange, const BondQuotationSource& source,
                        MatchingEnginePlugin::XBondQuote& quote, BondLevelScratch& scratch, int p) {
  quote.time = source.timestamp[p];
  int bidPrices = source.bidPriceColumn.count(p), bidQtys = source.bidQtyColumn.count(p);
  int bidSettl = source.bidSettlTypeColumn.count(p);
  int askPrices = source.askPriceColumn.count(p), askQtys = source.askQtyColumn.count(p);
  int askSettl = source.askSettlTypeColumn.count(p);
  requireEqual(bidPrices, bidQtys, "the number of bidPrice and bidQty must be equal. ");
  requireEqual(askPrices, askQtys, "the number of offerPrice and offerQty must be equal. ");
  requireEqual(bidPrices, bidSettl, "the number of bidPrice and bidSettlType must be equal. ");
  requireEqual(askPrices, askSettl, "the number of offerPrice and offerSettlType must be equal. ");
  if (bidPrices > MAX_BOND_LEVELS || askPrices > MAX_BOND_LEVELS)
    throw RuntimeException("the number of bidPrice, offerPrice, bidQty, offerQty must be less than " +
                           std::to_string(MAX_BOND_LEVELS));
  // The four trade columns are read with tradePrice's extent: each must have as many
  // values in the row.
  int trades = source.tradePriceColumn.count(p);
  requireEqual(trades, source.tradeQtyColumn.count(p), "the number of tradePrice and tradeQty must be equal. ");
  requireEqual(trades, source.settlTypeColumn.count(p), "the number of tradePrice and settlType must be equal. ");
  requireEqual(trades, source.yieldColumn.count(p), "the number of tradePrice and yield must be equal. ");

  quote.bidPrices.resize(static_cast<size_t>(bidPrices));
  quote.bidQtys.resize(static_cast<size_t>(bidPrices));
  quote.bidSettlTypes.resize(static_cast<size_t>(bidPrices));
  quote.askPrices.resize(static_cast<size_t>(askPrices));
  quote.askQtys.resize(static_cast<size_t>(askPrices));
  quote.askSettlTypes.resize(static_cast<size_t>(askPrices));
  if (simulatorExchange == "CFFEX") {
    quote.bidParties.resize(static_cast<size_t>(bidPrices));
    quote.askParties.resize(static_cast<size_t>(askPrices));
  }
  readValues(source.bidPriceColumn, p, bidPrices, scratch.bidPrices);
  readValues(source.bidQtyColumn, p, bidPrices, scratch.bidQtys);
  readValues(source.bidSettlTypeColumn, p, bidPrices, scratch.bidSettlTypes);
  readValues(source.askPriceColumn, p, askPrices, scratch.askPrices);
  readValues(source.askQtyColumn, p, askPrices, scratch.askQtys);
  readValues(source.askSettlTypeColumn, p, askPrices, scratch.askSettlTypes);
  for (int i = 0; i < bidPrices; ++i) {
    quote.bidPrices[i] = scaleBondPrice(scratch.bidPrices[i]);
    quote.bidQtys[i] = quantityOrZero(scratch.bidQtys[i]);
    quote.bidSettlTypes[i] = scratch.bidSettlTypes[i];
  }
  for (int i = 0; i < askPrices; ++i) {
    quote.askPrices[i] = scaleBondPrice(scratch.askPrices[i]);
    quote.askQtys[i] = quantityOrZero(scratch.askQtys[i]);
    quote.askSettlTypes[i] = scratch.askSettlTypes[i];
  }

  std::string_view symbolSource = source.cfetsSymbolSource[p];
  int code = symbolSource == "X_BOND" ? 1 : symbolSource == "ESP" ? 2 : symbolSource == "CFFEX_BOND" ? 3 : 0;
  if (code == 0) throw RuntimeException("symbolSource must be X_BOND, ESP or CFFEX_BOND");

  quote.reservedA = 0;
  readValues(source.tradePriceColumn, p, trades, scratch.tradePrices);
  readValues(source.tradeQtyColumn, p, trades, scratch.tradeQtys);
  readValues(source.settlTypeColumn, p, trades, scratch.tradeSettlTypes);
  readValues(source.yieldColumn, p, trades, scratch.tradeYields);
  // A row whose first trade price is null carries no trades.
  if (trades != 0 && scratch.tradePrices[0] == -DBL_MAX) trades = 0;
  quote.tradeCount = trades;
  size_t t = static_cast<size_t>(trades);
  quote.tradePrices.resize(t);
  quote.tradeQtys.resize(t);
  quote.tradeSettlTypes.resize(t);
  quote.tradeYields.resize(t);
  scratch.tradePricesOrZero.resize(t);
  for (size_t i = 0; i < t; ++i) {
    double price = scratch.tradePrices[i];
    quote.tradePrices[i] = scaleBondPrice(price);
    quote.tradeQtys[i] = quantityOrZero(scratch.tradeQtys[i]);
    quote.tradeSettlTypes[i] = scratch.tradeSettlTypes[i];
    scratch.tradePricesOrZero[i] = price == -DBL_MAX ? 0 : price;
  }
  if (trades != 0) {
    std::copy(scratch.tradeYields.begin(), scratch.tradeYields.begin() + trades, quote.tradeYields.begin());
    scratch.tradeYieldsCopy.assign(scratch.tradeYields.begin(), scratch.tradeYields.begin() + trades);
  } else {
    scratch.tradeYieldsCopy.clear();
  }
  return code;
}

}  // namespace vlm::BacktestPlugin

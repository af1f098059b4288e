#include "plugins/backtest/quotation/bond_quote_input.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "engine/values/fixed_vector.h"
#include "engine_support/exceptions.h"

namespace vlm::BacktestPlugin {

namespace {

constexpr int MAX_BOND_LEVELS = 1024;

void requireEqual(int a, int b, const char* message) {
  if (a != b) throw RuntimeException(message);
}

template <class T>
constexpr int storedTypeOf() {
  if constexpr (std::is_same_v<T, double>) return DT_DOUBLE;
  else if constexpr (std::is_same_v<T, long long>) return DT_LONG;
  else return DT_INT;
}

// The `count` values at `values` written straight into `target` when it is a plain vector
// of T with room for them (as a message's arrays are), keeping the source's null flag as
// copyArraySlice does; false, with nothing done, otherwise.
template <class T>
bool assignStored(Vector& target, const T* values, int count, bool containNull) {
  if (target.getType() != storedTypeOf<T>() || typeid(target) != typeid(FixedVector<T>)) return false;
  return static_cast<FixedVector<T>&>(target).assignInRoom(values, count, count > 0 && containNull);
}

// Row p of `column`: its `count` values as T, read in place when the flat values are
// stored as T, else converted into `buffer`. With `target` (a message vector) the row is
// also copied there: a block copy when both sides hold T, else as copyArraySlice does.
template <class T>
const T* readRow(const ArrayColumnBatch& column, int p, int count, std::vector<T>& buffer, Vector* target) {
  constexpr int type = storedTypeOf<T>();
  const int start = column.start(p);
  const T* values = column.stored<T>(start, type);
  if (target && !(values && assignStored(*target, values, count, column.containNull))) {
    if (values && target->getType() == type && count > 0) {
      target->clear();
      if (target->growUnwritten(count)) {
        if (void* destination = target->getDataArray()) {
          std::memcpy(destination, values, static_cast<size_t>(count) * sizeof(T));
          target->setNullFlag(column.values->getNullFlag());
        } else {
          copyArraySlice(column.slice(p), type, *target);
        }
      } else {
        copyArraySlice(column.slice(p), type, *target);
      }
    } else {
      copyArraySlice(column.slice(p), target->getType(), *target);
    }
  }
  if (values || count == 0) return values;
  buffer.resize(static_cast<size_t>(count));
  if constexpr (std::is_same_v<T, double>)
    return column.values->getDoubleConst(start, count, buffer.data());
  else if constexpr (std::is_same_v<T, long long>)
    return column.values->getLongConst(start, count, buffer.data());
  else
    return column.values->getIntConst(start, count, buffer.data());
}

long long quantityOrZero(long long q) { return q == LLONG_MIN ? 0 : q; }

Vector* messageVector(const CfetsMessageArrays* message, int k) {
  return message ? (*message)[static_cast<size_t>(k)] : nullptr;
}

// scaleBondPrice, inlined into the row loops (the exported function may be interposed).
inline long long scaledPrice(double price) {
  if (price == -DBL_MAX || !std::isfinite(price)) return 0;
  double scaled = price * MatchingEnginePlugin::XBOND_PRICE_FACTOR;
  if (!(std::fabs(scaled) < 9.2e18)) return 0;
  // Halves away from zero. Below 2^53 the truncation and the fraction are exact; above
  // it every double is whole, so the fraction is 0.
  long long whole = static_cast<long long>(scaled);
  double fraction = scaled - static_cast<double>(whole);
  if (fraction >= 0.5) return whole + 1;
  if (fraction <= -0.5) return whole - 1;
  return whole;
}

}  // namespace

long long scaleBondPrice(double price) { return scaledPrice(price); }

int checkBondQuoteRow(const BondQuotationSource& source, int p) {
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
  std::string_view symbolSource = source.cfetsSymbolSource[p];
  int code = symbolSource == "X_BOND" ? 1 : symbolSource == "ESP" ? 2 : symbolSource == "CFFEX_BOND" ? 3 : 0;
  if (code == 0) throw RuntimeException("symbolSource must be X_BOND, ESP or CFFEX_BOND");
  return code;
}

namespace {

// One side of a quote: its columns in the source, its fields in the quote, its read
// buffers, and the place of its settlement types among the message's arrays.
struct QuoteSide {
  const ArrayColumnBatch& settlColumn;
  const ArrayColumnBatch& qtyColumn;
  const ArrayColumnBatch& priceColumn;
  const ArrayColumnBatch& yieldColumn;
  std::vector<long long>& prices;
  std::vector<long long>& qtys;
  std::vector<int>& settlTypes;
  std::vector<std::string>& parties;
  std::vector<int>& settlBuffer;
  std::vector<long long>& qtyBuffer;
  std::vector<double>& priceBuffer;
  int firstArray;
};

// Reads side `s` of row p into the quote (and the message) and returns its best price,
// 0 without levels.
double readSide(const QuoteSide& s, int p, bool withParties, const CfetsMessageArrays* message) {
  const int levels = s.priceColumn.count(p);
  const size_t n = static_cast<size_t>(levels);
  s.prices.resize(n);
  s.qtys.resize(n);
  s.settlTypes.resize(n);
  if (withParties) s.parties.resize(n);
  // Message fields in the source's column order: settlement types, quantities, prices, yields.
  const int* settl = readRow(s.settlColumn, p, levels, s.settlBuffer, messageVector(message, s.firstArray));
  const long long* qtys = readRow(s.qtyColumn, p, levels, s.qtyBuffer, messageVector(message, s.firstArray + 1));
  const double* prices = readRow(s.priceColumn, p, levels, s.priceBuffer, messageVector(message, s.firstArray + 2));
  for (size_t i = 0; i < n; ++i) {
    s.prices[i] = scaledPrice(prices[i]);
    s.qtys[i] = quantityOrZero(qtys[i]);
    s.settlTypes[i] = settl[i];
  }
  const double best = levels ? prices[0] : 0.0;
  if (message) readRow(s.yieldColumn, p, levels, s.priceBuffer, messageVector(message, s.firstArray + 3));
  return best;
}

}  // namespace

void readBondQuoteRow(std::string_view simulatorExchange, const BondQuotationSource& source,
                      MatchingEnginePlugin::XBondQuote& quote, BondLevelScratch& scratch, int p,
                      const CfetsMessageArrays* message) {
  quote.time = source.timestamp[p];
  const bool withParties = simulatorExchange == "CFFEX";
  scratch.bestBid = readSide({source.bidSettlTypeColumn, source.bidQtyColumn, source.bidPriceColumn,
                              source.bidYieldColumn, quote.bidPrices, quote.bidQtys, quote.bidSettlTypes,
                              quote.bidParties, scratch.bidSettlTypes, scratch.bidQtys, scratch.bidPrices, 0},
                             p, withParties, message);
  scratch.bestAsk = readSide({source.askSettlTypeColumn, source.askQtyColumn, source.askPriceColumn,
                              source.askYieldColumn, quote.askPrices, quote.askQtys, quote.askSettlTypes,
                              quote.askParties, scratch.askSettlTypes, scratch.askQtys, scratch.askPrices, 4},
                             p, withParties, message);

  quote.reservedA = 0;
  int trades = source.tradePriceColumn.count(p);
  const double* prices = readRow(source.tradePriceColumn, p, trades, scratch.tradePrices, messageVector(message, 8));
  const long long* qtys = readRow(source.tradeQtyColumn, p, trades, scratch.tradeQtys, messageVector(message, 9));
  const int* settl = readRow(source.settlTypeColumn, p, trades, scratch.tradeSettlTypes, messageVector(message, 10));
  const double* yields = readRow(source.yieldColumn, p, trades, scratch.tradeYields, messageVector(message, 11));
  // A row whose first trade price is null carries no trades.
  if (trades != 0 && prices[0] == -DBL_MAX) trades = 0;
  quote.tradeCount = trades;
  size_t t = static_cast<size_t>(trades);
  quote.tradePrices.resize(t);
  quote.tradeQtys.resize(t);
  quote.tradeSettlTypes.resize(t);
  quote.tradeYields.assign(yields, yields + t);
  scratch.tradePricesOrZero.resize(t);
  for (size_t i = 0; i < t; ++i) {
    double price = prices[i];
    quote.tradePrices[i] = scaledPrice(price);
    quote.tradeQtys[i] = quantityOrZero(qtys[i]);
    quote.tradeSettlTypes[i] = settl[i];
    scratch.tradePricesOrZero[i] = price == -DBL_MAX ? 0 : price;
  }
  scratch.tradeYieldsCopy.assign(yields, yields + t);
}

int buildBondQuoteInput(std::string_view simulatorExchange, const BondQuotationSource& source,
                        MatchingEnginePlugin::XBondQuote& quote, BondLevelScratch& scratch, int p) {
  const int code = checkBondQuoteRow(source, p);
  readBondQuoteRow(simulatorExchange, source, quote, scratch, p, nullptr);
  return code;
}

}  // namespace vlm::BacktestPlugin

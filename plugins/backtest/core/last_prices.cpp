// The latest prices of every symbol, the benchmark's series and the initial positions.
#include <cfloat>
#include <cmath>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/finite_values.h"
#include "plugins/backtest/core/account_benchmark.h"
#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace last_prices {

// A value that is not finite is appended as a null rather than skipped, because
// getBenchmarkNetValue needs the price and net-value series to stay equally long.
void appendFiniteOrNull(const VectorPtr& v, double value) {
  double d = finiteOrDoubleNull(value);
  v->appendDouble(&d, 1);
}

double lastOf(const VectorPtr& v) { return v->getDouble(v->size() - 1); }

}  // namespace last_prices

using namespace last_prices;

double BacktestEngine::getLastPrice(std::string_view symbol, const PriceMap& prices) const {
  auto found = prices.find(symbol);
  if (found == prices.end())
    throwBacktestError("Market data for symbol " + std::string(symbol) +
                       " has not been received yet, and its last price is unavailable.");
  return found->second;
}

// (Inline: every quotation row stores its price here; only this file calls it.)
inline void BacktestEngine::storeLastPrice(std::string_view symbol, double price, bool refresh, double& last) {
  if (config.multiAssetSubEngine && accountBenchmark && symbol == accountBenchmark->symbol) {
    // A negative startPrice means none has been taken yet. Starting from -1, prices of 10 and then
    // 12 leave startPrice at 10 and lastPrice at 12.
    if (accountBenchmark->startPrice < 0) accountBenchmark->startPrice = price;
    accountBenchmark->lastPrice = price;
  }
  // `last` is the symbol's entry in lastPrices. It must be written before the next line, because
  // initBenchmarkStartPrice reads the price back from that map.
  last = price;
  // -DBL_MAX marks a start price not yet set. Testing it here spares the call on rows that come
  // after it is set.
  if (refresh && !config.benchmark.empty() && benchmarkStartPrice == -DBL_MAX) initBenchmarkStartPrice(symbol);
}

void BacktestEngine::updateLastPrice(std::string_view symbol, double price, bool refresh) {
  storeLastPrice(symbol, price, refresh, lastPrices[PriceMap::key(symbol)]);
}

// `place` is a position the caller keeps between calls, and only a hint: the entry there must
// carry this symbol, so a stale or out-of-range value costs a keyed store and is then corrected.
void BacktestEngine::updateLastPrice(std::string_view symbol, double price, bool refresh, size_t& place) {
  if (place < lastPrices.size() && lastPrices.at(place).first == symbol) {
    storeLastPrice(symbol, price, refresh, lastPrices.at(place).second);
    return;
  }
  updateLastPrice(symbol, price, refresh);
  place = lastPrices.indexOf(symbol);
}

void BacktestEngine::initBenchmarkStartPrice(std::string_view symbol) {
  if (config.benchmark.empty() || benchmarkStartPrice != -DBL_MAX || symbol != config.benchmark) return;
  double price = getLastPrice(config.benchmark, lastPrices);
  // A zero price is not taken as the start: benchmarkStartPrice stays at -DBL_MAX, so a later
  // refresh tries again.
  if (price == 0) return;
  benchmarkStartPrice = price;
  appendFiniteOrNull(benchmarkPrices, price);
}

void BacktestEngine::updatePriceFields(std::string_view symbol, const MarketQuotationSource& source, int index) {
  const PriceMap::Key key = PriceMap::key(symbol);
  upLimitPrices[key] = source.upLimitPrice[index];
  downLimitPrices[key] = source.downLimitPrice[index];
  if (config.dataType == 3 || config.dataType == 4) {
    lowPrices[key] = source.low[index];
    highPrices[key] = source.high[index];
  }
}

// One `place` serves up to four maps, which works while the symbol sits at the same position in
// each. If any of them disagrees, the keyed overload does the writing.
void BacktestEngine::updatePriceFields(std::string_view symbol, const MarketQuotationSource& source, int index,
                                       size_t& place) {
  const bool bars = config.dataType == 3 || config.dataType == 4;
  auto holds = [&](const PriceMap& prices) { return place < prices.size() && prices.at(place).first == symbol; };
  // All maps concerned are checked before the first write. Without bars the low and high maps are
  // left out, since the keyed overload does not fill them then.
  if (holds(upLimitPrices) && holds(downLimitPrices) && (!bars || (holds(lowPrices) && holds(highPrices)))) {
    upLimitPrices.at(place).second = source.upLimitPrice[index];
    downLimitPrices.at(place).second = source.downLimitPrice[index];
    if (bars) {
      lowPrices.at(place).second = source.low[index];
      highPrices.at(place).second = source.high[index];
    }
    return;
  }
  updatePriceFields(symbol, source, index);
  place = upLimitPrices.indexOf(symbol);
}

DictionaryPtr BacktestEngine::getLastestPrices(const std::string& symbol) const {
  DictionaryPtr prices = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  auto add = [&](const std::string& s, double price) {
    prices->set(Util::createString(s), Util::createDouble(finiteOrDoubleNull(price)));
  };
  if (symbol.empty()) {
    for (const auto& [s, price] : lastPrices) add(s, price);
  } else {
    add(symbol, getLastPrice(symbol, lastPrices));
  }
  return prices;
}

double BacktestEngine::getBenchmarkNetValue(double price) const {
  const std::string& benchmark = config.benchmark;
  if (benchmark.empty()) return 0;
  // The negated test also catches NaN, which `price <= 0` would let through. recordBenchmarkDay
  // passes -1 to get the last stored price.
  if (!(price > 0)) price = getLastPrice(benchmark, lastPrices);
  if (benchmarkStartPrice == -DBL_MAX) throwBacktestError("Can't get the benchmark start price of " + benchmark + ".");
  // Equal, non-zero lengths mean that lastOf has an element to read in both series and that the
  // two belong together. With net value 1.2, day-end price 50 and price 55, the result is 1.2 * 55
  // / 50 = 1.32.
  INDEX n = benchmarkPrices->size();
  if (n == 0 || n != benchmarkNetValues->size())
    throwBacktestError("Fatal error occurs in computing benchmark net value.");
  // Compounded: the last day-end net value grown by the price's move since that day end.
  return lastOf(benchmarkNetValues) * price / lastOf(benchmarkPrices);
}

void BacktestEngine::recordBenchmarkDay() {
  if (config.benchmark.empty()) return;
  // Computed before either append: with the new price already in its series, the lengths would
  // differ and getBenchmarkNetValue would throw.
  double value = getBenchmarkNetValue(-1);
  appendFiniteOrNull(benchmarkPrices, getLastPrice(config.benchmark, lastPrices));
  appendFiniteOrNull(benchmarkNetValues, value);
}

void BacktestEngine::checkInitialPosition(long long qty, double price, double lastPrice, bool skipLastPrice) const {
  if (price <= 0) throwBacktestError("OrderPrice in initial position should greater than zero.");
  if (!skipLastPrice && lastPrice <= 0) throwBacktestError("LastPrice in initial position should greater than zero.");
  int group = config.strategyGroup;
  // Futures and options may start with a negative quantity: -5 passes here but is refused for the
  // other groups.
  if (group == FUTURES_GROUP || group == OPTION_GROUP) {
    if (qty == 0) throwBacktestError("OrderQty in initial position can't equal to zero.");
  } else if (qty <= 0) {
    throwBacktestError("OrderQty in initial position should greater than zero.");
  }
}

void BacktestEngine::loadInitialPositions(Heap*) {
  const int group = config.strategyGroup;
  const TablePtr& table = config.initialPositions;
  if ((group != STOCK_GROUP && group != BOND_GROUP) || !table) return;
  const bool bond = group == BOND_GROUP;
  ConstantPtr symbols = table->getColumn(0), quantities = table->getColumn(1), prices = table->getColumn(2);
  // For bonds no fourth column is read; the rows pass 0.0 as last price and skip its check.
  ConstantPtr lastPricesColumn = bond ? ConstantPtr() : table->getColumn(3);
  for (INDEX row = 0; row < table->size(); ++row) {
    long long qty = quantities->getLong(row);
    double price = prices->getDouble(row);
    double last = bond ? 0.0 : lastPricesColumn->getDouble(row);
    // Rows are checked and set one by one, so a bad row throws with the rows before it already
    // set.
    checkInitialPosition(qty, price, last, bond);
    setPositionImpl(symbols->getString(row), qty, price, last, false, true);
  }
}

void BacktestEngine::setPosition(const std::string& symbol, long long qty, double price, double lastPrice) {
  // A call during initialize returns without an error, before the group or any argument is looked
  // at.
  if (indicatorState.inInitialize) return;
  int group = config.strategyGroup;
  if (group != STOCK_GROUP && group != FUTURES_GROUP && group != OPTION_GROUP && group != BOND_GROUP)
    throwBacktestError("only support setPosition interface in stock, bond, futures, option and multi backtest.");
  if (!indicatorState.initializePending) throwBacktestError("Invoke setPosition should before appendQuotationMsg.");
  checkInitialPosition(qty, price, lastPrice, false);
  setPositionImpl(symbol, qty, price, lastPrice, true, indicatorState.initializePending);
}

}  // namespace vlm::BacktestPlugin

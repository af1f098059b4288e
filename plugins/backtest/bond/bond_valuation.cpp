// Bonds valued with the engine's analytics builtins at the current trade date, and the
// account's portfolio figures: cash, the clean market value of the positions at their
// last prices, equity with the cash open orders reserve, net value and the day's return.
#include <algorithm>

#include "engine/util/util.h"
#include "engine/values/dictionary.h"
#include "engine/values/function_def.h"
#include "plugins/backtest/bond/bond_analytics.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"

namespace vlm::BacktestPlugin {

namespace bond_valuation {

// Portfolio row columns.
enum BondPortfolioColumn : int {
  // The values are column positions. Cash to total profit must stay adjacent and in this order,
  // because the compiled path writes them as BOND_P_CASH + i.
  BOND_P_TRADE_DATE = 0,
  BOND_P_CASH,
  BOND_P_TOTAL_MARKET_VALUE,
  BOND_P_TOTAL_EQUITY,
  BOND_P_NET_VALUE,
  BOND_P_TOTAL_RETURN,
  BOND_P_RATIO,
  BOND_P_PNL,
  BOND_P_TOTAL_PROFIT,
  // The two benchmark columns are written only for daily rows, and only when a benchmark is
  // configured.
  BOND_P_BENCHMARK_CLOSE_PRICE,
  BOND_P_BENCHMARK_NET_VALUE,
};

// The DOUBLE results of an analytics call over `count` bonds; anything else fails with
// `failure`.
void doubleResults(const ConstantPtr& result, size_t count, const char* failure, std::vector<double>& out) {
  // The count is checked because callers match result k to bond k; a scalar or a shorter vector
  // would break that pairing.
  if (!result || result->getType() != DT_DOUBLE || !result->isVector() || static_cast<size_t>(result->size()) != count)
    throwBacktestError(failure);
  out.resize(count);
  // Read in pieces of at most BUF_SIZE. If that were 1024, 2500 results would come as 1024, 1024
  // and 452.
  for (INDEX start = 0; start < result->size(); start += Util::BUF_SIZE) {
    const int n = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, result->size() - start));
    result->getDouble(start, n, out.data() + start);
  }
}

}  // namespace bond_valuation

using namespace bond_valuation;

// The parameter counts of the duration function alone decide the argument list for all three
// functions, so they must share one form.
bool BondBacktestEngine::tenArgumentAnalytics() const {
  return durationFunction->getMinParamCount() == 10 && durationFunction->getMaxParamCount() == 11;
}

// The cache may stand in for the functions only when all three are builtins, since a user's own
// function may compute something else.
bool BondBacktestEngine::builtinAnalytics() const {
  return tenArgumentAnalytics() && !durationFunction->isUserDefined() && !convexityFunction->isUserDefined() &&
         !dirtyPriceFunction->isUserDefined();
}

std::vector<ConstantPtr> BondBacktestEngine::analyticsArguments(const std::vector<const BondReference*>& references,
                                                                const std::vector<double>& yields) const {
  const INDEX n = static_cast<INDEX>(references.size());
  VectorPtr maturity = Util::createVector(DT_DATE, 0, n), value = Util::createVector(DT_DATE, 0, n);
  VectorPtr coupon = Util::createVector(DT_DOUBLE, 0, n), frequency = Util::createVector(DT_INT, 0, n);
  VectorPtr yield = Util::createVector(DT_DOUBLE, 0, n);
  for (INDEX i = 0; i < n; ++i) {
    const BondReference& r = *references[static_cast<size_t>(i)];
    // A yield that is not finite is passed on as null.
    const double y = nullIfNotFinite(yields[static_cast<size_t>(i)]);
    maturity->appendInt(&r.maturityDate, 1);
    value->appendInt(&r.valueDate, 1);
    coupon->appendDouble(&r.couponRate, 1);
    frequency->appendInt(&r.frequency, 1);
    yield->appendDouble(&y, 1);
  }
  // The shorter form, which starts from each bond's own value date. Maturity sits at index 1 in
  // both forms, and the callers below take the number of bonds from there.
  if (!tenArgumentAnalytics()) return {value, maturity, coupon, yield, frequency};
  // The analytics see the bonds from the current trade date, so the measures move as
  // maturity approaches; one start date serves them all (analyticsStartDate of each).
  int start = 0;
  // The minimum includes the initial 0: dates of 19000 and 18000 give 0, while 19000 and -500 give
  // -500.
  for (const BondReference* r : references) start = std::min(start, analyticsStartDate(*r, currentTradeDate));
  return {Util::createTemporal(DT_DATE, start), maturity,
          Util::createDouble(100.0),            coupon,
          frequency,                            Util::createString("ActualActual"),
          Util::createString("FixedRate"),      Util::createTemporal(DT_DATE, currentTradeDate),
          yield,                                Util::createString("YTM")};
}

void BondBacktestEngine::computeDurationConvexity(Heap* callerHeap, const std::vector<ConstantPtr>& arguments,
                                                  std::vector<double>& duration, std::vector<double>& convexity) {
  const size_t count = static_cast<size_t>(arguments[1]->size());
  // Each call gets its own copy, as it takes the argument vector by mutable reference and the
  // second call must start from the same arguments.
  std::vector<ConstantPtr> args = arguments;
  doubleResults(durationFunction->call(callerHeap, args), count, "call fiDuration failed.", duration);
  args = arguments;
  doubleResults(convexityFunction->call(callerHeap, args), count, "call fiConvexity failed.", convexity);
}

void BondBacktestEngine::computeDirtyPrice(Heap* callerHeap, const std::vector<ConstantPtr>& arguments,
                                           std::vector<double>& dirty) {
  std::vector<ConstantPtr> args = arguments;
  doubleResults(dirtyPriceFunction->call(callerHeap, args), static_cast<size_t>(arguments[1]->size()),
                "call fiDirtyPrice failed.", dirty);
}

// Each bond takes one of three ways: valued at its last price without analytics, measured from the
// cache, or gathered for one joint call of the analytics functions at the end.
void BondBacktestEngine::measureBonds(Heap* callerHeap, const std::vector<BondValuationInput>& bonds,
                                      std::vector<BondMeasures>& measures) {
  const size_t n = bonds.size();
  measures.assign(n, BondMeasures());
  // These three run in parallel, and liveAt leads back to the input. If bond 1 of four has matured
  // and bond 2 is cached, liveAt is 0, 3 and result 1 belongs to measures[3].
  std::vector<const BondReference*> live;
  std::vector<double> liveYields;
  std::vector<size_t> liveAt;
  // Bonds the builtins would refuse or give null for are still measured by them.
  const bool cached = builtinAnalytics();
  const bool xshg = xshgMode();
  for (size_t i = 0; i < n; ++i) {
    BondMeasures& m = measures[i];
    const BondReference& reference = *bonds[i].reference;
    const BondLatestQuote& latest = *bonds[i].latest;
    m.lastPrice = bonds[i].lastPrice;
    m.yield = latest.yield;
    if (xshg) {
      // Shanghai exchange bonds carry their accrued interest and full price in the data.
      m.accruedInterest = latest.accruedInterest;
      m.fullPrice = latest.fullPrice;
    }
    // The maturity date itself already counts as matured.
    if (currentTradeDate == NO_TRADE_DATE || currentTradeDate >= reference.maturityDate) {
      // A bond on or past its maturity has no cash flows left to measure, and before the
      // first trading day there is no date to measure at: it is valued at its last price,
      // without duration, convexity or DV01.
      if (!xshg) m.fullPrice = m.lastPrice;
      continue;
    }
    BondDayEndAnalytics a;
    // When the cache declines a bond, it falls through to the joint call below.
    if (cached && analyticsCache.measure(reference, currentTradeDate, nullIfNotFinite(m.yield), a)) {
      if (!xshg) {
        // The cache has already found the previous coupon date, so it is passed in here.
        m.accruedInterest = cfetsAccruedSince(reference, currentTradeDate, a.previousCoupon);
        m.fullPrice = a.dirtyPrice;
      }
      m.duration = a.duration;
      m.convexity = a.convexity;
      // Needs the full price, so it comes after the branch that sets it; in Shanghai mode the
      // price was set from the data further up.
      m.dv01 = computeDV01(m.fullPrice, m.yield, m.duration, reference.frequency);
      continue;
    }
    if (!xshg) m.accruedInterest = cfetsAccruedInterest(reference, currentTradeDate);
    live.push_back(&reference);
    liveYields.push_back(m.yield);
    liveAt.push_back(i);
  }
  // Avoids calling the functions with empty vectors when every bond is already done.
  if (live.empty()) return;
  std::vector<ConstantPtr> arguments = analyticsArguments(live, liveYields);
  std::vector<double> duration, convexity, dirty;
  // Shanghai bonds skip this call because their full price is in the data.
  if (!xshg) computeDirtyPrice(callerHeap, arguments, dirty);
  computeDurationConvexity(callerHeap, arguments, duration, convexity);
  for (size_t k = 0; k < live.size(); ++k) {
    BondMeasures& m = measures[liveAt[k]];
    if (!xshg) m.fullPrice = dirty[k];
    m.duration = duration[k];
    m.convexity = convexity[k];
    m.dv01 = computeDV01(m.fullPrice, m.yield, m.duration, live[k]->frequency);
  }
}

double BondBacktestEngine::getNetValue() {
  // Asked as real time, so reading the net value neither counts a winning day nor adds to
  // netValues.
  BondPortfolioValues v = computeBondPortfolioValues(true);
  return v.netValue;
}

// With realTime false this also records the day, so it must run once per trading day, before that
// day's row is in the portfolio table. Otherwise the day would be compared with itself.
BondPortfolioValues BondBacktestEngine::computeBondPortfolioValues(bool realTime) {
  BondPortfolioValues v;
  double reserved = 0;
  // Cash frozen by open orders has left account->cash but still belongs to the account. With 900
  // in cash and 100 frozen, equity stays 1000, so placing an order does not look like a loss.
  for (const auto& [id, order] : userOrders) reserved += order.frozenCash;
  // bookLastPrice is asked by position in the iteration, so the slots are brought in line with the
  // books first. `place` must advance for every book, including those that hold nothing.
  syncBookSlots();
  size_t place = 0;
  for (const auto& [symbol, book] : positions) {
    // A book that holds nothing adds nothing, quoted or not.
    if (book->qty != 0) v.totalMarketValue += static_cast<double>(book->qty) * bookLastPrice(place);
    v.totalProfit += book->realizedPnl;
    ++place;
  }
  v.cash = account->cash;
  v.totalEquity = v.totalMarketValue + v.cash + reserved;
  // Positions held at the start count as capital: with a base of 1000, equity of 1050 gives a net
  // value of 1.05 and a total return of 0.05.
  const double base = account->initialCash + initialPositionValue;
  v.netValue = v.totalEquity / base;
  v.totalReturn = v.netValue - 1;
  const TablePtr& daily = portfolioSchema.portfolioTable;
  // Without an earlier daily row the day is measured against the starting capital.
  if (daily->size() == 0) {
    v.ratio = v.totalReturn;
    v.pnl = v.totalEquity - base;
  } else {
    const double previous = daily->getColumn(portfolioSchema.totalEquityIndex)->getDouble(daily->size() - 1);
    // Against a previous equity of 1000, 1010 gives a ratio of 0.01 and a profit of 10. A previous
    // equity of 0 gives null instead of a division by zero.
    v.ratio = previous == 0 ? DOUBLE_NULL : v.totalEquity / previous - 1;
    v.pnl = v.totalEquity - previous;
  }
  if (!realTime) {
    // A day that ends exactly flat is not a winning day.
    if (v.pnl > 0) ++winningDays;
    const double netValue = nullIfNotFinite(v.netValue);
    netValues->appendDouble(&netValue, 1);
  }
  return v;
}

void BondBacktestEngine::writeBondPortfolioRow(bool realTime, bool asDictionary) {
  // Computed before any column is written, as the day's return is read from the last row already
  // in the table.
  BondPortfolioValues v = computeBondPortfolioValues(realTime);
  ResultRecord& record = portfolioSchema;
  auto put = [&](int column, double value) { record.setDouble(column, nullIfNotFinite(value), realTime, asDictionary); };
  record.setInt(BOND_P_TRADE_DATE, resultTradeDate(), realTime, asDictionary);
  put(BOND_P_CASH, v.cash);
  put(BOND_P_TOTAL_MARKET_VALUE, v.totalMarketValue);
  put(BOND_P_TOTAL_EQUITY, v.totalEquity);
  put(BOND_P_NET_VALUE, v.netValue);
  put(BOND_P_TOTAL_RETURN, v.totalReturn);
  put(BOND_P_RATIO, v.ratio);
  put(BOND_P_PNL, v.pnl);
  put(BOND_P_TOTAL_PROFIT, v.totalProfit);
  if (!realTime && !config.benchmark.empty()) {
    put(BOND_P_BENCHMARK_CLOSE_PRICE, getLastPrice(config.benchmark, lastPrices));
    put(BOND_P_BENCHMARK_NET_VALUE, getBenchmarkNetValue(-1.0));
  }
}

ConstantPtr BondBacktestEngine::computeRealTimeTotalPortfolios() {
  if (!config.jit) {
    writeBondPortfolioRow(true, config.createdByBacktester);
    return createResultTable(portfolioSchema);
  }
  BondPortfolioValues v = computeBondPortfolioValues(true);
  Falcore::JITOstrelInstance& object = *jitObjects.portfolioObject;
  object.writeInt(BOND_P_TRADE_DATE, resultTradeDate());
  const double values[] = {v.cash, v.totalMarketValue, v.totalEquity, v.netValue,
                           v.totalReturn, v.ratio, v.pnl, v.totalProfit};
  // `values` must follow the enum: index 0 goes to column 1, cash, and index 7 to column 8, total
  // profit. The object is shared between calls, so each call overwrites the figures handed out
  // before.
  for (int i = 0; i < 8; ++i) object.writeDouble(BOND_P_CASH + i, nullIfNotFinite(values[i]));
  return jitObjects.portfolioObject;
}

}  // namespace vlm::BacktestPlugin

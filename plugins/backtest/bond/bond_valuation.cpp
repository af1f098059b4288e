// Bonds valued with the engine's analytics builtins at the current trade date, and the
// account's portfolio figures: cash, the clean market value of the positions at their
// last prices, equity with the cash open orders reserve, net value and the day's return.
#include "engine/util/util.h"
#include "engine/values/function_def.h"
#include "plugins/backtest/bond/bond_analytics.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"

namespace vlm::BacktestPlugin {

namespace bond_valuation {

// Portfolio row columns.
enum PortfolioColumn : int {
  P_TRADE_DATE = 0,
  P_CASH,
  P_TOTAL_MARKET_VALUE,
  P_TOTAL_EQUITY,
  P_NET_VALUE,
  P_TOTAL_RETURN,
  P_RATIO,
  P_PNL,
  P_TOTAL_PROFIT,
  P_BENCHMARK_CLOSE_PRICE,
  P_BENCHMARK_NET_VALUE,
};

// The DOUBLE result of an analytics call; anything else fails with `failure`.
double doubleResult(const ConstantPtr& result, const char* failure) {
  if (!result || !result->isScalar() || result->getType() != DT_DOUBLE) throwBacktestError(failure);
  return result->getDouble();
}

}  // namespace bond_valuation

using namespace bond_valuation;

std::pair<double, double> BondBacktestEngine::computeDurationConvexity(Heap* callerHeap,
                                                                       const BondReference& reference, double yield) {
  const bool tenArguments = durationFunction->getMinParamCount() == 10 && durationFunction->getMaxParamCount() == 11;
  // The analytics see the bond from the current trade date, so the measures move as
  // maturity approaches.
  std::vector<ConstantPtr> arguments =
      buildAnalyticsArgs(tenArguments, reference, tenArguments ? currentTradeDate : reference.valueDate, yield);
  const double duration = doubleResult(durationFunction->call(callerHeap, arguments), "call fiDuration failed.");
  const double convexity = doubleResult(convexityFunction->call(callerHeap, arguments), "call fiConvexity failed.");
  return {duration, convexity};
}

std::pair<double, double> BondBacktestEngine::computeDirtyPrice(Heap* callerHeap, std::string_view symbol,
                                                                double yield, const BondReference& reference) {
  if (xshgMode()) {
    const BondLatestQuote& latest = getLatestQuote(symbol, true);
    return {latest.accruedInterest, latest.fullPrice};
  }
  const bool tenArguments = durationFunction->getMinParamCount() == 10 && durationFunction->getMaxParamCount() == 11;
  std::vector<ConstantPtr> arguments =
      buildAnalyticsArgs(tenArguments, reference, tenArguments ? currentTradeDate : reference.valueDate, yield);
  const double dirty = doubleResult(dirtyPriceFunction->call(callerHeap, arguments), "call fiDirtyPrice failed.");
  return {cfetsAccruedInterest(reference, currentTradeDate), dirty};
}

double BondBacktestEngine::getNetValue() {
  BondPortfolioValues v = computeBondPortfolioValues(true);
  return v.netValue;
}

BondPortfolioValues BondBacktestEngine::computeBondPortfolioValues(bool realTime) {
  BondPortfolioValues v;
  double reserved = 0;
  for (const auto& [id, order] : userOrders) reserved += order.frozenCash;
  for (const auto& [symbol, book] : positions) {
    // A book that holds nothing adds nothing, quoted or not.
    if (book->qty != 0) v.totalMarketValue += static_cast<double>(book->qty) * getLastPrice(symbol, lastPrices);
    v.totalProfit += book->realizedPnl;
  }
  v.cash = account->cash;
  v.totalEquity = v.totalMarketValue + v.cash + reserved;
  const double base = account->initialCash + initialPositionValue;
  v.netValue = v.totalEquity / base;
  v.totalReturn = v.netValue - 1;
  const TablePtr& daily = portfolioSchema.portfolioTable;
  if (daily->size() == 0) {
    v.ratio = v.totalReturn;
    v.pnl = v.totalEquity - base;
  } else {
    const double previous = daily->getColumn(portfolioSchema.totalEquityIndex)->getDouble(daily->size() - 1);
    v.ratio = previous == 0 ? DOUBLE_NULL : v.totalEquity / previous - 1;
    v.pnl = v.totalEquity - previous;
  }
  if (!realTime) {
    if (v.pnl > 0) ++winningDays;
    const double netValue = nullIfNotFinite(v.netValue);
    netValues->appendDouble(&netValue, 1);
  }
  return v;
}

void BondBacktestEngine::writeBondPortfolioRow(bool realTime, bool asDictionary) {
  BondPortfolioValues v = computeBondPortfolioValues(realTime);
  ResultRecord& record = portfolioSchema;
  auto put = [&](int column, double value) { record.setDouble(column, nullIfNotFinite(value), realTime, asDictionary); };
  record.setInt(P_TRADE_DATE, currentTradeDate, realTime, asDictionary);
  put(P_CASH, v.cash);
  put(P_TOTAL_MARKET_VALUE, v.totalMarketValue);
  put(P_TOTAL_EQUITY, v.totalEquity);
  put(P_NET_VALUE, v.netValue);
  put(P_TOTAL_RETURN, v.totalReturn);
  put(P_RATIO, v.ratio);
  put(P_PNL, v.pnl);
  put(P_TOTAL_PROFIT, v.totalProfit);
  if (!realTime && !config.benchmark.empty()) {
    put(P_BENCHMARK_CLOSE_PRICE, getLastPrice(config.benchmark, lastPrices));
    put(P_BENCHMARK_NET_VALUE, getBenchmarkNetValue(-1.0));
  }
}

ConstantPtr BondBacktestEngine::computeRealTimeTotalPortfolios() {
  if (!config.jit) {
    writeBondPortfolioRow(true, config.createdByBacktester);
    return createResultTable(portfolioSchema);
  }
  BondPortfolioValues v = computeBondPortfolioValues(true);
  Falcore::JITOstrelInstance& object = *jitObjects.portfolioObject;
  object.writeInt(P_TRADE_DATE, currentTradeDate);
  const double values[] = {v.cash, v.totalMarketValue, v.totalEquity, v.netValue,
                           v.totalReturn, v.ratio, v.pnl, v.totalProfit};
  for (int i = 0; i < 8; ++i) object.writeDouble(P_CASH + i, nullIfNotFinite(values[i]));
  return jitObjects.portfolioObject;
}

}  // namespace vlm::BacktestPlugin

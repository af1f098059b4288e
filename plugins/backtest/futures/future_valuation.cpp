// The futures account valued at the last prices: floating profit and margin of the
// books, the frozen amounts of open orders, available cash, equity and net value, the
// maintenance check, the largest margin ratio and the total-portfolio row. Open positions
// keep their opening cost; only closed lots move profit into the realized total.
#include <cmath>

#include "engine/util/util.h"
#include "plugins/backtest/core/strategy_portfolios.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/futures/future_contract_terms.h"

namespace vlm::BacktestPlugin {

namespace future_valuation {

// Portfolio row columns.
enum FuturePortfolioColumn : int {
  // The compiled portfolio object is written by offset from FUTURE_P_MARGIN, so the columns from
  // there to FUTURE_P_TOTAL_FEE must stay contiguous and in the order of the value list in
  // computeRealTimePortfolioJIT.
  FUTURE_P_TRADE_DATE = 0,
  FUTURE_P_MARGIN,
  FUTURE_P_FLOATING_PNL,
  FUTURE_P_REALIZED_PNL,
  FUTURE_P_TOTAL_PNL,
  FUTURE_P_CASH,
  FUTURE_P_TOTAL_EQUITY,
  FUTURE_P_MARGIN_RATIO,
  FUTURE_P_PNL,
  FUTURE_P_NET_VALUE,
  FUTURE_P_TOTAL_RETURN,
  FUTURE_P_RATIO,
  FUTURE_P_TOTAL_FEE,
  FUTURE_P_BENCHMARK_CLOSE_PRICE,
  FUTURE_P_BENCHMARK_NET_VALUE,
};

// The equity of an account whose pnl is up to date.
double equityOf(const AccountInfo& a) { return a.cash - a.frozenCash + a.pnl; }

// The row values shared by the table row and the compiled object.
struct PortfolioFigures {
  double margin = 0;
  double floatingPnl = 0;
  double cash = 0;
  double equity = 0;
  double marginRatio = 0;
  double pnl = 0;
  double netValue = 0;
  // Change of equity against the previous row, or against the initial cash when there is none. A
  // previous equity of 0 makes it unusable, so the writers of a row replace it in that case.
  double ratio = 0;
  bool hasPrevious = false;
  double previousEquity = 0;
};

}  // namespace future_valuation

using namespace future_valuation;

// Both sides go through the same loop, with only the sign of the profit differing. Nothing is
// stored in the account here; callers copy the results into pnl and margin themselves.
FuturesValuation FutureBacktestEngine::valuePositions() {
  FuturesValuation v;
  auto add = [&](FuturePositions& books, bool isLong) {
    for (auto& [symbol, book] : books) {
      // An empty book holds nothing to value, whether or not its contract was quoted.
      if (book->openQty == 0 && book->openAmount == 0) continue;
      const double last = getLastPrice(symbol, lastPrices);
      const double m = contractCoefficient(*book);
      const double marked = static_cast<double>(book->openQty) * last;
      // openAmount is price x quantity without the contract coefficient, so the coefficient is
      // applied once to the difference. With 2 lots opened at 100 (openAmount 200), a last price
      // of 105 and a coefficient of 10, a long book gives (210 - 200) x 10 = 100 and a short book
      // -100.
      v.floatingPnl += (isLong ? marked - book->openAmount : book->openAmount - marked) * m;
      v.positionMargin += book->margin(last);
    }
  };
  add(longPositions, true);
  add(shortPositions, false);
  return v;
}

double FutureBacktestEngine::computeOrderMargin() const {
  double frozen = 0;
  for (const auto& [id, order] : userOrders) frozen += order.frozenCash;
  return frozen;
}

void FutureBacktestEngine::updatePortfolio() {
  FuturesValuation v = valuePositions();
  account->pnl = realizedTotal + v.floatingPnl;
  account->margin = computeOrderMargin() + v.positionMargin;
}

// Works from the stored pnl and margin, so these must be refreshed first, as getAvailableCash does
// through updatePortfolio and computeFigures does itself. Cash 1000 with nothing frozen, pnl 100
// and margin 300 leaves 800.
double FutureBacktestEngine::availableCash() const {
  const AccountInfo& a = *account;
  return a.cash - a.frozenCash + a.pnl - a.margin;
}

ConstantPtr FutureBacktestEngine::getAvailableCash() {
  updatePortfolio();
  return Util::createDouble(nullIfNotFinite(availableCash()));
}

// Refreshes account->pnl but leaves account->margin alone, as equity does not depend on it.
// Returns the equity when the check passes.
double FutureBacktestEngine::checkMaintenanceMargin() {
  account->pnl = realizedTotal + computeFloatingPnl();
  const double equity = equityOf(*account);
  // Margin at the opening cost, not at the last price, and without the margin of open orders. With
  // a cost margin of 100 and a maintenanceMargin of 0.8, an equity below 80 throws, while exactly
  // 80 passes.
  double costMargin = 0;
  for (FuturePositions* books : {&longPositions, &shortPositions})
    for (auto& [symbol, book] : *books) costMargin += book->openAmount * contractCoefficient(*book) * book->marginRatio;
  if (costMargin * config.maintenanceMargin > equity) throwBacktestError("Maintainance margin has exceeded.");
  return equity;
}

double FutureBacktestEngine::getNetValue() {
  account->pnl = realizedTotal + computeFloatingPnl();
  return equityOf(*account) / account->initialCash;
}

void FutureBacktestEngine::onMinuteTimer() {
  FuturesValuation v = valuePositions();
  account->pnl = realizedTotal + v.floatingPnl;
  const double equity = equityOf(*account);
  // Position margin alone counts here; the frozen cash of open orders is left out. An equity of 0
  // gives a ratio of 0 instead of a division by zero.
  const double ratio = equity != 0 ? v.positionMargin / equity : 0;
  // A NaN ratio leaves the maximum as it was.
  if (ratio > maxMarginRatio) maxMarginRatio = ratio;
}

// In mode 1 the commission is an amount per traded lot: 2 x 3 lots = 6. In other modes it is a
// rate on the traded value: 0.0001 x 500000 = 50.
double FutureBacktestEngine::computeTotalFee(const UserOrderInfo& order) {
  const FuturePositionBook& book = bookOf(order.symbol, order.direction);
  // The traded value already carries multiplier x tradeUnit on every path.
  if (book.deliveryCommissionMode == 1) return book.commission * static_cast<double>(order.tradeQty);
  return book.commission * order.tradeValue;
}

namespace future_valuation {

PortfolioFigures computeFigures(FutureBacktestEngine& e) {
  PortfolioFigures f;
  FuturesValuation v = e.valuePositions();
  f.margin = v.positionMargin;
  f.floatingPnl = v.floatingPnl;
  e.account->pnl = e.realizedTotal + v.floatingPnl;
  e.account->margin = e.computeOrderMargin() + v.positionMargin;
  // Must come after the two assignments above: availableCash and equityOf read the pnl and margin
  // stored in the account.
  f.cash = e.availableCash();
  f.equity = equityOf(*e.account);
  f.marginRatio = f.equity != 0 ? f.margin / f.equity : 0;
  const double base = e.account->initialCash;
  const TablePtr& daily = e.portfolioSchema.portfolioTable;
  f.hasPrevious = daily->size() > 0;
  if (f.hasPrevious) {
    // The baseline is the last row of the portfolio table. With initial cash 1000, a last row of
    // 1100 and an equity of 1210, pnl is 110, ratio 0.1 and net value 1.21. Without rows, pnl and
    // ratio are measured from the initial cash.
    f.previousEquity = daily->getColumn(e.portfolioSchema.totalEquityIndex)->getDouble(daily->size() - 1);
    f.pnl = f.equity - f.previousEquity;
    f.ratio = f.equity / f.previousEquity - 1;
  } else {
    f.pnl = f.equity - base;
    f.ratio = f.equity / base - 1;
  }
  f.netValue = f.equity / base;
  return f;
}

}  // namespace future_valuation

// The figures are computed before any column is set, so the previous equity comes from the table
// as it stood before this row.
void FutureBacktestEngine::appendPortfolioRow(bool dayEnd, bool asDictionary, bool counted) {
  PortfolioFigures f = computeFigures(*this);
  // The day after a day that ended with no equity has no ratio.
  const double ratio = f.hasPrevious && f.previousEquity == 0 ? DOUBLE_NULL : f.ratio;
  ResultRecord& record = portfolioSchema;
  const bool realTime = !dayEnd;
  auto put = [&](int column, double value) { record.setDouble(column, nullIfNotFinite(value), realTime, asDictionary); };
  record.setInt(FUTURE_P_TRADE_DATE, resultTradeDate(), realTime, asDictionary);
  put(FUTURE_P_MARGIN, f.margin);
  put(FUTURE_P_FLOATING_PNL, f.floatingPnl);
  put(FUTURE_P_REALIZED_PNL, realizedTotal);
  put(FUTURE_P_TOTAL_PNL, realizedTotal + f.floatingPnl);
  put(FUTURE_P_CASH, f.cash);
  put(FUTURE_P_TOTAL_EQUITY, f.equity);
  put(FUTURE_P_MARGIN_RATIO, f.marginRatio);
  put(FUTURE_P_PNL, f.pnl);
  put(FUTURE_P_NET_VALUE, f.netValue);
  put(FUTURE_P_TOTAL_RETURN, f.netValue - 1);
  put(FUTURE_P_RATIO, ratio);
  put(FUTURE_P_TOTAL_FEE, totalFee);
  if (dayEnd && !config.benchmark.empty() && !config.multiAssetSubEngine) {
    put(FUTURE_P_BENCHMARK_CLOSE_PRICE, getLastPrice(config.benchmark, lastPrices));
    put(FUTURE_P_BENCHMARK_NET_VALUE, getBenchmarkNetValue(-1.0));
  }
  // Real-time rows never reach these statistics, even when `counted` is true, so querying the
  // portfolio during the day does not change them.
  if (dayEnd && counted) {
    if (f.pnl > 0) ++winningDays;
    const double netValue = nullIfNotFinite(f.netValue);
    netValues->appendDouble(&netValue, 1);
  }
}

void FutureBacktestEngine::addToTotalPortfolios(StrategyPortfoliosData& totals) {
  PortfolioFigures f = computeFigures(*this);
  totals.initialCash += sharesAccount ? 0.0 : account->initialCash;
  totals.margin += f.margin;
  totals.floatingPnl += f.floatingPnl;
  totals.realizedPnl += realizedTotal;
  totals.cash += f.cash;
  totals.totalEquity += f.equity;
  totals.pnl += f.pnl;
  totals.totalFee += totalFee;
  // Available cash is equity less margin, so with a shared account the difference added here is
  // the account's margin: equity 1000 and cash 700 add 300. The initial cash of a shared account
  // is left out above as well.
  totals.equity += sharesAccount ? f.equity - f.cash : f.equity;
}

ConstantPtr FutureBacktestEngine::computeRealTimeTotalPortfolios() {
  if (config.jit) return computeRealTimePortfolioJIT();
  appendPortfolioRow(false, config.createdByBacktester, true);
  return createResultTable(portfolioSchema);
}

ConstantPtr FutureBacktestEngine::computeRealTimePortfolioJIT() {
  PortfolioFigures f = computeFigures(*this);
  Falcore::JITOstrelInstance& object = *jitObjects.portfolioObject;
  // The compiled object has a ratio of 0 where the table row has none.
  const double ratio = f.hasPrevious && f.previousEquity == 0 ? 0 : f.ratio;
  object.writeInt(FUTURE_P_TRADE_DATE, resultTradeDate());
  const double values[] = {f.margin,   f.floatingPnl, realizedTotal, realizedTotal + f.floatingPnl,
                           f.cash,     f.equity,      f.marginRatio, f.pnl,
                           f.netValue, f.netValue - 1, ratio,        totalFee};
  // Index 0 lands on FUTURE_P_MARGIN and index 11 on FUTURE_P_TOTAL_FEE. A value added to the list
  // needs the loop bound and the column enum changed with it.
  for (int i = 0; i < 12; ++i) object.writeDouble(FUTURE_P_MARGIN + i, nullIfNotFinite(values[i]));
  return jitObjects.portfolioObject;
}

}  // namespace vlm::BacktestPlugin

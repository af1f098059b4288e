// The value of a stock account: free cash, the held shares at their last prices and the
// cash open orders hold; from them the net value, the day's profit and return, the
// portfolio rows (real-time and daily), the day's settlement and the return summary.
#include <array>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/core/strategy_portfolios.h"
#include "plugins/backtest/common/decimal_result_rows.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace stock_valuation {

// Columns 1 to 12 of the portfolio row (tradeDate is column 0), NaN and infinities as
// the DOUBLE null.
std::array<double, 12> portfolioValues(const StockBacktestEngine& e, const StockBacktestEngine::PortfolioTotals& t) {
  // Computed once because it fills two columns: the floating profit itself, and its sum with the
  // realized profit. Each call walks all positions.
  const double floating = e.sumUnrealizedPnl();
  std::array<double, 12> values = {floating,      e.realizedTotal, floating + e.realizedTotal, t.cash,  t.marketValue,
                                   t.totalEquity, t.netValue,      t.totalReturn,              t.ratio, t.pnl,
                                   e.totalFee,    e.sumPendingCashDividend()};
  for (double& v : values) v = nullIfNotFinite(v);
  return values;
}

}  // namespace stock_valuation

using namespace stock_valuation;

// Revalues each position at its last price on every call, since no running total is kept here. An
// account without positions gives 0.
double StockBacktestEngine::sumPositionMarketValue() const {
  double sum = 0;
  for (const auto& [symbol, book] : positions) sum += book->marketValue(getLastPrice(symbol, lastPrices));
  return sum;
}

double StockBacktestEngine::sumUnrealizedPnl() const {
  double sum = 0;
  for (const auto& [symbol, book] : positions) sum += book->floatingPnl(getLastPrice(symbol, lastPrices));
  return sum;
}

double StockBacktestEngine::sumPendingCashDividend() const {
  double sum = 0;
  for (const auto& [symbol, book] : positions) sum += book->longSide.cashDividend;
  return sum;
}

double StockBacktestEngine::sumFrozenOrderCash() const {
  double sum = 0;
  for (const auto& [id, order] : userOrders) sum += order.frozenCash;
  return sum;
}

// Repeats the equity formula of computePortfolioTotals without its day figures or counters, so a
// change to one must be made in the other. With cash 1000, frozenCash 100, no pnl or margin,
// shares worth 500 and orders holding 100, equity is 900 + 500 + 100 = 1500; over a base of 1200
// that gives 1.25.
double StockBacktestEngine::getNetValue() {
  const AccountInfo& a = *account;
  double equity = a.cash - a.frozenCash + a.pnl - a.margin;
  equity += sumPositionMarketValue();
  equity += sumFrozenOrderCash();
  return equity / (a.initialCash + initialPositionValue);
}

// Fills every figure of `t`. Only a call with realTime false and countDay true also changes the
// engine, through winningDays and netValues.
void StockBacktestEngine::computePortfolioTotals(PortfolioTotals& t, bool realTime, bool countDay) {
  const AccountInfo& a = *account;
  const double orderCash = sumFrozenOrderCash();
  const double base = a.initialCash + initialPositionValue;
  t.marketValue = sumPositionMarketValue();
  t.cash = a.cash - a.frozenCash + a.pnl - a.margin;
  t.totalEquity = t.cash + t.marketValue + orderCash;
  t.netValue = t.totalEquity / base;
  t.totalReturn = t.netValue - 1;
  // The day is measured against the last settled day, the first one against the base.
  const TablePtr& daily = portfolioSchema.portfolioTable;
  // With a base of 1000000, a last row of 1050000 and equity of 1029000, netValue is 1.029, yet
  // the day's ratio is -0.02 and its pnl -21000.
  double previous = base;
  if (daily->size() > 0) previous = daily->getColumn(portfolioSchema.totalEquityIndex)->getDouble(daily->size() - 1);
  t.ratio = t.totalEquity / previous - 1;
  t.pnl = t.totalEquity - previous;
  // Real-time values can be asked for repeatedly during a day, so they must not count as settled
  // days.
  if (realTime || !countDay) return;
  // A flat day is not a winning one, nor is a day whose pnl is NaN, as that comparison is false.
  if (t.pnl > 0) ++winningDays;
  const double netValue = nullIfNotFinite(t.netValue);
  netValues->appendDouble(&netValue, 1);
}

void StockBacktestEngine::writePortfolioRow(bool realTime, bool dictionaryMode, bool countDay) {
  PortfolioTotals t;
  // Must come before the record is written: the day's profit is measured against the table's last
  // row, which still has to be the previous settlement.
  computePortfolioTotals(t, realTime, countDay);
  ResultRecord& record = portfolioSchema;
  record.setInt(0, resultTradeDate(), realTime, dictionaryMode);
  int column = 1;
  for (double v : portfolioValues(*this, t)) record.setDouble(column++, v, realTime, dictionaryMode);
  // Rows that stop here end at column 12. Otherwise `column` is 13 after the loop, so the
  // benchmark's price goes to 13 and its net value to 14.
  if (realTime || config.multiAssetSubEngine || config.benchmark.empty()) return;
  record.setDouble(column++, nullIfNotFinite(getLastPrice(config.benchmark, lastPrices)), false, false);
  record.setDouble(column, nullIfNotFinite(getBenchmarkNetValue(-1)), false, false);
}

void StockBacktestEngine::addToTotalPortfolios(StrategyPortfoliosData& totals) {
  PortfolioTotals t;
  // These flags make it a pure reading, so adding to the totals leaves the day counters alone.
  computePortfolioTotals(t, true, false);
  // A shared cash account is counted once, by the strategy: here only what the account
  // holds besides it.
  totals.initialCash += sharesAccount ? 0.0 : account->initialCash + initialPositionValue;
  totals.floatingPnl += sumUnrealizedPnl();
  totals.realizedPnl += realizedTotal;
  totals.cash += t.cash;
  totals.totalMarketValue += t.marketValue;
  totals.totalEquity += t.totalEquity;
  totals.pnl += t.pnl;
  totals.frozenFunds += sumPendingCashDividend();
  totals.totalFee += totalFee;
  // Equity less cash leaves the shares and the cash held by open orders: with 400 free, 500 in
  // shares and 100 in orders, a shared account adds 600, its own account 1000.
  totals.equity += sharesAccount ? t.totalEquity - t.cash : t.totalEquity;
}

ConstantPtr StockBacktestEngine::computeRealTimeTotalPortfolios() {
  if (!config.jit) {
    writePortfolioRow(true, config.createdByBacktester, true);
    return createResultTable(portfolioSchema);
  }
  buildResultClasses();
  PortfolioTotals t;
  computePortfolioTotals(t, true, true);
  Falcore::JITOstrelInstance& instance = *compiledResults.totalPortfolios;
  instance.writeInt(0, resultTradeDate());
  // Attributes follow the table's column order, with the date at 0 and portfolioValues at 1 to 12.
  int attribute = 1;
  for (double v : portfolioValues(*this, t)) instance.writeDouble(attribute++, v);
  return compiledResults.totalPortfolios;
}

// With countDay false the row is still written, and so becomes the base for the next day's profit,
// but no day is counted.
void StockBacktestEngine::handleAccountSettment(Heap*, bool countDay) {
  if (countDay) ++settledDays;
  dayHadPositions = false;
  writeDailyPositions(countDay);
  // An engine on a shared account settles its positions only; it writes no portfolio row and adds
  // nothing to winningDays or netValues.
  if (sharesAccount) return;
  writePortfolioRow(false, false, countDay);
  appendDailyTotalPortfolios(portfolioSchema.portfolioRowColumns);
}

ConstantPtr StockBacktestEngine::getReturnSummary(Heap* callerHeap) {
  const ReturnSummaryRecord record = summarizeReturnsToNow(callerHeap, false);
  TableRowWriter writer = buildReturnSummary(returnSummaryColumnSchema, record, false);
  // Values are appended by position, so this order must match the columns that follow those filled
  // by buildReturnSummary.
  for (double v : {record.benchmarkReturn, record.turnoverRate, record.dailyWinningRate})
    writer.appendDouble(nullIfNotFinite(v));
  return buildTableFromColumns(writer);
}

}  // namespace vlm::BacktestPlugin

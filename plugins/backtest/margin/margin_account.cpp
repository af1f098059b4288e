// The credit account's arithmetic: available cash, debts, the maintenance guarantee ratio
// and the margin guarantee balance the order checks use, the margin call, fees by
// direction, and the values of a total-portfolio row (day end, real time, compiled).
//
// Every value is computed from the books at the symbols' last prices when asked. A book
// that holds nothing contributes nothing and needs no price.
#include <cfloat>
#include <cmath>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/reason_text.h"
#include "plugins/backtest/common/result_rows.h"
#include "plugins/backtest/margin/margin_rules.h"
#include "plugins/backtest/margin/margin_trading_engine.h"

namespace vlm::BacktestPlugin {

namespace margin_account {

// Stands in for the guarantee ratio when there is practically no debt to divide by.
constexpr double NO_DEBT_RATIO = 1000.0;

// Pending bonus shares count as a holding, because the market value sums price them together with
// qty; a book with nothing else must still get a last price.
bool holdsShares(const MarginSecuPositionBook& b) {
  return b.qty != 0 || b.pendingBonusQty != 0 || b.unlottedQty != 0 || !b.lots.empty();
}
bool holdsShares(const MarginTradingPositionBook& b) { return b.holdsShares(); }
bool holdsShares(const SecuLendingPositionBook& b) { return b.holdsShares(); }

// quantityAndCost fills both variables by reference; the quantity is not used here.
double saleAmount(const SecuLendingPositionBook& book) {
  long long qty = 0;
  double amount = 0;
  book.quantityAndCost(qty, amount);
  return amount;
}

}  // namespace margin_account

using namespace margin_account;
using namespace margin_rules;

// The overloads let the sums below treat the three kinds of book alike. When this one returns 0.0,
// both qty and pendingBonusQty are zero, so the product in the sums is zero too.
double MarginTradingEngine::markOf(const std::string& symbol, const MarginSecuPositionBook& book) const {
  return holdsShares(book) ? lastPriceOf(symbol) : 0.0;
}
double MarginTradingEngine::markOf(const std::string& symbol, const MarginTradingPositionBook& book) const {
  return holdsShares(book) ? lastPriceOf(symbol) : 0.0;
}
double MarginTradingEngine::markOf(const std::string& symbol, const SecuLendingPositionBook& book) const {
  return holdsShares(book) ? lastPriceOf(symbol) : 0.0;
}

ConstantPtr MarginTradingEngine::getAvailableCash() {
  double available = computeAvailableCash(false);
  if (!std::isfinite(available)) return Util::createNullConstant(DT_DOUBLE);
  return Util::createDouble(available);
}

// Amounts owed are taken off for all three kinds of book, including books without shares. The
// surplus of closed short positions is added on request: cash 1000, surplus 200 and 50 owed give
// 950 without it and 1150 with it. The ratio, the guarantee balance and the net value include it;
// the available cash shown to the strategy does not.
double MarginTradingEngine::computeAvailableCash(bool includeSurplus) const {
  double cash = account->cash + (includeSurplus ? lendingSurplusFunds : 0.0);
  for (const auto& [symbol, book] : secuPositions) cash -= book->owedAmount;
  for (const auto& [symbol, book] : tradingPositions) cash -= book->owedAmount;
  for (const auto& [symbol, book] : secuLendingPositions) cash -= book->owedAmount;
  return cash;
}

double MarginTradingEngine::feeRate(int direction) const {
  // Buys pay the commission; sales (short sales included) the commission and the tax.
  return direction == 1 || direction == 3 || direction == 8 ? config.commission : config.commission + config.tax;
}

// Directions 1 to 6 and 8 pay once, others twice. With a commission of 0.0003 and a tax of 0.001,
// a traded value of 10000 costs 3 in direction 1, 13 in direction 2 and 26 in direction 7.
double MarginTradingEngine::computeTotalFee(const UserOrderInfo& order) {
  const int d = order.direction;
  const double rate = feeRate(d);
  // A direct return sells and buys back: both legs pay.
  return (d >= 1 && d <= 6) || d == 8 ? order.tradeValue * rate : 2 * order.tradeValue * rate;
}

// Financing debt is taken at its booked amounts, while lent shares are a debt at their last price,
// so this total moves with the market.
double MarginTradingEngine::totalDebt() const {
  double debt = 0;
  for (const auto& [symbol, book] : tradingPositions) debt += book->debt + book->frozenAmount + book->accruedInterest;
  for (const auto& [symbol, book] : secuLendingPositions)
    debt += book->marketValue(markOf(symbol, *book)) + book->accruedFee;
  return debt;
}

double MarginTradingEngine::totalLongMarketValue() const {
  double value = 0;
  for (const auto& [symbol, book] : secuPositions)
    value += static_cast<double>(book->qty + book->pendingBonusQty) * markOf(symbol, *book);
  for (const auto& [symbol, book] : tradingPositions) value += book->marketValue(markOf(symbol, *book));
  return value;
}

// Unlike totalLongMarketValue, this takes the net value of financed books and the floating profit
// of short ones. Accrued interest and fees are subtracted by the callers, getNetValue and
// computeAccountValues.
double MarginTradingEngine::positionsNetValue() const {
  double value = 0;
  for (const auto& [symbol, book] : secuPositions)
    value += static_cast<double>(book->qty + book->pendingBonusQty) * markOf(symbol, *book);
  for (const auto& [symbol, book] : tradingPositions) value += book->netValue(markOf(symbol, *book));
  for (const auto& [symbol, book] : secuLendingPositions) value += book->floatingPnl(markOf(symbol, *book));
  return value;
}

// Assets are cash with the surplus, the market value of held and financed shares and the proceeds
// of short sales. Cash 600, held shares 900 and financed shares 500 against debts of 1000 give
// 2000 / 1000 = 2.0.
double MarginTradingEngine::computeGuaranteeRatio() const {
  double assets = computeAvailableCash(true), debts = 0;
  for (const auto& [symbol, book] : secuPositions)
    assets += static_cast<double>(book->qty + book->pendingBonusQty) * markOf(symbol, *book);
  for (const auto& [symbol, book] : tradingPositions) {
    assets += book->marketValue(markOf(symbol, *book));
    // The financing debt, not the bought shares' cost: a repayment lowers the debts.
    debts += book->accruedInterest + book->frozenAmount + book->debt;
  }
  for (const auto& [symbol, book] : secuLendingPositions) {
    // The sale proceeds stay fixed on the asset side while the shares owed are repriced as debt.
    // Shares sold for 1000, with 100 still owed at 12, add 1000 to assets and 1200 to debts before
    // fees, so a rising price lowers the ratio.
    assets += saleAmount(*book);
    debts += book->accruedFee + book->frozenAmount +
             static_cast<double>(book->lotQuantity()) * markOf(symbol, *book);
  }
  // A tolerance is used because rounding can leave a tiny remainder after repayment, which would
  // otherwise give a huge or negative ratio.
  if (std::fabs(debts) < TOLERANCE) return NO_DEBT_RATIO;
  return assets / debts;
}

double MarginTradingEngine::computeMarginGuaranteeBalance() const {
  double balance = computeAvailableCash(true);
  for (const auto& [symbol, book] : secuPositions) balance += book->collateralValue(markOf(symbol, *book));
  for (const auto& [symbol, book] : tradingPositions)
    balance += book->marginBalanceContribution(markOf(symbol, *book));
  for (const auto& [symbol, book] : secuLendingPositions)
    balance += book->marginBalanceContribution(markOf(symbol, *book));
  return balance;
}

// Returns the ratio when it reaches the line; otherwise it does not return normally.
// marginCallLines needs at least two entries, as the second one is the line used here.
double MarginTradingEngine::checkMarginCall(Heap* callerHeap) {
  const double ratio = computeGuaranteeRatio();
  const double line = config.marginCallLines[1];
  if (atLeast(ratio, line)) return ratio;
  // Below the margin call line the run ends: the day end and finalize, then the error.
  setRunState(false);
  handleAfterTrade(callerHeap, false);
  callFinalize(callerHeap);
  // The ratio in the message is the one computed at the start, so it is the value that failed the
  // check even if the day end has changed the books since.
  throwBacktestError("maintenanceMargin is " + fixedSix(ratio) + ", which is less than margin call line " +
                     fixedSix(line) + " at " + Util::createTemporal(DT_DATE, currentTradeDate)->getString() + ".");
}

// Equity adds this amount back to the available cash, so account->cash must already be net of it;
// otherwise open orders would be counted twice.
double MarginTradingEngine::frozenOrderCash() const {
  double frozen = 0;
  for (const auto& [id, order] : userOrders) frozen += order.frozenCash;
  return frozen;
}

double MarginTradingEngine::frozenFunds() const {
  double funds = lendingSurplusFunds;
  for (const auto& [symbol, book] : secuPositions) funds += book->pendingCashDividend;
  for (const auto& [symbol, book] : tradingPositions) funds += book->pendingCashDividend;
  return funds;
}

// Uses the same equity as V::TOTAL_EQUITY in computeAccountValues, so the two formulas must change
// together. Positions 600, cash 450, frozen order cash 50 and interest 10 give an equity of 1090,
// which over a base of 1000 is 1.09.
double MarginTradingEngine::getNetValue() {
  double interest = 0;
  for (const auto& [symbol, book] : tradingPositions) interest += book->accruedInterest;
  for (const auto& [symbol, book] : secuLendingPositions) interest += book->accruedFee;
  // The surplus of closed short positions is the account's money too.
  double equity = positionsNetValue() + computeAvailableCash(true) + frozenOrderCash() - interest;
  double base = config.hasInitialPositions ? bottomPositionValue : account->initialCash;
  return equity / base;
}

// The book sums are accumulated with +=, so `v` must come in zeroed; both callers pass a new
// object. With realTime false the call also updates the day statistics, so it must run once per
// trading day.
void MarginTradingEngine::computeAccountValues(MarginAccountValues& v, bool realTime) {
  using V = MarginAccountValues;
  v[V::LINE_OF_CREDIT] = config.lineOfCredit;
  v[V::AVAILABLE_CASH] = computeAvailableCash(false);
  for (const auto& [symbol, book] : secuPositions)
    v[V::MARGIN_SECU_MARKET_VALUE] +=
        static_cast<double>(book->qty + book->pendingBonusQty) * markOf(symbol, *book);
  for (const auto& [symbol, book] : tradingPositions) {
    v[V::LAST_DAY_MARGIN_DEBT] += book->lastDayValue;
    // Interest is kept out of the debt and reported as FINANCIAL_FEE, which the equity below
    // subtracts separately.
    v[V::MARGIN_DEBT] += book->debt + book->frozenAmount;
    v[V::FINANCIAL_FEE] += book->accruedInterest;
  }
  for (const auto& [symbol, book] : secuLendingPositions) {
    v[V::LAST_DAY_SECU_LENDING_DEBT] += book->lastDayValue;
    v[V::SECU_LENDING_SELL_VALUE] += saleAmount(*book);
    v[V::SECU_LENDING_DEBT] += book->marketValue(markOf(symbol, *book));
    v[V::SECU_LENDING_FEE] += book->accruedFee;
  }
  // Needs the finished sums of the loops above. A credit line of 1000000 with 300000 financed and
  // 200000 of lent shares leaves 500000; the result is not held at zero when the debts exceed the
  // line.
  v[V::MARGIN_BALANCE] = config.lineOfCredit - v[V::MARGIN_DEBT] - v[V::SECU_LENDING_DEBT];
  v[V::MAINTENANCE_MARGIN] = computeGuaranteeRatio();
  v[V::AVAILABLE_MARGIN_BALANCE] = computeMarginGuaranteeBalance();
  v[V::TOTAL_MARKET_VALUE] = positionsNetValue();
  // The surplus of closed short positions stays in the equity.
  v[V::TOTAL_EQUITY] = frozenOrderCash() + v[V::AVAILABLE_CASH] + lendingSurplusFunds + v[V::TOTAL_MARKET_VALUE] -
                       v[V::FINANCIAL_FEE] - v[V::SECU_LENDING_FEE];
  const double base = config.hasInitialPositions ? bottomPositionValue : account->initialCash;
  v[V::NET_VALUE] = v[V::TOTAL_EQUITY] / base;
  v[V::TOTAL_RETURN] = v[V::NET_VALUE] - 1.0;
  const TablePtr& days = portfolioSchema.portfolioTable;
  // A missing table is treated like one without rows: the base then serves as the previous equity,
  // so YIELD equals TOTAL_RETURN and PNL is the gain since the start.
  const INDEX n = days ? days->rows() : 0;
  double previous = base;
  if (n > 0) {
    previous = days->getColumn(portfolioSchema.totalEquityIndex)->getDouble(n - 1);
    v[V::YIELD] = v[V::TOTAL_EQUITY] / previous - 1.0;
  } else {
    v[V::YIELD] = v[V::TOTAL_RETURN];
  }
  v[V::PNL] = v[V::TOTAL_EQUITY] - previous;
  if (config.hasInitialPositions) {
    // The flag passed is true at day end and false for a real-time query. A bottom value of 0
    // gives a net value of 0 without dividing.
    double bottom = computeBottomValue(!realTime);
    v[V::BOTTOM_NET_VALUE] = bottom == 0 ? 0.0 : bottom / bottomPositionValue;
  }
  // Real-time queries stop here, so asking for the portfolio repeatedly does not add winning days
  // or net values.
  if (realTime) return;
  if (v[V::TOTAL_EQUITY] > previous) ++winningDays;
  double netValue = v[V::NET_VALUE];
  netValues->appendDouble(&netValue, 1);
}

void MarginTradingEngine::appendPortfolioRow(bool realTime, bool dictionaryForm) {
  MarginAccountValues v;
  computeAccountValues(v, realTime);
  ResultRecord& r = portfolioSchema;
  r.setInt(0, resultTradeDate(), realTime, dictionaryForm);
  // Value i goes to column i + 1 because column 0 holds the date. The order of MarginAccountValues
  // is therefore the column order, and PNL must stay below 19 so that the loop does not run into
  // the frozen funds in column 20.
  for (int i = 0; i <= MarginAccountValues::PNL; ++i) r.setDouble(i + 1, nullIfNotFinite(v[i]), realTime, dictionaryForm);
  r.setDouble(20, nullIfNotFinite(frozenFunds()), realTime, dictionaryForm);
  // Later columns depend on the configuration: with initial positions the bottom net value takes
  // 21 and the benchmark 22 and 23; without them the benchmark takes 21 and 22.
  int next = 21;
  if (config.hasInitialPositions)
    r.setDouble(next++, nullIfNotFinite(v[MarginAccountValues::BOTTOM_NET_VALUE]), realTime, dictionaryForm);
  // Benchmark columns belong to day-end rows, which is why the calls below pass fixed false flags.
  if (realTime || config.benchmark.empty()) return;
  r.setDouble(next, nullIfNotFinite(lastPriceOf(config.benchmark)), false, false);
  r.setDouble(next + 1, nullIfNotFinite(getBenchmarkNetValue(-1.0)), false, false);
}

// The compiled object uses the same positions as appendPortfolioRow, without the benchmark, so a
// column moved in one must be moved in the other.
ConstantPtr MarginTradingEngine::computeRealTimeTotalPortfolios() {
  if (config.jit) {
    MarginAccountValues v;
    computeAccountValues(v, true);
    Falcore::JITOstrelInstance& instance = *jitClasses.portfolio;
    instance.writeInt(0, resultTradeDate());
    for (int i = 0; i <= MarginAccountValues::PNL; ++i) instance.writeDouble(i + 1, nullIfNotFinite(v[i]));
    instance.writeDouble(20, nullIfNotFinite(frozenFunds()));
    if (config.hasInitialPositions) instance.writeDouble(21, nullIfNotFinite(v[MarginAccountValues::BOTTOM_NET_VALUE]));
    return jitClasses.portfolio;
  }
  appendPortfolioRow(true, config.createdByBacktester);
  return createResultTable(portfolioSchema);
}

}  // namespace vlm::BacktestPlugin

// The end of a trading day of the credit account: the simulator is reset, a day of
// interest and lending fees is charged, what open orders held comes back and the orders
// are forgotten, afterTrading runs, and one daily position row per held symbol and the
// day's total-portfolio row are written. Interest and fees accrue once per calendar day:
// the day end charges the trading day, the quotation flow every calendar day between two
// trading days.
#include <unordered_set>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/callback_invoke.h"
#include "plugins/backtest/margin/margin_rules.h"
#include "plugins/backtest/margin/margin_trading_engine.h"

namespace vlm::BacktestPlugin {

void MarginTradingEngine::handleAfterTrade(Heap* callerHeap, bool manual) {
  // Once the strategy settles days itself, the quotation flow's day changes do nothing.
  if (resetMatchEngine(callerHeap, manual)) return;
  updateInterestAndFee();
  account->cash += frozenOrderCash();
  clearDailyOrders();
  // The simulator dropped the day's orders: nothing stays reserved for them.
  for (auto& [symbol, book] : secuPositions) book->frozenQty = 0;
  for (auto& [symbol, book] : tradingPositions) book->clearFrozen();
  for (auto& [symbol, book] : secuLendingPositions) book->clearFrozen();
  if (config.jit) {
    invokeCompiled(compiledCallbacks.afterTrading, callerHeap, jitContext.instance);
  } else {
    std::vector<ConstantPtr> arguments{context};
    invokeCallback(afterTrading, callerHeap, arguments);
  }
  ++settledDays;
  revalueAfterTrade();
  appendPortfolioRow(false, false);
  appendDailyTotalPortfolios(portfolioSchema.portfolioRowColumns);
}

void MarginTradingEngine::updateInterestAndFee() {
  double& cash = account->cash;
  for (auto& [symbol, book] : secuPositions) book->payOwedFromCash(cash);
  for (auto& [symbol, book] : tradingPositions) {
    book->accrueDailyInterest(financialFee);
    book->accrueInterestOnOwed(cash);
  }
  for (auto& [symbol, book] : secuLendingPositions) {
    book->accrueDailyFee(markOf(symbol, *book), secuLendingFee);
    book->accrueInterestOnOwed(cash);
  }
  if (config.hasInitialPositions) accrueInterest();
}

void MarginTradingEngine::revalueAfterTrade() {
  // The symbols of every book, in the order they were first booked.
  std::vector<std::string> symbols;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& symbol) {
    if (seen.insert(symbol).second) symbols.push_back(symbol);
  };
  for (const auto& entry : secuPositions) add(entry.first);
  for (const auto& entry : tradingPositions) add(entry.first);
  for (const auto& entry : secuLendingPositions) add(entry.first);

  const ColumnTypes& types = marginDailyPositionColumnTypes;
  std::vector<VectorPtr> columns;
  for (int type : types) columns.push_back(Util::createVector(type, 0, static_cast<INDEX>(symbols.size())));
  size_t cursor = 0;
  auto appendText = [&](const std::string& v) { columns[cursor++]->appendString(&v, 1); };
  auto appendInt = [&](int v) { columns[cursor++]->appendInt(&v, 1); };
  auto appendLong = [&](long long v) { columns[cursor++]->appendLong(&v, 1); };
  auto appendDouble = [&](double v) {
    double value = nullIfNotFinite(v);
    columns[cursor++]->appendDouble(&value, 1);
  };

  TextSet held;
  bool dayCounts = false;
  for (const std::string& s : symbols) {
    const MarginSecuPositionBook* collateral = findSecuPosition(s);
    const MarginTradingPositionBook* marginBuy = findTradingPosition(s);
    const SecuLendingPositionBook* lending = findLendingPosition(s);
    // A kind the symbol was never booked in counts as nothing held.
    const long long collateralQty = collateral ? collateral->qty + collateral->pendingBonusQty : 0;
    const long long collateralLastDay = collateral ? collateral->prevDayQty : 0;
    long long marginQty = 0, lendingQty = 0;
    double marginCost = 0, lendingAmount = 0;
    if (marginBuy) marginBuy->quantityAndCost(marginQty, marginCost);
    if (lending) lending->quantityAndCost(lendingQty, lendingAmount);
    const double marginLastDayDebt = marginBuy ? marginBuy->lastDayValue : 0;
    const double lendingLastDayDebt = lending ? lending->lastDayValue : 0;
    if (collateralQty == 0 && marginQty == 0 && lendingQty == 0) {
      // A flat symbol counts toward the winning rate only if it was held yesterday or
      // traded today.
      if (collateralLastDay != 0 || marginLastDayDebt != 0 || lendingLastDayDebt != 0 ||
          (collateral && collateral->todayBuyVolume != 0) || (marginBuy && marginBuy->todayVolume != 0) ||
          (lending && lending->todayVolume != 0))
        dayCounts = true;
      continue;
    }
    const double last = lastPriceOf(s);
    cursor = 0;
    appendText(s);
    appendInt(resultTradeDate());
    appendLong(collateralLastDay);
    appendDouble(marginLastDayDebt);
    appendDouble(lendingLastDayDebt);
    appendLong(collateralQty);
    appendDouble(collateral ? collateral->averagePrice() : 0.0);
    appendLong(marginQty);
    appendDouble(marginCost);
    appendLong(lendingQty);
    appendDouble(lendingAmount);
    appendDouble(last);
    appendDouble(computeConcentration(0, 0.0, s));
    appendDouble(computeShortConcentration(s, 0, 0.0));
    appendDouble(marginBuy ? marginBuy->profitAndLoss(last) : 0.0);
    appendDouble(lending ? lending->profitAndLoss(last) : 0.0);
    appendDouble(marginBuy ? marginBuy->totalInterest : 0.0);
    appendDouble(lending ? lending->totalFee : 0.0);
    held.insert(s);
    dayCounts = true;
  }
  if (dayCounts) ++winningRateDays;
  accumulateSymbolTurnover(held);
  std::vector<ConstantPtr> values(columns.begin(), columns.end());
  appendToTable(positionSchema.dailyPositionTable, values);
  appendRowsToTable(realTimeOutputTables.tables[RealTimeOutputTables::DAILY_POSITION], values, false, std::string());
}

}  // namespace vlm::BacktestPlugin

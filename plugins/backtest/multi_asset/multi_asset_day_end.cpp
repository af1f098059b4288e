// The day end of a multi-asset engine. Each account engine runs its own after-trade step,
// always stock, futures, option, so that options exercised at expiry reach the futures
// account after its own step and before its settlement; an exercise the futures account
// could not pay was refused by the option account's gate and the expiring position is
// closed at its last price instead, so nothing is booked half. afterTrading runs once;
// then every account settles its day and the strategy's daily row is written (with one
// shared cash account, each account's row as well).
#include <cfloat>
#include <cmath>

#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/account_benchmark.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"
#include "plugins/backtest/option/option_backtest_engine.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_day_end {

void appendKeptDouble(const VectorPtr& series, double value) {
  const double kept = std::isfinite(value) ? value : -DBL_MAX;
  series->appendDouble(&kept, 1);
}

// Whether the account held or traded positions on the day it just settled.
bool heldPositionToday(BacktestEngine& account, int group) {
  if (group == STOCK_GROUP) return static_cast<StockBacktestEngine&>(account).dayHadPositions;
  return static_cast<FutureBacktestEngine&>(account).dayCounted;
}

std::vector<ConstantPtr> rowOf(const std::vector<VectorPtr>& columns) {
  return std::vector<ConstantPtr>(columns.begin(), columns.end());
}

}  // namespace multi_asset_day_end

using namespace multi_asset_day_end;

void MultiBacktestEngine::handleAfterTrade(Heap* callerHeap, bool manual) {
  if (manualSettlement && !manual) return;
  beforeTradingDone = false;
  if (!config.benchmark.empty()) {
    const AccountBenchmark& b = *accountBenchmark;
    if (benchmarkStartPrice == -DBL_MAX && b.startPrice > 0) {
      benchmarkStartPrice = b.startPrice;
      appendKeptDouble(benchmarkPrices, b.startPrice);
    }
    if (b.startPrice < 0) throwBacktestError("Can't get benchmark last price of " + config.benchmark + ".");
    const double value = getBenchmarkNetValue(b.lastPrice);
    appendKeptDouble(benchmarkPrices, b.lastPrice);
    appendKeptDouble(benchmarkNetValues, value);
  }
  for (auto& [group, engine] : subEngines) {
    if (group != OPTION_GROUP) {
      engine->handleAfterTrade(callerHeap, false);
      continue;
    }
    for (const ExerciseRecord& exercise : optionEngine->handleAfterTradeAndTakeExercises(callerHeap, quotationDate)) {
      if (exercise.longQty <= 0 && exercise.shortQty <= 0) continue;
      auto& futures = static_cast<FutureBacktestEngine&>(getSubEngine(FUTURES_GROUP, "submitOrder"));
      futures.exerciseToFutures(callerHeap, exercise);
      futures.updatePortfolio();
    }
  }
  callAfterTrading(callerHeap);
  // The accounts' figures of the day, read before they settle it.
  const StrategyPortfoliosData sums = sharesAccount ? StrategyPortfoliosData() : sumAccounts();
  bool held = false;
  for (auto& [group, engine] : subEngines) {
    bool& received = assetDataReceived[group];
    engine->handleAccountSettment(callerHeap, received);
    received = false;
    held = heldPositionToday(*engine, group) || held;
  }
  if (!sharesAccount) {
    fillStrategyPortfolioRow(sums, false, false);
    appendDailyTotalPortfolios(rowOf(portfolioSchema.portfolioRowColumns));
    return;
  }
  ++settledDays;
  // Only a day on which some account held or traded positions counts for the winning rate.
  if (held) ++winningRateDays;
  getAccountTotalPortfolios(strategyAccountType, true, false, nullptr);
  appendDailyTotalPortfolios(rowOf(portfolioSchema.portfolioRowColumns));
  for (auto& [group, engine] : subEngines) {
    std::array<double, 4> previous{};
    getAccountTotalPortfolios(getAccountTypeName(group), true, false, previous.data());
    appendToTable(portfolioSchema.accountPortfolioTables[group], rowOf(portfolioSchema.rowColumns));
    accountPreviousValues[group] = previous;
  }
}

}  // namespace vlm::BacktestPlugin

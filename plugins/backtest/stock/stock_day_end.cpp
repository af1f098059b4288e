// The end of a stock trading day: the simulators are reset, frozen cash and shares come
// back, the day's orders are forgotten (their ids keep counting), afterTrading runs, and
// the day's position rows and portfolio row join the results; and the start of a day,
// when every held position rolls over at its last price.
#include "plugins/backtest/core/callback_invoke.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

void StockBacktestEngine::handleAfterTrade(Heap* callerHeap, bool manual) {
  // Once the strategy settles days itself, the quotation flow's day changes do nothing.
  if (resetMatchEngine(callerHeap, manual)) return;
  TextSet held;
  for (auto& [symbol, book] : positions)
    if (book->hasPosition()) held.insert(symbol);
  accumulateSymbolTurnover(held);
  for (auto& [id, order] : userOrders) account->cash += order.frozenCash;
  for (auto& [symbol, book] : positions) book->clearFrozen();
  clearDailyOrders();
  if (config.multiAssetSubEngine) return;
  callAfterTrading(callerHeap);
  ++settledDays;
  dayHadPositions = false;
  writeDailyPositions(true);
  writePortfolioRow(false, false, true);
  appendDailyTotalPortfolios(portfolioSchema.portfolioRowColumns);
}

void StockBacktestEngine::updateAllDates(int) {
  for (auto& [symbol, book] : positions) book->newTradingDay(lastPrices);
}

}  // namespace vlm::BacktestPlugin

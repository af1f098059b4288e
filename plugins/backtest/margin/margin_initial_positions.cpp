// Initial positions of the credit account (the configuration's setLastDayPosition table)
// and the "bottom" portfolio: the same positions held unchanged for the whole run beside
// the books, marked at each day end, with their dividends and financing costs. Its value
// over the account value at load is each total-portfolio row's bottomNetValue.
#include <algorithm>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/margin/margin_trading_engine.h"

namespace vlm::BacktestPlugin {

namespace margin_initial_positions {

enum InitialPositionColumn : int {
  INITIAL_SYMBOL = 0, INITIAL_SECU_QTY = 1, INITIAL_SECU_AVG_PRICE = 2, INITIAL_MARGIN_QTY = 3,
  INITIAL_MARGIN_BUY_VALUE = 4, INITIAL_LENDING_QTY = 5, INITIAL_LENDING_SELL_VALUE = 6, INITIAL_CLOSE_PRICE = 7,
  INITIAL_CONVERSION_RATIO = 8, INITIAL_TRADING_MARGIN = 9, INITIAL_LENDING_MARGIN = 10,
};

}  // namespace margin_initial_positions

using namespace margin_initial_positions;

void MarginTradingEngine::loadInitialPositions(Heap* callerHeap) {
  const TablePtr& table = config.initialPositions;
  if (!table) return;
  auto column = [&](int i) { return table->getColumn(i); };
  std::vector<std::string> symbols;
  for (INDEX r = 0, n = table->rows(); r < n; ++r) {
    const std::string s = column(INITIAL_SYMBOL)->getString(r);
    const double close = column(INITIAL_CLOSE_PRICE)->getDouble(r);
    const double ratio = column(INITIAL_CONVERSION_RATIO)->getDouble(r);
    updateLastPrice(s, close, true);
    if (std::find(symbols.begin(), symbols.end(), s) == symbols.end()) symbols.push_back(s);
    if (long long q = column(INITIAL_SECU_QTY)->getLong(r); q != 0) {
      const double average = column(INITIAL_SECU_AVG_PRICE)->getDouble(r);
      getOrCreateSecuPosition(s).setInitialPosition(q, average, ratio);
      bottomSecuPositions[s] = {q, close, average};
      bottomPositionValue += static_cast<double>(q) * close;
    }
    if (long long q = column(INITIAL_MARGIN_QTY)->getLong(r); q != 0) {
      const double value = column(INITIAL_MARGIN_BUY_VALUE)->getDouble(r);
      getOrCreateTradingPosition(s).setInitialPosition(q, value, ratio, column(INITIAL_TRADING_MARGIN)->getDouble(r));
      const double cost = value / static_cast<double>(q);
      bottomTradingPositions[s] = {q, close, cost};
      bottomPositionValue += (close - cost) * static_cast<double>(q);
    }
    if (long long q = column(INITIAL_LENDING_QTY)->getLong(r); q != 0) {
      const double value = column(INITIAL_LENDING_SELL_VALUE)->getDouble(r);
      getOrCreateLendingPosition(s).setInitialPosition(q, value, ratio, column(INITIAL_LENDING_MARGIN)->getDouble(r), close);
      const double sale = value / static_cast<double>(q);
      bottomSecuLendingPositions[s] = {q, close, sale};
      bottomPositionValue += (sale - close) * static_cast<double>(q);
    }
  }
  bottomPositionValue += account->cash;
  bottomAccumulatedValue = bottomPositionValue;
  // The first trading day starts with a day of interest on the loaded debts.
  updateInterestAndFee();
  checkBottomPositions(callerHeap, symbols);
}

double MarginTradingEngine::computeBottomValue(bool persist) {
  double gain = 0, bonus = 0;
  auto mark = [&](BottomRecords& records, bool shortSide) {
    for (auto& [symbol, r] : records) {
      const double last = lastPriceOf(symbol);
      const double move = static_cast<double>(r.quantity) * (last - r.markPrice);
      gain += shortSide ? -move : move;
      // Bonus shares of borrowed shares are owed to the lender.
      bonus += (shortSide ? -last : last) * static_cast<double>(r.bonusShares);
      if (persist) r.markPrice = last;
    }
  };
  mark(bottomSecuPositions, false);
  mark(bottomTradingPositions, false);
  mark(bottomSecuLendingPositions, true);
  const double accumulated = bottomAccumulatedValue + gain;
  if (persist) bottomAccumulatedValue = accumulated;
  return bottomDividendCash + (accumulated - bottomAccruedInterest) + bonus;
}

void MarginTradingEngine::accrueInterest() {
  for (const auto& [symbol, r] : bottomTradingPositions)
    bottomAccruedInterest += static_cast<double>(r.quantity) * r.costPrice * config.marginTradingInterestRate / 360;
  for (const auto& [symbol, r] : bottomSecuLendingPositions)
    bottomAccruedInterest +=
        static_cast<double>(r.quantity) * lastPriceOf(symbol) * config.secuLendingInterestRate / 360;
}

}  // namespace vlm::BacktestPlugin

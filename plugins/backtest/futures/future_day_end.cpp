// The end of a futures trading day and the queries over the books: the day end releases
// what open orders and closing orders froze, runs afterTrading, writes the daily positions
// (held contracts only), today's trading statistics and the portfolio row; positions,
// statistics, open orders and the return summary answer from the books.
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/jit_instance_pools.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/futures/future_position_rows.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

// Turns the long and short books into the day's rows and into answers for the strategy. Day end
// runs from handleAfterTrade through closeTradingDay to settleDay; handleAccountSettment enters
// settleDay directly, without calling afterTrading. Settlement and the whole-account position and
// statistics queries walk positionSymbols, which collectPositionSymbols rebuilds, and fill one
// reused row per symbol. The freezes are dropped before afterTrading, so the callback finds no
// quantity claimed in the books. A sub-engine of a multi-asset account drops its own freezes and
// stops there.
void FutureBacktestEngine::handleAfterTrade(Heap* callerHeap, bool manual) {
  // Once the strategy settles days itself, the quotation flow's day changes do nothing.
  if (resetMatchEngine(callerHeap, manual)) return;
  for (auto& [id, order] : userOrders) order.frozenCash = 0;
  for (auto& [symbol, book] : longPositions) book->frozenQty = 0;
  for (auto& [symbol, book] : shortPositions) book->frozenQty = 0;
  clearDailyOrders();
  if (config.multiAssetSubEngine) return;
  closeTradingDay(callerHeap);
}

// settleDay reads the books only after callAfterTrading has returned, so whatever the callback
// changes in them shows in the day's rows. The settled-day count goes up before the portfolio row
// is made.
void FutureBacktestEngine::closeTradingDay(Heap* callerHeap) {
  callAfterTrading(callerHeap);
  ++settledDays;
  settleDay(true);
  appendPortfolioRow(true, false, true);
  appendDailyTotalPortfolios(portfolioSchema.portfolioRowColumns);
}

// With counted false the daily positions and statistics are still written, but settledDays and
// winningRateDays stay as they are. dayCounted is cleared first, so afterwards it tells whether
// this settlement raised winningRateDays. An engine that shares its account stops after settleDay
// and adds no portfolio row.
void FutureBacktestEngine::handleAccountSettment(Heap*, bool counted) {
  if (counted) ++settledDays;
  dayCounted = false;
  settleDay(counted);
  if (sharesAccount) return;
  appendPortfolioRow(true, false, counted);
  appendDailyTotalPortfolios(portfolioSchema.portfolioRowColumns);
}

// The returned reference is the member itself, so the next call overwrites it. With long books for
// A and B and short books for B and C it holds A, B and C once each. Callers loop over these names
// and not over the maps, because the row builders can add books while the loop runs.
const std::vector<std::string>& FutureBacktestEngine::collectPositionSymbols() {
  positionSymbols.clear();
  for (const auto& [symbol, book] : longPositions) positionSymbols.push_back(symbol);
  for (const auto& [symbol, book] : shortPositions)
    if (!longPositions.contains(symbol)) positionSymbols.push_back(symbol);
  return positionSymbols;
}

// A row needs both sides, so a missing book is created here. getPosition therefore looks with the
// find methods first, so that asking for an unknown symbol leaves no empty books behind.
void FutureBacktestEngine::buildPositionRow(std::string_view symbol, bool asDictionary, PositionRow& row) {
  initContractPositionRow(row, asDictionary, symbol, getOrCreateLongPosition(symbol),
                          getOrCreateShortPosition(symbol));
}

void FutureBacktestEngine::buildTradingStatisticsRow(const std::string& symbol, TradingStatisticsRow& row) {
  initContractStatisticsRow(row, symbol, resultTradeDate(), getOrCreateLongPosition(symbol),
                            getOrCreateShortPosition(symbol));
}

// Example: A holds 2 long, B was opened and closed today, C is flat and untouched. Only A gets a
// daily position row and enters held, all three get a statistics row, and winningRateDays goes up
// by one for the day, not once per contract.
void FutureBacktestEngine::settleDay(bool counted) {
  const std::vector<std::string>& symbols = collectPositionSymbols();
  const int capacity = static_cast<int>(symbols.size());
  std::vector<VectorPtr> columns;
  for (int type : dailyPositionColumnTypes) columns.push_back(Util::createVector(type, 0, capacity));
  TextSet held;
  bool active = false;
  PositionRow row;
  for (const std::string& symbol : symbols) {
    FuturePositionBook& longBook = getOrCreateLongPosition(symbol);
    FuturePositionBook& shortBook = getOrCreateShortPosition(symbol);
    initContractPositionRow(row, false, symbol, longBook, shortBook);
    if (row.longPosition != 0 || row.shortPosition != 0) {
      appendPositionRowValues(positionSchema, columns, row, false, resultTradeDate());
      held.insert(symbol);
    }
    // A contract counts for the winning rate when it was held or traded today.
    active = active || contractWasActive(longBook, shortBook);
  }
  if (counted && active) {
    ++winningRateDays;
    dayCounted = true;
  }
  // Gets only the symbols with an open quantity at settlement, and runs for uncounted settlements
  // as well.
  accumulateSymbolTurnover(held);
  appendDailyTradingStatistics();
  std::vector<ConstantPtr> values(columns.begin(), columns.end());
  appendToTable(positionSchema.dailyPositionTable, values);
  appendRowsToTable(realTimeOutputTables.tables[RealTimeOutputTables::DAILY_POSITION], values,
                    config.multiAssetSubEngine, getAccountTypeName(config.strategyGroup));
}

void FutureBacktestEngine::appendDailyTradingStatistics() {
  // Relies on settleDay having called collectPositionSymbols just before: the member is read as it
  // stands, without being rebuilt.
  const std::vector<std::string>& symbols = positionSymbols;
  std::vector<VectorPtr> columns = createColumnVectors(tradingStatisticsSchema, static_cast<int>(symbols.size()));
  TradingStatisticsRow row;
  for (const std::string& symbol : symbols) {
    buildTradingStatisticsRow(symbol, row);
    appendTradingStatisticsValues(tradingStatisticsSchema, columns, row);
  }
  appendToTable(tradingStatisticsSchema.dailyStatisticsTable, std::vector<ConstantPtr>(columns.begin(), columns.end()));
}

// ---- queries -------------------------------------------------------------------------------------

ConstantPtr FutureBacktestEngine::getPosition(Heap*, const std::string& symbol) {
  if (!symbol.empty()) {
    // A compiled strategy gets the shared position object, which shows zeros for a symbol without
    // books.
    if (config.jit) return buildPositionJIT(symbol);
    if (!findLongPosition(symbol) && !findShortPosition(symbol))
      return selectPositionReturn(positionSchema, config.createdByBacktester);
    PositionRow row;
    buildPositionRow(symbol, config.createdByBacktester, row);
    return appendPositionRow(positionSchema, row, false);
  }
  const std::vector<std::string>& symbols = collectPositionSymbols();
  std::vector<VectorPtr> columns = createPositionColumnVectors(positionSchema, static_cast<int>(symbols.size()), false);
  PositionRow row;
  for (const std::string& symbol : symbols) {
    buildPositionRow(symbol, false, row);
    appendPositionRowValues(positionSchema, columns, row, false, NO_TRADE_DATE);
  }
  return refreshPositionTable(positionSchema, columns);
}

ConstantPtr FutureBacktestEngine::getTodayTradingStatistics(const std::string& symbol) {
  TradingStatisticsRow row;
  if (!symbol.empty()) {
    if (!findLongPosition(symbol) && !findShortPosition(symbol)) return tradingStatisticsSchema.emptyTable;
    buildTradingStatisticsRow(symbol, row);
    return appendTradingStatisticsRow(tradingStatisticsSchema, row);
  }
  const std::vector<std::string>& symbols = collectPositionSymbols();
  std::vector<VectorPtr> columns = createColumnVectors(tradingStatisticsSchema, static_cast<int>(symbols.size()));
  for (const std::string& symbol : symbols) {
    buildTradingStatisticsRow(symbol, row);
    appendTradingStatisticsValues(tradingStatisticsSchema, columns, row);
  }
  return refreshTradingStatisticsTable(tradingStatisticsSchema, columns);
}

ConstantPtr FutureBacktestEngine::getOpenOrders(Heap* callerHeap, const std::string& symbol,
                                                const std::vector<long long>& orderIds, const std::string& label,
                                                bool withQueuePosition) {
  if (withQueuePosition) {
    TablePtr simulatorOrders = queuedSimulatorOrders(callerHeap);
    if (config.jit) return buildQueuedOpenOrderInstances(simulatorOrders, jitObjects.openOrderOPQClass);
    return mapOpenOrderTable(simulatorOrders);
  }
  if (config.jit)
    return buildOpenOrderInstancesJIT(symbol, orderIds, label, static_cast<int>(userOrders.size()), userOrders,
                                      jitObjects.openOrderDefaultClass, jitObjects.openOrderDefaultFields);
  if (config.createdByBacktester)
    return collectOpenOrders(symbol, orderIds, label, static_cast<int>(userOrders.size()));
  return buildOpenOrderResult(symbol, orderIds, label);
}

TablePtr FutureBacktestEngine::queuedSimulatorOrders(Heap* callerHeap) {
  if (config.outputQueuePosition <= 0) throwBacktestError("Invalid config: need outputQueuePosition config great than 0.");
  // Held quotes are released first, so the simulator's order table is read after them.
  releaseHeldQuotes();
  std::vector<ConstantPtr> arguments{matchEngine};
  return MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().getOpenOrders(callerHeap, arguments).as<Table>();
}

TablePtr FutureBacktestEngine::mapOpenOrderTable(const TablePtr& simulatorTable) {
  // A table without rows is handed back as the simulator made it.
  if (simulatorTable->size() == 0) return simulatorTable;
  return mapQueuedOpenOrderTable(simulatorTable);
}

ConstantPtr FutureBacktestEngine::getReturnSummary(Heap* callerHeap) {
  const ReturnSummaryRecord record = summarizeReturnsToNow(callerHeap, false);
  TableRowWriter writer = buildReturnSummary(futuresReturnSummaryColumnSchema, record, false);
  // The writer fills the row by position, so these four values must follow those of
  // buildReturnSummary in the order of the schema's last columns. A ratio that came out as NaN or
  // infinity is written as null.
  for (double v : {record.benchmarkReturn, record.turnoverRate, record.dailyWinningRate, record.maxMarginRatio})
    writer.appendDouble(nullIfNotFinite(v));
  return buildTableFromColumns(writer);
}

}  // namespace vlm::BacktestPlugin

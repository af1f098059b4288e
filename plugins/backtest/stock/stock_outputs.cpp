// The user's real-time output tables of a stock engine (checked against the layouts the
// engine appends, then bound), what a fill appends to them, and the compiled result
// classes whose single instances a compiled strategy's queries rewrite and return.
#include "engine/util/util.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace stock_outputs {

// Binds the user's output tables and feeds two of them, and prepares the compiled classes that
// queries answer with. Binding compares each table with the schema its rows are later built from,
// so the check and the append must change together. Position and portfolio rows are produced on
// demand from the book and the shared portfolio row columns. The compiled classes are built once,
// on the first query that needs them, and kept in compiledResults.
bool bound(const TablePtr& table) { return table && !table->isNull(); }

}  // namespace stock_outputs

using namespace stock_outputs;

void StockBacktestEngine::setRealTimeOutputTable(Heap* callerHeap, const RealTimeOutputTables& outputs) {
  using R = RealTimeOutputTables;
  const auto& t = outputs.tables;
  // Daily positions and trade details have a different layout in a multi-asset engine;
  // writeDailyPositions passes the same flag when it appends, so the two must agree.
  const bool account = config.multiAssetSubEngine;
  // Every bound table is checked before any is kept: a wrong one leaves the old binding.
  if (bound(t[R::POSITION])) checkOutputTableStructure(t[R::POSITION], positionSchema.emptyTable, "position", false);
  if (bound(t[R::DAILY_POSITION]))
    checkOutputTableStructure(t[R::DAILY_POSITION], positionSchema.dailyPositionTable, "dailyPosition", account);
  if (bound(t[R::TOTAL_PORTFOLIOS])) {
    // The expected layout is made from the very columns that writeRealTimeOutputs appends.
    TablePtr realTimeRow = Util::createTable(
        portfolioSchema.names,
        std::vector<ConstantPtr>(portfolioSchema.rowColumns.begin(), portfolioSchema.rowColumns.end()));
    checkOutputTableStructure(t[R::TOTAL_PORTFOLIOS], realTimeRow, "totalPortfolios", false);
  }
  if (bound(t[R::DAILY_TOTAL_PORTFOLIOS]))
    checkOutputTableStructure(t[R::DAILY_TOTAL_PORTFOLIOS], dailyPortfolioOutputLayout(), "dailyTotalPortfolios",
                              false);
  if (bound(t[R::TRADE_DETAILS]))
    checkOutputTableStructure(t[R::TRADE_DETAILS], tradeDetails.table(), "tradeDetails", account);
  // Pairs an output role with its indicator slot, as the two are separate numberings.
  const std::pair<int, int> indicatorSlots[] = {{R::SNAPSHOT, SNAPSHOT_INDICATOR},
                                                {R::KLINE, KLINE_INDICATOR},
                                                {R::SNAPSHOT_KLINE, SNAPSHOT_KLINE_INDICATOR},
                                                {R::ENTRUST, ENTRUST_INDICATOR},
                                                {R::TRADE, TRADE_INDICATOR},
                                                {R::TICK, TICK_INDICATOR}};
  // Indexed by indicator slot, not by output role, so its order must follow the slot constants.
  static const char* kindNames[] = {"snapshot", "snapshot_kline", "kline", "tick", "entrust", "trade"};
  // Unlike the tables above, these are handed over whether bound or not.
  for (const auto& [role, kind] : indicatorSlots)
    checkIndicatorOutputTable(callerHeap, t[role], indicatorState.specs[kind], kindNames[kind]);
  // The engine may pass its own member to have it checked again; there is then nothing to copy.
  if (&outputs != &realTimeOutputTables) realTimeOutputTables = outputs;
}

void StockBacktestEngine::writeRealTimeOutputs(Heap*, const std::string& symbol) {
  using R = RealTimeOutputTables;
  const TablePtr& positionOutput = realTimeOutputTables.tables[R::POSITION];
  if (bound(positionOutput)) {
    // A symbol without a book adds no position row, but the portfolio row below is still written.
    if (const StockPositionBook* book = findPosition(symbol)) {
      PositionRow row;
      buildPositionRow(*book, symbol, false, row);
      appendRow(positionOutput, appendPositionRow(positionSchema, row, false));
    }
  }
  const TablePtr& portfolioOutput = realTimeOutputTables.tables[R::TOTAL_PORTFOLIOS];
  if (bound(portfolioOutput)) {
    // Must run before the append, because it refreshes the row columns that are then copied into
    // the table.
    writePortfolioRow(true, false, true);
    appendToTable(portfolioOutput,
                  std::vector<ConstantPtr>(portfolioSchema.rowColumns.begin(), portfolioSchema.rowColumns.end()));
  }
}

void StockBacktestEngine::buildResultClasses() {
  // One field stands for the whole set, since all the classes are built in the same call.
  if (compiledResults.normalPosition) return;
  CompiledResults& r = compiledResults;
  // These answers have a single instance that each query overwrites, so a result must be read
  // before the same query runs again. Open orders keep a class instead, as one answer can hold
  // several orders.
  auto instanceOf = [](const char* name, const ColumnNames& names, const ColumnTypes& types) {
    return createBacktestClass(name, makeJITFields(names, types), true).instance;
  };
  r.normalPosition = instanceOf("NormalPosition", positionColumnNames, positionColumnTypes);
  r.totalPortfolios = instanceOf("StockTotalPortfolios", stockPortfolioColumnNames, stockPortfolioColumnTypes);
  r.todayPnl = instanceOf("StockTodayPnl", todayPnlColumnNames, todayPnlColumnTypes);
  r.openOrderDefaultFields = makeJITFields(openOrderColumnNames, openOrderColumnTypes);
  r.openOrderDefaultClass = createScriptClass("openOrderDefault", openOrderColumnNames, openOrderColumnTypes,
                                              "BacktestClass");
  // The queue class is built even when outputQueuePosition is 0, though getOpenOrders refuses
  // queue positions in that case.
  auto [names, types] = getOpenOrderFields(config.outputQueuePosition != 0);
  r.openOrderQueueClass = createScriptClass("openOrderOPQ", names, types, "BacktestClass");
}

}  // namespace vlm::BacktestPlugin

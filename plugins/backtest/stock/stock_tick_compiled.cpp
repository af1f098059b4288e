// The order-by-order callbacks of a compiled strategy. Every entrust, trade and snapshot
// reaches its callback as an instance of a compiled message class, one call per message
// in data order, with the compiled context and the indicator instance of the same
// message (or the no-indicator marker):
// - data types 5 and 6 fill the pools "JITTickEntrustMsg", "JITTickTradeMsg" and (6)
//   "JITTickSnapshotMsg" from the quotation columns as the rows reach the simulators, and
//   hand each window's entrusts, then its trades, then its snapshots;
// - data type 5 and replayed ticks with a frequency take the simulators' snapshots into
//   a "JITTickSnapshotMsg" of the simulator's snapshot layout;
// - replayed messages (data type 0) fill the pools from each batch the quotation
//   handlers assembled.
#include "engine/tables/sub_table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/jit_instance_pools.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/user_policy_jit.h"
#include "plugins/backtest/quotation/indicator_input.h"
#include "plugins/backtest/quotation/jit_message_conversions.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace stock_tick_compiled {

constexpr int ENTRUST_POOL = 0, TRADE_POOL = 1, SNAPSHOT_POOL = 2;

// The row positions of `rows` whose source type (column `sourceTypeColumn`) is 0
// (entrusts) and those of any other type (trades), in row order; `kinds` gets the pool
// of every row.
void splitByKind(const TablePtr& rows, int sourceTypeColumn, VectorPtr (&positions)[2], std::vector<char>& kinds) {
  std::vector<int> split[2];
  const ConstantPtr column = rows->getColumn(sourceTypeColumn);
  const INDEX n = rows->size();
  kinds.resize(static_cast<size_t>(n));
  IntSlot kind;
  for (INDEX first = 0; first < n; first += QUOTATION_BATCH_ROWS) {
    const int count = static_cast<int>(std::min<INDEX>(QUOTATION_BATCH_ROWS, n - first));
    readSlot(column, static_cast<int>(first), count, kind);
    for (int i = 0; i < count; ++i) {
      const int k = kind[i] == 0 ? ENTRUST_POOL : TRADE_POOL;
      kinds[static_cast<size_t>(first + i)] = static_cast<char>(k);
      split[k].push_back(static_cast<int>(first + i));
    }
  }
  for (int k = 0; k < 2; ++k) {
    positions[k] = Util::createIndexVector(0, 0);
    positions[k]->appendInt(split[k].data(), static_cast<int>(split[k].size()));
  }
}

std::vector<ConstantPtr> columnsOf(const TablePtr& table) {
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < table->columns(); ++c) columns.push_back(table->getColumn(c));
  return columns;
}

}  // namespace stock_tick_compiled

using namespace stock_tick_compiled;

void StockBacktestEngine::initFixedTickMessagePools() {
  if (config.dataType == 0) {
    tickJITMessages[ENTRUST_POOL].initWithTypes(stockTickColumnNames, stockTickColumnTypes, "JITTickEntrustMsg");
    tickJITMessages[TRADE_POOL].initWithTypes(stockTickColumnNames, stockTickColumnTypes, "JITTickTradeMsg");
    if (config.tickWithSnapshots)
      tickJITMessages[SNAPSHOT_POOL].initWithTypes(stockSignalSnapshotColumnNames, stockSignalSnapshotColumnTypes,
                                                   "JITTickSnapshotMsg");
  }
  if (!config.tickWithSnapshots)
    simulatorSnapshotJITMessages.initWithTypes(stockTradeSummaryColumnNames, stockTradeSummaryColumnTypes,
                                               "JITTickSnapshotMsg");
}

void StockBacktestEngine::initTickMessagePools() {
  tickJITMessages[ENTRUST_POOL].init(quotationColumns, "JITTickEntrustMsg");
  tickJITMessages[TRADE_POOL].init(quotationColumns, "JITTickTradeMsg");
  if (config.dataType == 6) tickJITMessages[SNAPSHOT_POOL].init(quotationColumns, "JITTickSnapshotMsg");
}

void StockBacktestEngine::fillTickMessage(int kind, int slot) {
  JITMsgInstances& pool = tickJITMessages[kind];
  pool.fillTickMsg(quotationSource, symbolScratch, quotationSource.batchStart + slot, slot, config.dataType);
}

const std::vector<Falcore::JITOstrelInstancePtr>* StockBacktestEngine::compiledIndicatorValues(int indicator,
                                                                                              const TablePtr& rows,
                                                                                              bool toOutputTable) {
  if (indicator < 0 || !rows || rows->size() == 0) return nullptr;
  IndicatorSpec& spec = indicatorState.specs[indicator];
  if (!spec.active()) return nullptr;
  TablePtr values = computeIndicatorWindow(spec, rows);
  if (!values) return nullptr;
  if (values->size() != rows->size()) throwBacktestError("Wrong indicator size.");
  if (toOutputTable) appendRowIfTableSet(realTimeOutputTables.tables[realTimeOutputOf(indicator)], values);
  CompiledIndicatorClasses& c = compiledIndicators;
  OstrelClassPtr* cls = &c.onSnapshot;
  std::vector<Falcore::JITOstrelInstancePtr>* instances = &c.onSnapshotInstances;
  if (indicator == TICK_INDICATOR) cls = &c.tick, instances = &c.tickInstances;
  else if (indicator == ENTRUST_INDICATOR) cls = &c.entrust, instances = &c.entrustInstances;
  else if (indicator == TRADE_INDICATOR) cls = &c.trade, instances = &c.tradeInstances;
  // The instances hold copies of the values: the stream engine's output can be emptied now.
  makeJITInstancesBySymbol(values, *instances, *cls);
  finishIndicatorStep(spec);
  return instances;
}

void StockBacktestEngine::callPerMessageJIT(Heap* callerHeap, const CompiledEntry& callback, JITMsgInstances& pool,
                                            const std::vector<Falcore::JITOstrelInstancePtr>* indicators) {
  const FalcoreValue context = Falcore::toFalcoreValue(jitContext.instance);
  FalcoreValue result;
  for (uint64_t i = 0; i < pool.fillCount; ++i) {
    const bool withValues = indicators && i < indicators->size();
    FalcoreValue args[3] = {context, Falcore::toFalcoreValue(pool.instances[i]),
                            withValues ? Falcore::toFalcoreValue((*indicators)[i]) : noIndicator()};
    callback(&result, callerHeap, args, 3);
  }
  pool.fillCount = 0;
}

void StockBacktestEngine::callTickMessagesJIT(Heap* callerHeap, const TablePtr& rows, bool entrusts) {
  JITMsgInstances& pool = tickJITMessages[entrusts ? ENTRUST_POOL : TRADE_POOL];
  const auto* indicators = compiledIndicatorValues(tickIndicatorOf(entrusts), rows, true);
  if (!rows || isAbsentCallback(onTick.get())) {
    pool.fillCount = 0;
    return;
  }
  callPerMessageJIT(callerHeap, compiledCallbacks.onBar, pool, indicators);
}

void StockBacktestEngine::callTickSnapshotsJIT(Heap* callerHeap, JITMsgInstances& pool, const TablePtr& rows,
                                               bool toOutputTable) {
  const auto* indicators = compiledIndicatorValues(SNAPSHOT_INDICATOR, rows, toOutputTable);
  callPerMessageJIT(callerHeap, compiledCallbacks.onSnapshot, pool, indicators);
}

void StockBacktestEngine::emitTickMsgJIT(Heap* callerHeap, const TablePtr& rows, int sourceTypeColumn) {
  VectorPtr positions[2];
  std::vector<char> kinds;
  splitByKind(rows, sourceTypeColumn, positions, kinds);
  const std::vector<ConstantPtr> columns = columnsOf(rows);
  const std::vector<Falcore::JITOstrelInstancePtr>* byKind[2] = {nullptr, nullptr};
  const std::vector<Falcore::JITOstrelInstancePtr>* byRow = compiledIndicatorValues(TICK_INDICATOR, rows, false);
  for (int k = 0; k < 2; ++k) {
    JITMsgInstances& pool = tickJITMessages[k];
    fillFromTable(pool, pool.instances, columns, positions[k]);
    if (!byRow && positions[k]->size() > 0) {
      TablePtr view = new SubTable(rows, positions[k]);
      byKind[k] = compiledIndicatorValues(k == ENTRUST_POOL ? ENTRUST_INDICATOR : TRADE_INDICATOR, view, false);
    }
  }
  const FalcoreValue context = Falcore::toFalcoreValue(jitContext.instance);
  FalcoreValue result;
  size_t next[2] = {0, 0};
  for (size_t r = 0; r < kinds.size(); ++r) {
    const int k = kinds[r];
    const size_t j = next[k]++;
    const FalcoreValue indicator = byRow      ? Falcore::toFalcoreValue((*byRow)[r])
                                   : byKind[k] ? Falcore::toFalcoreValue((*byKind[k])[j])
                                               : noIndicator();
    FalcoreValue args[3] = {context, Falcore::toFalcoreValue(tickJITMessages[k].instances[j]), indicator};
    compiledCallbacks.onBar(&result, callerHeap, args, 3);
  }
}

}  // namespace vlm::BacktestPlugin

// The strategy's view of order-by-order data with a frequency (data type 5) or with
// snapshot rows (data type 6): each window's entrust rows, then its trade rows, go to
// onTick; then the snapshots go to onSnapshot: the rows of the data (6), or the
// simulators' order-book snapshots of the symbols that traded in the interval, Shanghai's
// first, stamped with the interval's time (5). Messages are tables (msgAsTable), one
// dictionary per message (createBacktester: one call per message), or one row
// dictionary per symbol.
#include "engine/tables/sub_table.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/callback_invoke.h"
#include "plugins/backtest/quotation/indicator_input.h"
#include "plugins/backtest/quotation/jit_message_conversions.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace stock_tick_callbacks {

constexpr int WINDOW_ENTRUSTS = 0, WINDOW_TRADES = 1, WINDOW_SNAPSHOTS = 2;
// The column the quotation source reads the tick kinds from.
constexpr int SOURCE_TYPE_COLUMN = 3;

}  // namespace stock_tick_callbacks

using namespace stock_tick_callbacks;

void StockBacktestEngine::splitTickWindow(const TablePtr& quotation, long long start, long long end,
                                          TablePtr (&windows)[3]) {
  // Ticks are cut out only for a strategy (or an indicator) that takes them.
  const bool ticks = takesTicks();
  const bool wanted[3] = {ticks, ticks, true};
  // A window is often a single timestamp of a few rows. Feeding the simulators noted the
  // rows of each kind (updateTickQuotation); without a universe, and with the kinds in the
  // column the source reads them from, those are the window's rows. Otherwise the kinds
  // and symbols are read here, into column slots kept from one window to the next.
  const bool filtered = !universe.empty();
  if (!windowSlots) windowSlots = std::make_unique<TickWindowSlots>();
  TickWindowSlots& slots = *windowSlots;
  std::vector<int>* rows = slots.rows;
  const bool fed = quotation && !filtered && quotationColumns.sourceTypeIndex == SOURCE_TYPE_COLUMN;
  if (fed) {
    for (int k = 0; k < 3; ++k)
      if (!wanted[k]) rows[k].clear();
  } else {
    for (std::vector<int>& kept : slots.rows) kept.clear();
  }
  if (!fed && quotation && quotation != slots.table) {
    slots.table = quotation;
    slots.symbolColumn = quotation->getColumn(0);
    slots.kindColumn = quotation->getColumn(quotationColumns.sourceTypeIndex);
  }
  for (long long first = start; !fed && quotation && first < end; first += QUOTATION_BATCH_ROWS) {
    const int n = static_cast<int>(std::min<long long>(QUOTATION_BATCH_ROWS, end - first));
    TextSlot& text = slots.symbols;
    IntSlot& kind = slots.kinds;
    if (filtered) readSlot(slots.symbolColumn, static_cast<int>(first), n, text);
    readSlot(slots.kindColumn, static_cast<int>(first), n, kind);
    for (int i = 0; i < n; ++i) {
      const int k = kind[i] == 0 || kind[i] == 1 ? kind[i] : WINDOW_SNAPSHOTS;
      if (!wanted[k] || (filtered && !universe.contains(text[i]))) continue;
      rows[k].push_back(static_cast<int>(first + i));
    }
  }
  // The computed indicator rows of each kind follow the window's rows of that kind (the
  // rows kept from the last table wait in the inputs' pending rows).
  IndicatorSpec* specs = indicatorState.specs;
  const int inputs[3] = {ENTRUST_INDICATOR, TRADE_INDICATOR, SNAPSHOT_INDICATOR};
  for (int k = 0; k < 3; ++k) {
    const std::vector<int>& windowRows = quotation ? rows[k] : std::vector<int>();
    specs[inputs[k]].input.setWindowByRows(windowRows.data(), windowRows.size());
  }
  for (int k = 0; k < 3; ++k) {
    TablePtr view;
    if (quotation && !rows[k].empty()) {
      VectorPtr index = Util::createIndexVector(0, 0);
      index->appendInt(rows[k].data(), static_cast<int>(rows[k].size()));
      view = new SubTable(quotation, index);
    }
    // Rows of the same window kept at the end of the last table come first; the kept
    // table goes to the strategy as it is and a new one takes its place.
    TablePtr& kept = tickTables[k];
    if (kept && kept->size() > 0) {
      if (view) appendRow(kept, view);
      windows[k] = kept;
      kept = createEmptyTableLike(kept);
    } else {
      windows[k] = view;
    }
  }
}

void StockBacktestEngine::deliverTickWindow(Heap* callerHeap, bool simulatorSnapshots, const TablePtr& quotation,
                                            long long start, long long end, long long interval) {
  TablePtr windows[3];
  splitTickWindow(quotation, start, end, windows);
  // A timestamp of ticks nobody takes (the usual window of data type 6) calls nothing.
  if (!config.jit && !simulatorSnapshots && !windows[0] && !windows[1] && !windows[2]) return;
  if (config.jit) {
    callTickMessagesJIT(callerHeap, windows[WINDOW_ENTRUSTS], true);
    callTickMessagesJIT(callerHeap, windows[WINDOW_TRADES], false);
    if (!simulatorSnapshots) {
      callTickSnapshotsJIT(callerHeap, tickJITMessages[WINDOW_SNAPSHOTS], windows[WINDOW_SNAPSHOTS], true);
      return;
    }
    for (bool shanghai : {true, false}) {
      TablePtr snapshots = takeSimulatorSnapshots(shanghai, interval * config.frequency);
      updateLastPricesFromTable(snapshots, true);
      fillFromRows(simulatorSnapshotJITMessages, snapshots);
      callTickSnapshotsJIT(callerHeap, simulatorSnapshotJITMessages, snapshots, true);
    }
    return;
  }
  callTickMessages(callerHeap, onTick, windows[WINDOW_ENTRUSTS], tickIndicatorOf(true));
  callTickMessages(callerHeap, onTick, windows[WINDOW_TRADES], tickIndicatorOf(false));
  const int snapshot = SNAPSHOT_INDICATOR;
  if (!simulatorSnapshots) {
    callTickMessages(callerHeap, onSnapshot, windows[WINDOW_SNAPSHOTS], snapshot);
    return;
  }
  for (bool shanghai : {true, false}) {
    TablePtr snapshots = takeSimulatorSnapshots(shanghai, interval * config.frequency);
    updateLastPricesFromTable(snapshots, true);
    callTickMessages(callerHeap, onSnapshot, snapshots, snapshot);
  }
}

bool StockBacktestEngine::takesTicks() const {
  const IndicatorSpec* specs = indicatorState.specs;
  return !isAbsentCallback(onTick.get()) || specs[TICK_INDICATOR].active() || specs[ENTRUST_INDICATOR].active() ||
         specs[TRADE_INDICATOR].active();
}

int StockBacktestEngine::tickIndicatorOf(bool entrusts) const {
  const IndicatorSpec* specs = indicatorState.specs;
  if (specs[TICK_INDICATOR].active()) return TICK_INDICATOR;
  if (entrusts && specs[ENTRUST_INDICATOR].active()) return ENTRUST_INDICATOR;
  if (!entrusts && specs[TRADE_INDICATOR].active()) return TRADE_INDICATOR;
  return -1;
}

int StockBacktestEngine::realTimeOutputOf(int indicator) {
  switch (indicator) {
    case SNAPSHOT_INDICATOR:
      return RealTimeOutputTables::SNAPSHOT;
    case TICK_INDICATOR:
      return RealTimeOutputTables::TICK;
    case ENTRUST_INDICATOR:
      return RealTimeOutputTables::ENTRUST;
    default:
      return RealTimeOutputTables::TRADE;
  }
}

TablePtr StockBacktestEngine::takeSimulatorSnapshots(bool shanghai, long long time) {
  IntervalSymbols& seen = shanghai ? xshgIntervalSymbols : xsheIntervalSymbols;
  VectorPtr names = Util::createVector(DT_STRING, static_cast<INDEX>(seen.listed().size()));
  INDEX at = 0;
  for (const std::string& symbol : seen.listed()) names->setString(at++, symbol);
  seen.clear();
  TablePtr snapshots = (shanghai ? xshgMatchEngine : xsheMatchEngine)->getSnapshot(names, false);
  if (!snapshots) throwBacktestError("Function getSnapshot shold return a table.");
  stampSnapshotTimes(snapshots, time);
  return snapshots;
}

void StockBacktestEngine::callTickMessages(Heap* callerHeap, const FunctionDefPtr& callback, const TablePtr& rows,
                                           int indicator) {
  if (!rows || rows->size() == 0) return;
  IndicatorSpec* spec = indicator >= 0 && indicatorState.specs[indicator].active() ? &indicatorState.specs[indicator]
                                                                                   : nullptr;
  // The indicator rows are computed (and written to a bound output table) even for a
  // callback that is not set, so that the stream engines see every message.
  TablePtr values;
  if (spec) {
    values = computeIndicatorWindow(*spec, rows);
    appendRowIfTableSet(realTimeOutputTables.tables[realTimeOutputOf(indicator)], values);
  }
  if (!isAbsentCallback(callback.get())) {
    // The strategy's own values count against the memory limit (batch_memory.h).
    memory_budget::Enforced strategy;
    std::vector<ConstantPtr> arguments{context, ConstantPtr(), ConstantPtr(new Void())};
    if (config.msgAsTable) {
      arguments[1] = rows;
      if (values) arguments[2] = values;
      callback->call(callerHeap, arguments);
    } else if (config.createdByBacktester) {
      for (INDEX r = 0, n = rows->size(); r < n; ++r) {
        arguments[1] = rows->getRow(r);
        if (values) arguments[2] = values->getRow(r);
        callback->call(callerHeap, arguments);
      }
    } else {
      arguments[1] = tableRowsToSymbolDict(rows);
      if (values) arguments[2] = tableRowsToSymbolDict(values);
      callback->call(callerHeap, arguments);
    }
  }
  if (spec) finishIndicatorStep(*spec);
}

}  // namespace vlm::BacktestPlugin

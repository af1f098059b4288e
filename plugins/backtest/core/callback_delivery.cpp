// What one onSnapshot or onBar call receives and how it is called: the rows of the
// callback (from the table, or joined to rows a previous table left over), the bars cut
// from snapshots, the indicator values of the same rows, the due onTimer callbacks, and
// the message forms (a table, one dictionary per message, or a dictionary by symbol).
#include <algorithm>
#include <vector>

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/jit_instance_pools.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/callback_arguments_reset.h"
#include "plugins/backtest/core/callback_invoke.h"
#include "plugins/backtest/core/user_policy_jit.h"
#include "plugins/backtest/quotation/jit_message_conversions.h"

namespace vlm::BacktestPlugin {

namespace callback_delivery {

// Turns a window of quotation rows into strategy calls. A delivery method points shared row views
// at the window, joins rows kept in quotationCache, has active indicators computed, makes the
// calls, then clears the caches it used and moves start up to end. The views, index vectors and
// callbackArgs are engine members reused from call to call, so the tables given to a callback
// alias them and change at the next build. createCallbackViews has to run before the build
// methods, because they re-point existing views through viewOf, which casts without a check.
SubTable& viewOf(const TablePtr& view) { return *static_cast<SubTable*>(view.get()); }

// The indicator rows as the callback takes them: the table, or the kind's pooled
// dictionary by symbol.
ConstantPtr indicatorArgument(IndicatorSpec& spec, const TablePtr& values, bool asTable) {
  return asTable ? ConstantPtr(values) : spec.bySymbol.rowsBySymbol(values);
}

}  // namespace callback_delivery

using namespace callback_delivery;

// Makes three empty views that the build methods later re-point with reset, so no view is
// allocated per timestamp. Row numbers in the index vectors count rows of this table; a new
// quotation table needs new views before any window of it is built.
void BacktestEngine::createCallbackViews(const TablePtr& quotation) {
  snapshotView = new SubTable(quotation, 0, 0);
  barView = new SubTable(quotation, 0, 0);
  barCloseView = new SubTable(quotation, 0, 0);
}

namespace callback_delivery {

// The bars of the symbols whose bar closed: each symbol's first row at its latest time
// and its closing row, read from the engine's pending bar records, which are emptied.
void takePendingBars(BacktestEngine& e, CallbackTables& tables, bool& usedBarCache, long long barTime) {
  struct Bar {
    int first;
    int close;
  };
  std::vector<Bar> bars;
  // The closing row is previousRow when the record's time equals barTime, otherwise lastRow. With
  // firstRow 10, previousRow 40 and lastRow 42, the pair is {10, 40} if the time is barTime and
  // {10, 42} if it is not.
  for (const auto& [symbol, p] : e.pendingBarRows.positions)
    bars.push_back({static_cast<int>(p.firstRow), static_cast<int>(p.time == barTime ? p.previousRow : p.lastRow)});
  // Emptied once the pairs are copied out, so a record serves one delivery and is not sent again
  // with the next bar.
  e.pendingBarRows.positions.clear();
  // Symbols in row order, whatever order the map keeps them in.
  std::sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.first < b.first; });
  e.barRowIndexes->clear();
  e.barCloseIndexes->clear();
  // Both index vectors grow in step, so row i of the bar view and row i of the close view belong
  // to the same symbol. Callers rely on this: they compute the indicator on the closes and hand it
  // over beside the bars.
  for (const Bar& b : bars) {
    e.barRowIndexes->appendInt(&b.first, 1);
    e.barCloseIndexes->appendInt(&b.close, 1);
  }
  viewOf(e.barView).reset(e.barRowIndexes);
  viewOf(e.barCloseView).reset(e.barCloseIndexes);
  tables.bars = e.barView;
  tables.barCloses = e.barCloseView;
  const TablePtr& cached = e.quotationCache.barRows;
  // The views reach rows of the current table only, so leftover bars are copied into a window
  // table and the last two rows per symbol are picked there. The cached rows must go in first, so
  // that the new row counts as the later one.
  if (cached && cached->size() > 0) {
    TablePtr& window = e.quotationCache.barWindowRows;
    appendRow(window, cached);
    appendRow(window, e.barView);
    ConstantPtr indexHolder = e.barRowIndexes;
    TablePtr previous;
    tables.bars = selectLastTwoRowsBySymbol(window, indexHolder, e.config.jit, previous);
    tables.barCloses = previous;
    // The selection may change the indexes through indexHolder. Compiled calls build their
    // messages from the bars and barRowIndexes together, so the member has to follow the newly
    // selected table instead of keeping row numbers of the quotation table.
    if (e.config.jit) e.barRowIndexes = indexHolder.as<Vector>();
    // Makes resetCallbackTables empty the cache and the window after the call; a window left
    // filled would carry these rows into the next join.
    usedBarCache = true;
  }
}

}  // namespace callback_delivery

CallbackTables BacktestEngine::buildSnapshotCallbackTables(IndicatorInput& snapshotInput, long long start,
                                                           long long end, bool barClosed, bool& usedSnapshotCache,
                                                           bool& usedBarCache, long long barTime) {
  CallbackTables tables;
  // With a universe the window is the row list already put in rowIndexesValue, and start and end
  // are not used. Without one it is the half-open range: start 100 and end 103 give a count of 3,
  // rows 100 to 102. The indicator input gets the same window as the view, so both describe the
  // same new rows.
  if (!universe.empty()) {
    viewOf(snapshotView).reset(rowIndexesValue);
    snapshotInput.setWindowByIndex(rowIndexesValue);
  } else {
    INDEX count = static_cast<INDEX>(end - start);
    viewOf(snapshotView).reset(static_cast<INDEX>(start), count);
    snapshotInput.setWindow(static_cast<INDEX>(start), count);
  }
  tables.snapshots = snapshotView;
  const TablePtr& cached = quotationCache.snapshotRows;
  if (cached && cached->size() > 0) {
    // The new rows are appended to the leftover table itself, which then becomes the delivered
    // table. Older rows therefore come first, and the cache must stay filled until the callback is
    // over.
    appendRow(cached, snapshotView);
    tables.snapshots = cached;
    usedSnapshotCache = true;
  }
  // The same condition decides in callOnSnapshot whether onBar runs, so pending records are
  // consumed here only when they are about to be delivered.
  if (callbackForSnapshot == 1 && barClosed) takePendingBars(*this, tables, usedBarCache, barTime);
  return tables;
}

// The snapshots member stays null in this mode, and the snapshot view and snapshot cache are left
// untouched.
CallbackTables BacktestEngine::buildGroupedSnapshotTables(bool& usedBarCache, long long barTime) {
  CallbackTables tables;
  takePendingBars(*this, tables, usedBarCache, barTime);
  return tables;
}

CallbackTables BacktestEngine::buildBarCallbackTables(const TablePtr& quotation, IndicatorInput& klineInput,
                                                      bool& usedSnapshotCache) {
  CallbackTables tables;
  // The bar view setDataSource made over this table, re-pointed at the rows.
  viewOf(barView).reset(rowIndexesValue);
  tables.bars = barView;
  klineInput.setWindowByIndex(rowIndexesValue);
  // Leftover bars share the snapshotRows cache with the snapshot path, which is why the flag for
  // it is named after snapshots even though these rows are bars.
  const TablePtr& cached = quotationCache.snapshotRows;
  if (cached && cached->size() > 0) {
    appendRow(cached, tables.bars);
    tables.bars = cached;
    usedSnapshotCache = true;
  }
  return tables;
}

// The flags protect leftover rows that were not delivered: grouped delivery leaves
// usedSnapshotCache false, so snapshotRows keeps its contents. The tables are emptied and not
// released, so they can be filled again.
void BacktestEngine::resetCallbackTables(bool usedSnapshotCache, bool usedBarCache) {
  if (usedSnapshotCache && quotationCache.snapshotRows) quotationCache.snapshotRows->clear();
  if (usedBarCache) {
    if (quotationCache.barRows) quotationCache.barRows->clear();
    if (quotationCache.barWindowRows) quotationCache.barWindowRows->clear();
  }
}

// Makes up to two rounds for one timestamp: timers and onSnapshot, then onBar if a bar closed and
// callbackForSnapshot is 1. Empty snapshots skip the first round with its timers but not the
// second. The rounds use different indicator specs, and each finishes its step after its own
// callback.
void BacktestEngine::callOnSnapshot(Heap* callerHeap, const TablePtr& snapshots, bool barClosed, const TablePtr& bars,
                                    const TablePtr& barCloses, long long time) {
  CallbackArgumentsReset reset{*this};
  std::vector<ConstantPtr>& args = callbackArgs;
  setArgument(args[0], context);
  setArgument(args[2], voidValue);
  if (snapshots && snapshots->size() > 0) {
    IndicatorSpec& spec = indicatorState.specs[SNAPSHOT_INDICATOR];
    TablePtr values;
    if (spec.active()) {
      values = computeIndicatorWindow(spec, snapshots);
      appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::SNAPSHOT], values);
    }
    // Timers run once the indicator values exist, because they receive them, and before the
    // messages are restarted or collected, because callTimerPerMessage still walks
    // snapshotMessages by fillCount.
    fireTimers(callerHeap, values, time, false);
    if (config.jit) {
      callOnSnapshotJIT(callerHeap, values);
    } else if (config.msgAsTable) {
      args[1] = snapshots;
      if (values) args[2] = values;
      invokeCallback(onSnapshot, callerHeap, args);
    } else if (config.createdByBacktester && !config.msgAsPiecesOnSnapshot) {
      // One call per filled message, so a fillCount of 3 gives three onSnapshot calls at this
      // timestamp. Message i is paired with indicator row i, which requires the values to be in
      // the order the messages were filled.
      for (int i = 0; i < snapshotMessages.fillCount; ++i) {
        setArgument(args[1], snapshotMessages.message(i));
        if (values) {
          args[2] = voidValue;  // lets go of the previous row, so the pool rewrites it in place
          args[2] = spec.bySymbol.rowAt(values, i);
        }
        invokeCallback(onSnapshot, callerHeap, args);
      }
      // Has to wait for the end of the loop, which is bounded by fillCount and still passes these
      // messages.
      snapshotMessages.restart();
    } else {
      args[1] = snapshotMessages.collect(true);
      if (values) args[2] = spec.bySymbol.rowsBySymbol(values);
      invokeCallback(onSnapshot, callerHeap, args);
    }
    if (spec.active()) finishIndicatorStep(spec);
  }
  if (callbackForSnapshot != 1 || !barClosed) return;
  if (!bars || !barCloses) throwBacktestError("Can not get data for onBar.");
  // Values computed from row i of barCloses are delivered beside row i of bars, so 3 bars with 2
  // closes cannot be paired and are refused before onBar.
  if (bars->size() != barCloses->size()) throwBacktestError("Compute indicator failed.");
  IndicatorSpec& spec = indicatorState.specs[SNAPSHOT_KLINE_INDICATOR];
  TablePtr values;
  if (spec.active()) {
    // The indicator is fed the closing rows, while the strategy receives the bars table; for one
    // symbol these can be different rows.
    values = computeIndicatorWindow(spec, barCloses);
    appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::SNAPSHOT_KLINE], values);
  }
  if (config.jit) {
    callOnBarJIT(callerHeap, bars, values);
  } else {
    args[0] = context;
    args[1] = config.msgAsTable ? ConstantPtr(bars) : tableRowsToSymbolDict(bars);
    // Only the bar's own indicator goes with onBar, never what the snapshot call left.
    args[2] = values ? indicatorArgument(spec, values, config.msgAsTable) : voidValue;
    invokeCallback(onBar, callerHeap, args);
  }
  if (spec.active()) finishIndicatorStep(spec);
}

// Does the onBar round alone, with the same indicator spec as the second round of callOnSnapshot
// but without timers. The third argument starts as VOID and stays so when the indicator is
// inactive or gives no values.
void BacktestEngine::callOnSnapshotBar(Heap* callerHeap, const TablePtr& bars, const TablePtr& barCloses) {
  CallbackArgumentsReset reset{*this};
  std::vector<ConstantPtr>& args = callbackArgs;
  args[0] = context;
  args[2] = voidValue;
  args[1] = config.msgAsTable ? ConstantPtr(bars) : tableRowsToSymbolDict(bars);
  IndicatorSpec& spec = indicatorState.specs[SNAPSHOT_KLINE_INDICATOR];
  if (!spec.active()) {
    invokeCallback(onBar, callerHeap, args);
    return;
  }
  TablePtr values = computeIndicatorWindow(spec, barCloses);
  appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::SNAPSHOT_KLINE], values);
  if (values) args[2] = indicatorArgument(spec, values, config.msgAsTable);
  invokeCallback(onBar, callerHeap, args);
  finishIndicatorStep(spec);
}

// Values stay null when the indicator is inactive, and the bars are still delivered. The step is
// finished after the compiled call, which reads the values.
void BacktestEngine::callOnSnapshotBarJIT(Heap* callerHeap, const TablePtr& bars, const TablePtr& barCloses) {
  IndicatorSpec& spec = indicatorState.specs[SNAPSHOT_KLINE_INDICATOR];
  TablePtr values;
  if (spec.active()) {
    values = computeIndicatorWindow(spec, barCloses);
    appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::SNAPSHOT_KLINE], values);
  }
  callOnBarJIT(callerHeap, bars, values);
  if (spec.active()) finishIndicatorStep(spec);
}

void BacktestEngine::callBarsFromSnapshotsJIT(Heap* callerHeap, const TablePtr& bars, const TablePtr& values,
                                              std::vector<Falcore::JITOstrelInstancePtr>& indicatorInstances,
                                              const OstrelClassPtr& indicatorClass) {
  DictionaryPtr messages = indicatorResultToDictionary(snapshotJITMessages, bars, barRowIndexes);
  // Messages are built from barRowIndexes, so the indicator needs one row for each index: 4
  // indexes with 3 value rows are refused before the strategy is called. Null values pass this
  // check.
  if (values && values->size() != barRowIndexes->size())
    throw RuntimeException("outputTable and barIndex must be the same");
  // The compiled values hold no reference: these keep the dictionaries until the call ends.
  ConstantPtr indicators;
  // Needs both the values and a compiled class; if either is absent, the callback gets
  // noIndicator() as its third argument.
  if (values && indicatorClass) indicators = makeJITInstancesBySymbol(values, indicatorInstances, indicatorClass);
  FalcoreValue result;
  FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance), Falcore::toFalcoreValue(messages),
                          indicators ? Falcore::toFalcoreValue(indicators) : noIndicator()};
  compiledCallbacks.onBar(&result, callerHeap, args, 3);
}

// Order matters here: indicator values first, then the timers that take them, then onBar. The
// timers use argument lists of their own, so what is set in callbackArgs before them is still
// there for onBar.
void BacktestEngine::callOnBarData(Heap* callerHeap, const TablePtr& bars, long long time) {
  CallbackArgumentsReset reset{*this};
  std::vector<ConstantPtr>& args = callbackArgs;
  setArgument(args[0], context);
  setArgument(args[2], voidValue);
  IndicatorSpec& spec = indicatorState.specs[KLINE_INDICATOR];
  TablePtr values;
  if (spec.active()) {
    values = computeIndicatorWindow(spec, bars);
    appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::KLINE], values);
  }
  fireTimers(callerHeap, values, time, true);
  // Dictionary messages are collected here with true after a timer may have collected the same
  // ones with false, so this call has to stay behind fireTimers.
  if (config.msgAsTable) args[1] = bars;
  else setArgument(args[1], barMessages.collect(true));
  if (values) args[2] = indicatorArgument(spec, values, config.msgAsTable);
  invokeCallback(onBar, callerHeap, args);
  if (spec.active()) finishIndicatorStep(spec);
}

// Without an active indicator a null value is passed on and no step is finished. This path fires
// no timers itself.
void BacktestEngine::callOnBarDataJIT(Heap* callerHeap, const TablePtr& bars) {
  IndicatorSpec& spec = indicatorState.specs[KLINE_INDICATOR];
  if (!spec.active()) {
    callOnBarJIT(callerHeap, bars, ConstantPtr());
    return;
  }
  TablePtr values = computeIndicatorWindow(spec, bars);
  appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::KLINE], values);
  callOnBarJIT(callerHeap, bars, values);
  finishIndicatorStep(spec);
}

void BacktestEngine::fireTimers(Heap* callerHeap, const TablePtr& values, long long time, bool exact) {
  // (The usual case, no timer at all, at every timestamp.)
  if (time == NO_QUOTATION_TIME || (!dayFrequencyTimer.enabled && timerSchedule.empty())) return;
  const int day = static_cast<int>(MatchingEnginePlugin::dayOf(time));
  const int timeOfDay = MatchingEnginePlugin::timeOfDay(time);
  // An enabled day-frequency timer replaces the timed schedule. On a listed date it runs at every
  // call of this method that gets this far, on other dates nothing fires, and timed entries are
  // not looked at in either case.
  if (dayFrequencyTimer.enabled) {
    if (dayFrequencyTimer.dates.contains(day)) callTimerWithMessages(callerHeap, values, dayFrequencyTimer.callback);
    return;
  }
  auto found = timerSchedule.find(day);
  if (found == timerSchedule.end()) return;
  // By index: a callback may schedule, so the list is not held by reference across calls.
  for (size_t i = 0; i < timerSchedule[day].size(); ++i) {
    TimerEntry& entry = timerSchedule[day][i];
    if (!entry.active) continue;
    // For an entry at 10:00:00, the exact form fires only at a time of day of 10:00:00, so with no
    // bar then the entry stays active. The other form is strict: a snapshot at 10:00:00 does not
    // fire it, the first one later that day does.
    bool due = exact ? timeOfDay == entry.timeOfDay : timeOfDay > entry.timeOfDay;
    if (!due) continue;
    // Switched off before the call, so neither a later timestamp nor a nested pass fires it again.
    // The function is copied out as well, because a callback that schedules can make the vector
    // move its storage and leave the entry reference dangling.
    entry.active = false;
    FunctionDefPtr function = entry.function;
    if (exact) callTimerWithMessages(callerHeap, values, function);
    else callTimerPerMessage(callerHeap, values, function);
  }
}

// Builds its own list because callbackArgs is already being prepared for the callback that
// follows. Indicator values go as a dictionary by symbol even when msgAsTable is set.
void BacktestEngine::callTimerWithMessages(Heap* callerHeap, const TablePtr& values, const FunctionDefPtr& function) {
  std::vector<ConstantPtr> args{context, barMessages.collect(false),
                                values ? tableRowsToSymbolDict(values) : voidValue};
  invokeCallback(function, callerHeap, args);
}

// A due timer runs once per message of the timestamp, not once in all: 3 filled messages give 3
// calls, each with the indicator row of the same index or VOID.
void BacktestEngine::callTimerPerMessage(Heap* callerHeap, const TablePtr& values, const FunctionDefPtr& function) {
  for (int i = 0; i < snapshotMessages.fillCount; ++i) {
    std::vector<ConstantPtr> args{context, snapshotMessages.message(i),
                                  values ? values->get(i) : voidValue};
    invokeCallback(function, callerHeap, args);
  }
}

// The timer schedule is prepared before the strategy's callback runs. beforeTradingDone is set
// last, so a callback that throws does not leave the day marked as under way.
void BacktestEngine::callBeforeTrading(Heap* callerHeap, int date, long long time) {
  scheduleTimerCallbacks(date, timerSchedule, timerCallbacks, time);
  // The multi-asset engine's day and the option engine's contract adjustments come
  // before beforeTrading: the strategy sees the adjusted contracts from the ex-date on.
  if (config.strategyGroup == MULTI_ASSET_GROUP || config.strategyGroup == OPTION_GROUP) dailyHook(date);
  if (config.jit) {
    invokeCompiled(compiledCallbacks.beforeTrading, callerHeap, jitContext.instance);
  } else {
    // The list comes from dayCallArguments and not callbackArgs, so the three-slot layout that the
    // quotation callbacks index into is not disturbed by this one-argument call.
    KeptList::Lease args(dayCallArguments);
    args->push_back(context);
    invokeCallback(beforeTrading, callerHeap, *args);
  }
  // The day is under way for compiled strategies too: the return summaries count it.
  beforeTradingDone = true;
}

// Takes the context alone, as callBeforeTrading does, and leaves beforeTradingDone as it is.
void BacktestEngine::callAfterTrading(Heap* callerHeap) {
  if (config.jit) {
    invokeCompiled(compiledCallbacks.afterTrading, callerHeap, jitContext.instance);
  } else {
    KeptList::Lease args(dayCallArguments);
    args->push_back(context);
    invokeCallback(afterTrading, callerHeap, *args);
  }
}

void BacktestEngine::deliverSnapshotWindow(Heap* callerHeap, long long& start, long long end, long long timestamp,
                                           bool barClosed, long long barTime) {
  bool usedSnapshotCache = false, usedBarCache = false;
  // Mode 2 delivers only closed bars, and a window without any makes no strategy call. Any other
  // mode goes through callOnSnapshot, which adds onBar itself in mode 1.
  if (callbackForSnapshot == 2) {
    CallbackTables tables = buildGroupedSnapshotTables(usedBarCache, barTime);
    if (tables.bars && tables.bars->size() > 0) {
      if (config.jit) callOnSnapshotBarJIT(callerHeap, tables.bars, tables.barCloses);
      else callOnSnapshotBar(callerHeap, tables.bars, tables.barCloses);
    }
  } else {
    CallbackTables tables = buildSnapshotCallbackTables(indicatorState.specs[SNAPSHOT_INDICATOR].input, start, end,
                                                        barClosed, usedSnapshotCache, usedBarCache, barTime);
    callOnSnapshot(callerHeap, tables.snapshots, barClosed, tables.bars, tables.barCloses, timestamp);
  }
  resetCallbackTables(usedSnapshotCache, usedBarCache);
  // The caller's start moves even when nothing was delivered, so the next window begins right
  // after this one. An exception from a callback leaves it where it was.
  start = end;
}

void BacktestEngine::deliverBarWindow(Heap* callerHeap, const TablePtr& quotation, long long& start, long long end) {
  bool usedSnapshotCache = false;
  CallbackTables tables =
      buildBarCallbackTables(quotation, indicatorState.specs[KLINE_INDICATOR].input, usedSnapshotCache);
  // Cleared for every window, including one that turns out to have no rows, and before the
  // strategy is called, so symbols seen in this window do not count for the next.
  if (config.dataType == 3 && !universe.empty()) seenBarSymbols.clear();
  if (tables.bars && tables.bars->size() > 0) {
    if (config.jit) callOnBarJIT(callerHeap, tables.bars, ConstantPtr());
    else callOnBarData(callerHeap, tables.bars, currentBarTime);
    // Runs after the strategy has handled the bars, and not at all for an empty window.
    onMinuteTimer();
  }
  resetCallbackTables(usedSnapshotCache, false);
  start = end;
}

}  // namespace vlm::BacktestPlugin

// The market data callbacks of a compiled futures strategy: snapshots one call per
// message, bars (minute and day bars, or cut from snapshots) by symbol in one call, each
// with the compiled context; the indicator argument holds indicator instances, or the
// "no indicator" marker when nothing is subscribed.
#include "engine/tables/table.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/jit_instance_pools.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/user_policy_jit.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/quotation/indicator_input.h"
#include "plugins/backtest/quotation/jit_message_conversions.h"

namespace vlm::BacktestPlugin {

namespace future_compiled_callbacks {

// The indicator instances of the rows of `values` by symbol, as a compiled argument; the
// "no indicator" marker without values (or before any subscription made a class). The
// compiled value holds no reference: `holder` keeps the dictionary alive, so the caller
// keeps `holder` until the callback has returned.
FalcoreValue indicatorsBySymbol(FutureEngineTables& objects, const TablePtr& values, ConstantPtr& holder) {
  if (!values || !objects.indicatorClass) return noIndicator();
  holder = makeJITInstancesBySymbol(values, objects.indicatorInstances, objects.indicatorClass);
  return Falcore::toFalcoreValue(holder);
}

}  // namespace future_compiled_callbacks

using namespace future_compiled_callbacks;

void FutureBacktestEngine::callOnSnapshotJIT(Heap* callerHeap, const ConstantPtr& indicatorValues) {
  const uint64_t filled = snapshotJITMessages.fillCount;
  TablePtr values = indicatorValues && indicatorValues->isTable() ? indicatorValues.as<Table>() : TablePtr();
  // Instance k of the indicator pool carries row k, the indicator of message k.
  if (values && jitObjects.indicatorClass)
    makeJITInstancesBySymbol(values, jitObjects.indicatorInstances, jitObjects.indicatorClass);
  else values = TablePtr();
  FalcoreValue result;
  const FalcoreValue context = Falcore::toFalcoreValue(jitContext.instance);
  for (uint64_t i = 0; i < filled; ++i) {
    FalcoreValue indicator = noIndicator();
    if (values && static_cast<INDEX>(i) < values->size())
      indicator = Falcore::toFalcoreValue(jitObjects.indicatorInstances[static_cast<size_t>(i)]);
    FalcoreValue args[3] = {context, Falcore::toFalcoreValue(snapshotJITMessages.instances[i]), indicator};
    compiledCallbacks.onSnapshot(&result, callerHeap, args, 3);
  }
  snapshotJITMessages.fillCount = 0;
}

void FutureBacktestEngine::callOnBarJIT(Heap* callerHeap, const TablePtr& bars, const ConstantPtr& indicatorValues) {
  TablePtr values = indicatorValues && indicatorValues->isTable() ? indicatorValues.as<Table>() : TablePtr();
  if (config.dataType == 3 || config.dataType == 4) callFutureBarsJIT(callerHeap, bars, values);
  // Bars cut from snapshots: the messages are the bar rows.
  else callBarsFromSnapshotsJIT(callerHeap, bars, values, jitObjects.indicatorInstances, jitObjects.indicatorClass);
}

void FutureBacktestEngine::callFutureBarsJIT(Heap* callerHeap, const TablePtr& bars, const TablePtr& computedValues) {
  if (barJITMessages.fillCount == 0) return;
  DictionaryPtr messages = collectJITMessages(barJITMessages);
  IndicatorSpec& spec = indicatorState.specs[KLINE_INDICATOR];
  // Values the caller computed were written to the output table and are finished by it;
  // computing them again would feed the same bars to the indicator twice.
  const bool ownStep = spec.active() && !computedValues;
  TablePtr values = computedValues;
  if (ownStep) {
    values = computeIndicatorWindow(spec, bars);
    if (!values || values->size() != bars->size()) throwBacktestError("Compute indicator wrong.");
    appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::KLINE], values);
  }
  FalcoreValue result;
  ConstantPtr indicators;
  FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance), Falcore::toFalcoreValue(messages),
                          indicatorsBySymbol(jitObjects, values, indicators)};
  compiledCallbacks.onBar(&result, callerHeap, args, 3);
  if (ownStep) finishIndicatorStep(spec);
  barJITMessages.fillCount = 0;
}

}  // namespace vlm::BacktestPlugin

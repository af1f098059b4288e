// The market data callbacks of a compiled margin strategy: one onSnapshot call per
// snapshot row, each with its own indicator instance; one onBar call per bar step with
// the bars by symbol and, with a kline subscription, the indicator instances by symbol.
// Without indicators the third argument is the "no indicator" marker.
#include "engine/tables/table.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/user_policy_jit.h"
#include "plugins/backtest/margin/margin_trading_engine.h"

namespace vlm::BacktestPlugin {

void MarginTradingEngine::callOnSnapshotJIT(Heap* callerHeap, const ConstantPtr& indicatorValues) {
  const uint64_t filled = snapshotJITMessages.fillCount;
  snapshotJITMessages.fillCount = 0;
  TablePtr values = indicatorValues && indicatorValues->isTable() ? indicatorValues.as<Table>() : TablePtr();
  if (values && jitClasses.snapshotIndicator)
    makeJITInstancesBySymbol(values, jitClasses.snapshotIndicatorInstances, jitClasses.snapshotIndicator);
  const bool withIndicators = values && jitClasses.snapshotIndicator;
  FalcoreValue result;
  for (uint64_t i = 0; i < filled; ++i) {
    const bool hasIndicator = withIndicators && static_cast<INDEX>(i) < values->size();
    FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance),
                            Falcore::toFalcoreValue(snapshotJITMessages.instances[i]),
                            hasIndicator ? Falcore::toFalcoreValue(jitClasses.snapshotIndicatorInstances[i])
                                         : noIndicator()};
    compiledCallbacks.onSnapshot(&result, callerHeap, args, 3);
  }
}

void MarginTradingEngine::callOnBarJITDirect(Heap* callerHeap, const TablePtr& bars) {
  ConstantPtr message = barCollector.collect(barJITMessages);
  barJITMessages.fillCount = 0;
  FalcoreValue result;
  IndicatorSpec& spec = indicatorState.specs[KLINE_INDICATOR];
  if (!spec.active()) {
    FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance), Falcore::toFalcoreValue(message),
                            noIndicator()};
    compiledCallbacks.onBar(&result, callerHeap, args, 3);
    return;
  }
  TablePtr values = computeIndicatorWindow(spec, bars);
  appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::KLINE], values);
  ConstantPtr indicators = jitClasses.barIndicator
                               ? ConstantPtr(makeJITInstancesBySymbol(values, jitClasses.barIndicatorInstances,
                                                                      jitClasses.barIndicator))
                               : ConstantPtr();
  FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance), Falcore::toFalcoreValue(message),
                          indicators ? Falcore::toFalcoreValue(indicators) : noIndicator()};
  compiledCallbacks.onBar(&result, callerHeap, args, 3);
  finishIndicatorStep(spec);
}

}  // namespace vlm::BacktestPlugin

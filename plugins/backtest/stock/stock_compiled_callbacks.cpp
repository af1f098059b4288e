// The market data callbacks of a compiled strategy: bars (minute and day bars, or cut
// from snapshots) by symbol in one call, snapshots one call per message, each with the
// compiled context; the indicator argument is the "no indicator" marker unless values
// are given.
#include "engine/tables/table.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/jit_instance_pools.h"
#include "plugins/backtest/core/user_policy_jit.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace stock_compiled_callbacks {

// Feeds a compiled strategy its pooled market data and, where given, matching indicator instances.
// Bar messages are collected into one by-symbol argument for a single onBar call, while snapshot
// messages are passed to onSnapshot one at a time from the pool. Indicator tables are turned into
// instances through a class and pool held per kind in compiledIndicators, the same pairs
// createCompiledIndicatorClass passes to createIndicatorClassJIT. Both callback methods zero the
// message pool's fillCount before they enter strategy code.
FalcoreValue indicatorArgument(const ConstantPtr& values) {
  return values && !values->isNull() ? Falcore::toFalcoreValue(values) : noIndicator();
}

}  // namespace stock_compiled_callbacks

using namespace stock_compiled_callbacks;

// Data types other than 3 and 4 take the snapshot-cutting route, which gets the same onBar
// indicator class and pool. Values that are not a table count as no values on either route.
void StockBacktestEngine::callOnBarJIT(Heap* callerHeap, const TablePtr& bars, const ConstantPtr& indicatorValues) {
  TablePtr values = indicatorValues && indicatorValues->isTable() ? indicatorValues.as<Table>() : TablePtr();
  if (config.dataType != 3 && config.dataType != 4) {
    callBarsFromSnapshotsJIT(callerHeap, bars, values, compiledIndicators.onBarInstances, compiledIndicators.onBar);
    return;
  }
  // With no pooled bars the strategy is not called, and the row check below is not reached even if
  // values were given.
  if (barJITMessages.fillCount == 0) return;
  // Checked before anything is called: each bar has its row of values.
  if (values && values->size() != static_cast<INDEX>(barJITMessages.fillCount))
    throw RuntimeException("outputTable and barIndex must be the same");
  // Collected while fillCount still holds the number of pooled bars; it is zeroed only further
  // down.
  ConstantPtr message = barCollector.collect(barJITMessages);
  ConstantPtr indicators;
  if (values) indicators = makeJITInstancesBySymbol(values, compiledIndicators.onBarInstances, compiledIndicators.onBar);
  FalcoreValue result;
  FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance), Falcore::toFalcoreValue(message),
                          indicatorArgument(indicators)};
  // Zeroed before the call, so an exception from onBar does not leave these bars counted for the
  // next batch. A row mismatch throws earlier and leaves the count unchanged.
  barJITMessages.fillCount = 0;
  compiledCallbacks.onBar(&result, callerHeap, args, 3);
}

void StockBacktestEngine::callOnSnapshotJIT(Heap* callerHeap, const ConstantPtr& indicatorValues) {
  // The loop needs this copy because the pool's own count is cleared next; the message instances
  // themselves are still read below.
  const uint64_t filled = snapshotJITMessages.fillCount;
  snapshotJITMessages.fillCount = 0;
  TablePtr values = indicatorValues && indicatorValues->isTable() ? indicatorValues.as<Table>() : TablePtr();
  JITInstancePool& instances = compiledIndicators.onSnapshotInstances;
  // The by-symbol result is ignored here, since the loop picks instances out of the pool by row
  // position.
  if (values) makeJITInstancesBySymbol(values, instances, compiledIndicators.onSnapshot);
  FalcoreValue result;
  // With 3 messages and 2 rows of values, messages 0 and 1 get instances 0 and 1, and message 2
  // gets the "no indicator" marker.
  for (uint64_t i = 0; i < filled; ++i) {
    // Message i goes with the values of row i.
    ConstantPtr row = values && static_cast<INDEX>(i) < values->size() ? ConstantPtr(instances[i]) : ConstantPtr();
    FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance),
                            Falcore::toFalcoreValue(snapshotJITMessages.instances[i]), indicatorArgument(row)};
    compiledCallbacks.onSnapshot(&result, callerHeap, args, 3);
  }
}

// "kline" and "snapshot_kline" share one class and pool because callOnBarJIT uses that pair on
// both of its routes. A kind not listed here does nothing and raises no error.
void StockBacktestEngine::createCompiledIndicatorClass(const std::string& kind, const TablePtr& output) {
  if (kind == "kline" || kind == "snapshot_kline")
    createIndicatorClassJIT(compiledIndicators.onBar, "StockOnBarIndicator", output, compiledIndicators.onBarInstances);
  else if (kind == "snapshot")
    createIndicatorClassJIT(compiledIndicators.onSnapshot, "StockOnSnapshotIndicator", output,
                            compiledIndicators.onSnapshotInstances);
  else if (kind == "tick")
    createIndicatorClassJIT(compiledIndicators.tick, "StockTickIndicator", output, compiledIndicators.tickInstances);
  else if (kind == "entrust")
    createIndicatorClassJIT(compiledIndicators.entrust, "StockEntrustIndicator", output,
                            compiledIndicators.entrustInstances);
  else if (kind == "trade")
    createIndicatorClassJIT(compiledIndicators.trade, "StockTradeIndicator", output,
                            compiledIndicators.tradeInstances);
}

}  // namespace vlm::BacktestPlugin

// The market data callbacks of a compiled strategy: bars by symbol in one call,
// snapshots one call per message, each with the compiled context; the indicator argument
// is the "no indicator" marker unless values are given.
#include "engine/tables/table.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/core/user_policy_jit.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace stock_compiled_callbacks {

FalcoreValue indicatorArgument(const ConstantPtr& values) {
  return values && !values->isNull() ? Falcore::toFalcoreValue(values) : noIndicator();
}

}  // namespace stock_compiled_callbacks

using namespace stock_compiled_callbacks;

void StockBacktestEngine::callOnBarJIT(Heap* callerHeap, const TablePtr&, const ConstantPtr& indicatorValues) {
  if (barJITMessages.fillCount == 0) return;
  ConstantPtr message = barCollector.collect(barJITMessages);
  ConstantPtr indicators =
      indicatorValues && indicatorValues->isTable() ? tableRowsToSymbolDict(indicatorValues.as<Table>()) : ConstantPtr();
  FalcoreValue result;
  FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance), Falcore::toFalcoreValue(message),
                          indicatorArgument(indicators)};
  barJITMessages.fillCount = 0;
  compiledCallbacks.onBar(&result, callerHeap, args, 3);
}

void StockBacktestEngine::callOnSnapshotJIT(Heap* callerHeap, const ConstantPtr& indicatorValues) {
  const uint64_t filled = snapshotJITMessages.fillCount;
  snapshotJITMessages.fillCount = 0;
  TablePtr values = indicatorValues && indicatorValues->isTable() ? indicatorValues.as<Table>() : TablePtr();
  FalcoreValue result;
  for (uint64_t i = 0; i < filled; ++i) {
    ConstantPtr row = values && static_cast<INDEX>(i) < values->size() ? values->get(static_cast<INDEX>(i))
                                                                        : ConstantPtr();
    FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance),
                            Falcore::toFalcoreValue(snapshotJITMessages.instances[i]), indicatorArgument(row)};
    compiledCallbacks.onSnapshot(&result, callerHeap, args, 3);
  }
}

}  // namespace vlm::BacktestPlugin

// Indicator subscriptions of a stock strategy: each kind ("snapshot", "snapshot_kline",
// "kline", "tick", "entrust", "trade") is computed by a reactive-state stream engine keyed
// by symbol, whose output rows go with the messages, or, with enableIndicatorOptimize,
// over windows of the quotation table.
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/quotation/indicator_input.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

void StockBacktestEngine::subscribeIndicatorImpl(Heap* callerHeap, const TablePtr& quotation) {
  std::vector<PendingIndicator>& pending = indicatorState.pending;
  IndicatorSpec* specs = indicatorState.specs;
  for (const PendingIndicator& entry : pending) {
    const std::string& kind = entry.kind;
    TablePtr output = parseIndicatorMetrics(callerHeap, entry.metrics);
    if (config.jit) createCompiledIndicatorClass(kind, output);
    // (Text messages, data type 0, are always served by the stream engines.)
    if (config.enableIndicatorOptimize &&
        setupStockIndicatorInput(kind, entry.metrics, config.dataType, indicatorState.dataRetentionWindow,
                                 specs[SNAPSHOT_INDICATOR].input, specs[KLINE_INDICATOR].input,
                                 specs[ENTRUST_INDICATOR].input, specs[TRADE_INDICATOR].input, config.jit, info))
      continue;
    checkIndicatorSubscription(kind);
    TablePtr dummy = quotation;
    if (config.dataType == 0) {
      dummy = kind == "snapshot"
                  ? Util::createTable(stockSignalSnapshotColumnNames, stockSignalSnapshotColumnTypes, 0, 0)
                  : Util::createTable(stockTickColumnNames, stockTickColumnTypes, 0, 0);
    }
    const std::string engineName = name + "_reactiveState_" + kind;
    int slot = -1;
    if (kind == "snapshot") slot = SNAPSHOT_INDICATOR;
    else if (kind == "snapshot_kline") slot = SNAPSHOT_KLINE_INDICATOR;
    else if (kind == "kline") slot = KLINE_INDICATOR;
    if (slot < 0) {
      if (config.msgAsTable && kind != "tick" && config.dataType == 0)
        throwBacktestError("Invalid config: msgAsTable should be false when subscribe entrust or trade in dataType 0.");
      if (kind == "tick") {
        if (!specs[ENTRUST_INDICATOR].streamEngineName.empty() || !specs[TRADE_INDICATOR].streamEngineName.empty())
          throwBacktestError("Alreday subscribe the entrust or entrust indicator.");
        slot = TICK_INDICATOR;
      } else {
        if (!specs[TICK_INDICATOR].streamEngineName.empty())
          throwBacktestError("Alreday subscribe the tick indicator.");
        if (kind == "entrust") slot = ENTRUST_INDICATOR;
        else if (kind == "trade") slot = TRADE_INDICATOR;
      }
    }
    if (slot >= 0) createSpecStreamEngine(callerHeap, engineName, specs[slot], dummy, output, entry.metrics, -1);
  }
  pending.clear();
}

void StockBacktestEngine::prepareIndicatorInputs(Heap* callerHeap, const TablePtr& quotation) {
  if (!config.enableIndicatorOptimize) return;
  IndicatorSpec* specs = indicatorState.specs;
  // Order-by-order data: each input computes over the rows of its own source type.
  const bool tickData = config.dataType == 0 || config.dataType == 5 || config.dataType == 6;
  prepareStockIndicatorInputs(callerHeap, quotation, specs[SNAPSHOT_INDICATOR].input, specs[KLINE_INDICATOR].input,
                              specs[TICK_INDICATOR].input, specs[ENTRUST_INDICATOR].input,
                              specs[TRADE_INDICATOR].input, tickData);
}

}  // namespace vlm::BacktestPlugin

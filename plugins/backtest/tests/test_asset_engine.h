// A small asset engine over the engine base, for the tests of the base: it reads stock
// snapshots (data type 1) or stock bars (3, 4) through a quotation source, fills the
// dictionary message pools and calls the strategy once per timestamp with the messages by
// symbol, as the asset engines do.
#pragma once

#include <string>
#include <vector>

#include "engine/values/containers.h"
#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/tables/table.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::backtest_test {

using namespace BacktestPlugin;

class TestAssetEngine : public BacktestEngine {
 public:
  TestAssetEngine(Heap* heap, const std::string& name, const BacktestConfig& engineConfig)
      : BacktestEngine(heap, name, engineConfig) {
    parseEngineConfig();
    buildTradeOutputSchemas();
    setStockQuotationColumns(quotationColumns, config, callbackForSnapshot);
  }

  void setCallbacks(Heap* heap, StrategyCallbacks& callbacks, const DictionaryPtr& givenContext) override {
    BacktestEngine::setCallbacks(heap, callbacks, givenContext);
    subscriptionsOpen = false;
  }

  void appendQuotationMsg(Heap* callerHeap, const TablePtr& quotation) override {
    runDeferredInitialize(callerHeap, quotation);
    AppendScope appendingScope(*this, callerHeap);
    quotationColumns.bindTable(quotation);
    source.load(config, callbackForSnapshot, quotation, quotationColumns);
    bool bars = config.dataType == 3 || config.dataType == 4;
    DictMsgInstances& pool = bars ? barMessages : snapshotMessages;
    long long currentTime = LLONG_MIN;
    while (source.batchSize() > 0) {
      for (int index = 0; index < source.batchSize(); ++index) {
        int row = source.batchStart + index;
        long long time = source.timestamp[index];
        if (time != currentTime && pool.fillCount > 0) deliver(callerHeap, pool, bars);
        currentTime = time;
        checkNotStopped();
        if (pool.fillCount == pool.capacity) {
          pool.initSchema(quotationColumns, callbackForSnapshot != 0, false);
          pool.grow();
        }
        std::string symbol = source.columns[0]->getString(row);
        if (bars)
          pool.fillBarMsg(source, symbol, row, index);
        else
          pool.fillSnapshotMsg(source, symbol, row, index);
        ++rowsSeen;
      }
      source.fetchNextBatch(config, callbackForSnapshot);
    }
    if (pool.fillCount > 0) deliver(callerHeap, pool, bars);
  }

  void handleAfterTrade(Heap*, bool manual) override { dayEnds.push_back(manual); }

  StockQuotationSource source;
  long long rowsSeen = 0;
  std::vector<bool> dayEnds;

 private:
  void deliver(Heap* callerHeap, DictMsgInstances& pool, bool bars) {
    const FunctionDefPtr& callback = bars ? onBar : onSnapshot;
    std::vector<ConstantPtr> arguments{context, pool.collect(true), voidValue};
    if (callback && !callback->isPlaceholder()) callback->call(callerHeap, arguments);
  }
};

// A stock configuration of the given data type, 2024.01.02 to 2024.01.31, cash 1e6.
inline BacktestConfig stockEngineConfig(int dataType) {
  BacktestConfig c;
  c.strategyGroup = STOCK_GROUP;
  c.dataType = dataType;
  c.startDate = 19724;  // 2024.01.02
  c.endDate = 19753;    // 2024.01.31
  c.cash = 1e6;
  c.matchingMode = 1;
  c.depth = 10;
  return c;
}

// A script function from its definition text.
inline FunctionDefPtr script(const SessionPtr& session, const std::string& definition) {
  return VelmoraLib::execute(session, definition).as<FunctionDef>();
}

}  // namespace vlm::backtest_test

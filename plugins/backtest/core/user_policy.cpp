// What the script and compiled policies share: their indicator subscriptions, the
// user's indicator output tables, and the dropping of stream-mode indicator engines.
#include "plugins/backtest/core/user_policy.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/common/output_tables.h"

namespace vlm::BacktestPlugin {

UserPolicy::~UserPolicy() {
  if (!heap) return;
  try {
    dropIndicatorEngines(heap);
  } catch (...) {
    // A policy goes away with its engine; an engine already dropped elsewhere is no
    // reason to fail that.
  }
}

void UserPolicy::setIndicatorOutputTables(const TablePtr& snapshotOutput, const TablePtr& klineOutput,
                                          const TablePtr& snapshotKlineOutput) {
  auto bind = [](Indicator& indicator, const TablePtr& output, const char* name) {
    if (!output || output->isNull()) return;
    // An optimized indicator has no result layout until its first data source; its
    // table is checked by the first append instead.
    if (indicator.resultTable) checkOutputTableStructure(output, indicator.resultTable, name, false);
    indicator.outputTable = output;
  };
  if (snapshotIndicator) bind(*snapshotIndicator, snapshotOutput, "snapshot");
  if (barIndicator) {
    if (barIndicator->messageKind == "kline") bind(*barIndicator, klineOutput, "ohlc");
    else if (barIndicator->messageKind == "snapshot_kline") bind(*barIndicator, snapshotKlineOutput, "snapshot_ohlc");
  }
}

void UserPolicy::addIndicator(const ConstantPtr& streamEngine, const TablePtr& resultTable, const IndicatorInput& input,
                              int kind, const std::string& streamEngineName, const TablePtr& outputTable,
                              const std::string& messageKind) {
  auto indicator = std::make_shared<Indicator>();
  indicator->optimized = input.enabled;
  indicator->streamEngine = streamEngine;
  indicator->streamEngineName = streamEngineName;
  indicator->resultTable = resultTable;
  indicator->outputTable = outputTable;
  indicator->input = input;
  indicator->messageKind = messageKind;
  if (kind == 0) barIndicator = indicator;
  else if (kind == 1) snapshotIndicator = indicator;
}

void UserPolicy::dropIndicatorEngines(Heap* callerHeap) {
  if (!barIndicator && !snapshotIndicator) return;
  FunctionDefPtr drop = findFunction(callerHeap, "dropStreamEngine");
  if (!drop) return;
  for (std::shared_ptr<Indicator>* slot : {&barIndicator, &snapshotIndicator}) {
    if (!*slot || (*slot)->optimized) continue;
    if (!drop->isPlaceholder()) {
      std::vector<ConstantPtr> arguments{Util::createString((*slot)->streamEngineName)};
      drop->call(callerHeap, arguments);
    }
    slot->reset();
  }
}

}  // namespace vlm::BacktestPlugin

// Feeding an engine: quotation tables, the symbol universe, the day end on request and
// the backtest mode. An error inside an append ends the engine for good (status FATAL,
// the error kept as its last message) and reaches the caller unchanged.
#include "engine/util/util.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/core/batch_memory.h"

namespace vlm::BacktestPlugin {

namespace engine_feed {

// The rows of an appended batch: a table's, or those of a dictionary's tables.
long long quotationRows(const ConstantPtr& quotation) {
  if (quotation->isTable()) return quotation->rows();
  if (!quotation->isDictionary()) return 0;
  long long rows = 0;
  ConstantPtr values = quotation->values();
  for (INDEX i = 0; i < values->size(); ++i) {
    ConstantPtr value = values->get(i);
    if (value->isTable()) rows += value->rows();
  }
  return rows;
}

}  // namespace engine_feed

using namespace engine_feed;

ConstantPtr BacktestEngineRegistry::appendQuotationMsg(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 2, "appendQuotationMsg");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  // A callback feeding its own engine would reuse the rows the running call walks.
  refuseDuringFeed(*engine, "appendQuotationMsg");
  checkEngineNotTerminated(*engine);
  FeedScope feeding(*engine, "appendQuotationMsg");
  // A batch the memory limit has no room for is refused before it changes anything: the
  // engine goes on as it was (batch_memory.h).
  AdmittedBatch batch(engine->batchMemory, quotationRows(args[1]));
  try {
    const ConstantPtr& quotation = args[1];
    if (engine->config.strategyGroup == MULTI_ASSET_GROUP) {
      // A multi-asset engine takes a dictionary of tables; an empty one does nothing.
      if (!quotation->isDictionary()) throwBacktestError("The 2nd arg must be a dictionary.");
      DictionaryPtr msg = quotation.as<Dictionary>();
      if (msg->size() > 0) engine->appendQuotationDict(heap, msg);
      batch.done();
      return voidResult();
    }
    if (!quotation->isTable()) throwBacktestArgumentError("appendQuotationMsg", "The 2nd arg must be a table.");
    TablePtr table = quotation.as<Table>();
    if (table->rows() > 0) engine->appendQuotationMsg(heap, table);
    batch.done();
  } catch (const std::exception& e) {
    engine->setRunState(true, e.what());
    throw;
  }
  return voidResult();
}

ConstantPtr BacktestEngineRegistry::setUniverse(PluginArguments& args) {
  checkArgumentCount(args, 2, "setUniverse");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  const ConstantPtr& symbols = args[1];
  if (!symbols->isVector() || (symbols->getType() != DT_STRING && symbols->getType() != DT_SYMBOL))
    throwBacktestArgumentError("setUniverse", "Symbol list must be a string vector in setUniverse.");
  TextSet universe;
  for (INDEX i = 0; i < symbols->size(); ++i) universe.insert(symbols->getString(i));
  engine->universe.swap(universe);
  return voidResult();
}

ConstantPtr BacktestEngineRegistry::triggerDailySettlement(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "triggerDailySettlement");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  // A day end runs to its end (batch_memory.h).
  UnrefusedChange change(engine->batchMemory);
  engine->triggerDailySettlement(heap);
  return voidResult();
}

ConstantPtr BacktestEngineRegistry::setSimulatorTradingMode(PluginArguments& args) {
  checkArgumentCount(args, 2, "setSimulatorTradingMode");
  // The mode is checked before the engine is looked at.
  if (!isScalarOfType(args[1], DT_BOOL))
    throwBacktestArgumentError("setSimulatorTradingMode", "mode should be a bool scalar.");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  engine->isBacktestMode = args[1]->getBool() != 0;
  return voidResult();
}

}  // namespace vlm::BacktestPlugin

// The queries the trading functions rely on: the available cash, the strategy context
// and the trade details.
#include "engine/util/util.h"
#include "plugins/backtest/api/crypto_front_end.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/multi_asset_front_end.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

// Answers three queries by one path: check the argument count, lock the engine behind args[0],
// then choose who answers. For cash and trade details the cryptocurrency group is tested first,
// then the multi-asset one, and what remains is answered by the engine object itself; the context
// dictionary needs no such choice. The count check has to come first, because the lock step
// already reads args[0].
ConstantPtr BacktestEngineRegistry::getAvailableCash(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getAvailableCash");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (engine->config.strategyGroup == CRYPTO_GROUP) return cryptoGetAvailableCash(heap, engine, args);
  if (isMultiAsset(*engine)) return multiAssetGetAvailableCash(engine, args);
  return engine->getAvailableCash();
}

ConstantPtr BacktestEngineRegistry::getContextDict(PluginArguments& args) {
  checkArgumentCount(args, 1, "getContextDict");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  return engine->getContextDict();
}

ConstantPtr BacktestEngineRegistry::getTradeDetails(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getTradeDetails");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  // Tested before the group is looked at, so a number passed as account is refused even by a
  // single-account engine, which would not use it.
  if (!isOmitted(args, 1) && !isScalarOfType(args[1], DT_STRING))
    throwBacktestError("Param account should be string scalar.");
  // An omitted account travels on as an empty string.
  if (engine->config.strategyGroup == CRYPTO_GROUP)
    return cryptoGetTradeDetails(heap, engine, isOmitted(args, 1) ? std::string() : args[1]->getString());
  if (isMultiAsset(*engine)) return multiAssetGetTradeDetails(heap, engine, args);
  return engine->tradeDetails.table();
}

}  // namespace vlm::BacktestPlugin

// The queries of positions, daily positions, open orders and indicator layouts, and the
// margin account's position getters. The argument lists read depend on the engine's
// kind (an account only where the engine keeps several); genIndicatorColumns checks its
// own arguments before it looks at the engine.
#include "engine/util/util.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/api/plugin_argument_lists.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

namespace position_queries {

}  // namespace position_queries

using namespace position_queries;

std::string readSymbolArgument(const PluginArguments& args, const BacktestEngine& engine, int minimum,
                               std::string* account) {
  PluginArgumentReader reader(args, engineSymbolAccountArgs, minimum,
                              engine.config.strategyGroup == MULTI_ASSET_GROUP ? 3 : 2);
  long long handle = 0;
  std::string symbol, given;
  readPluginArgumentString(readPluginArgumentString(readPluginArgumentLong(reader, handle), symbol), given);
  if (account) *account = given;
  return symbol;
}

ConstantPtr BacktestEngineRegistry::getPosition(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getPosition");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  refuseUnavailableGroup(*engine, "getPosition");
  return engine->getPosition(heap, readSymbolArgument(args, *engine));
}

ConstantPtr BacktestEngineRegistry::genIndicatorColumns(Heap* heap, PluginArguments& args) {
  // The argument tests come first, before the engine is looked at.
  const char* function = "genIndicatorColumns";
  std::string kind = optionalTextArgument(args, 1, "", function, "marketDataType must be a string scalar.");
  if (kind == "ohlc") kind = "kline";
  else if (kind == "snapshot_ohlc") kind = "snapshot_kline";
  optionalTextArgument(args, 2, "stock", function, "accountType must be a string scalar.");
  checkArgumentCount(args, 1, "genIndicatorColumns");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  refuseUnavailableGroup(*engine, "genIndicatorColumns");
  return engine->genIndicatorColumns(heap, kind);
}

}  // namespace vlm::BacktestPlugin

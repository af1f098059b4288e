// The configuration an engine was created with, read back.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"

namespace vlm::BacktestPlugin {


ConstantPtr BacktestEngineRegistry::getConfig(PluginArguments& args) {
  checkArgumentCount(args, 1, "getConfig");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  // The kept dictionary itself: every call gives the same object.
  return engine->config.configDictionary;
}

}  // namespace vlm::BacktestPlugin

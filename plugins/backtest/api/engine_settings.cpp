// What a caller gives an engine besides quotations and orders, and reads back: the
// real-time output tables, security reference data, positions set before the first
// quotation, a bond position changed at once, and the configuration it was created with.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"

namespace vlm::BacktestPlugin {

namespace engine_settings {

bool given(const ConstantPtr& value) { return value && !value->isNull(); }

// Stores the value of `key` (null, or a table) in `slot`.
void storeOutput(TablePtr& slot, const ConstantPtr& value, const std::string& key) {
  if (!given(value)) {
    slot = TablePtr();
    return;
  }
  if (value->getForm() != DF_TABLE) throwBacktestError(key + " must be a Table for setTradingOutput");
  slot = value.as<Table>();
}

const PluginArgumentSpec positionEngine{"engine", DT_RESOURCE, DF_SCALAR, 0};
const std::vector<PluginArgumentSpec> setPositionArgs{positionEngine,
                                                      {"symbol", DT_STRING, DF_SCALAR, 0},
                                                      {"qty", DT_LONG, DF_SCALAR, 0},
                                                      {"orderPrice", DT_DOUBLE, DF_SCALAR, 0},
                                                      {"lastPrice", DT_DOUBLE, DF_SCALAR, 0},
                                                      {"account", DT_STRING, DF_SCALAR, 0}};

}  // namespace engine_settings

using namespace engine_settings;

ConstantPtr BacktestEngineRegistry::setPosition(PluginArguments& args) {
  checkArgumentCount(args, 4, "setPosition");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  refuseUnavailableGroup(*engine, "setPosition");
  PluginArgumentReader reader(args, setPositionArgs, 4, engine->config.strategyGroup == MULTI_ASSET_GROUP ? 6 : 5);
  long long handle = 0, qty = 0;
  std::string symbol, account;
  double orderPrice = 0, lastPrice = 0;
  readPluginArgumentLong(reader, handle);
  readPluginArgumentString(reader, symbol);
  readPluginArgumentLong(reader, qty);
  readPluginArgumentDouble(reader, orderPrice);
  readPluginArgumentDouble(reader, lastPrice);
  readPluginArgumentString(reader, account);
  // No last price (or 0) means the position's own price.
  if (lastPrice == 0.0) lastPrice = orderPrice;
  engine->setPosition(symbol, qty, orderPrice, lastPrice);
  return voidResult();
}

ConstantPtr BacktestEngineRegistry::updatePosition(Heap*, PluginArguments& args) {
  checkArgumentCount(args, 3, "updatePosition");
  const char* function = "updatePosition";
  // The arguments are checked before the engine is looked at.
  if (!isScalarOfType(args[1], DT_STRING))
    throwBacktestArgumentError(function, "The 2nd arg symbol must be a string scalar.");
  if (!args[2]->isScalar() || args[2]->getCategory() != INTEGRAL)
    throwBacktestArgumentError(function, "The 3rd arg qty must be a integral scalar.");
  if (!isOmitted(args, 3) && !isScalarOfType(args[3], DT_DOUBLE))
    throwBacktestArgumentError(function, "The 4th arg price must be a double scalar.");
  if (args[2]->getLong() == 0) throwBacktestArgumentError(function, "in updatePosition, qty cannot be 0.");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (engine->config.strategyGroup != BOND_GROUP)
    throwBacktestArgumentError(function, "only bond backtest support updatePosition.");
  throwBacktestError(std::string(function) + " is not available yet for this strategy group.");
}

ConstantPtr BacktestEngineRegistry::getConfig(PluginArguments& args) {
  checkArgumentCount(args, 1, "getConfig");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  // The kept dictionary itself: every call gives the same object.
  return engine->config.configDictionary;
}

}  // namespace vlm::BacktestPlugin

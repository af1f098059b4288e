// Positions set and changed from outside the quotation stream (setPosition,
// updatePosition). Each locks its engine, reads its further arguments and passes them on.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/multi_asset_front_end.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/api/plugin_argument_lists.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

namespace position_queries {

// The order here is the order in which setPosition reads its values, so a new entry needs a
// matching read at the same place. Account comes last because only multi-asset engines take it.
const std::vector<PluginArgumentSpec> setPositionArgs{{"engine", DT_RESOURCE, DF_SCALAR, 0},
                                                      {"symbol", DT_STRING, DF_SCALAR, 0},
                                                      {"qty", DT_LONG, DF_SCALAR, 0},
                                                      {"orderPrice", DT_DOUBLE, DF_SCALAR, 0},
                                                      {"lastPrice", DT_DOUBLE, DF_SCALAR, 0},
                                                      {"account", DT_STRING, DF_SCALAR, 0}};

}  // namespace position_queries

using namespace position_queries;

ConstantPtr BacktestEngineRegistry::setPosition(PluginArguments& args) {
  checkArgumentCount(args, 4, "setPosition");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  const bool multi = isMultiAsset(*engine);
  // The engine has to be found first, since its kind decides the upper count: six arguments with
  // an account for a multi-asset engine, five for the others.
  PluginArgumentReader reader(args, setPositionArgs, 4, multi ? 6 : 5);
  long long handle = 0, qty = 0;
  std::string symbol, account;
  double orderPrice = 0, lastPrice = 0;
  // The handle is read only to get past the engine argument; the engine itself was already found
  // from args[0].
  readPluginArgumentLong(reader, handle);
  readPluginArgumentString(reader, symbol);
  readPluginArgumentLong(reader, qty);
  readPluginArgumentDouble(reader, orderPrice);
  readPluginArgumentDouble(reader, lastPrice);
  readPluginArgumentString(reader, account);
  // No last price (or 0) means the position's own price.
  if (lastPrice == 0.0) lastPrice = orderPrice;
  // With qty 100, orderPrice 10.5 and no lastPrice, both calls get 10.5 twice. The account goes
  // only to the multi-asset engine.
  if (multi) asMultiAsset(engine).setPosition(symbol, qty, orderPrice, lastPrice, account);
  else engine->setPosition(symbol, qty, orderPrice, lastPrice);
  return voidResult();
}

ConstantPtr BacktestEngineRegistry::updatePosition(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 3, "updatePosition");
  const char* function = "updatePosition";
  // The arguments are checked before the engine is looked at.
  if (!isScalarOfType(args[1], DT_STRING))
    throwBacktestArgumentError(function, "The 2nd arg symbol must be a string scalar.");
  // The quantity is tested by category, so int and long both pass, while the price below must be a
  // double.
  if (!args[2]->isScalar() || args[2]->getCategory() != INTEGRAL)
    throwBacktestArgumentError(function, "The 3rd arg qty must be a integral scalar.");
  double price = 0.0;
  // An omitted price reaches the bond engine as 0.0, the same as a price given as 0.0.
  if (!isOmitted(args, 3)) {
    if (!isScalarOfType(args[3], DT_DOUBLE))
      throwBacktestArgumentError(function, "The 4th arg price must be a double scalar.");
    price = args[3]->getDouble();
  }
  const std::string symbol = args[1]->getString();
  const long long qty = args[2]->getLong();
  // Only zero is refused here; a negative quantity goes on with its sign.
  if (qty == 0) throwBacktestArgumentError(function, "in updatePosition, qty cannot be 0.");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  // This test must stay ahead of the static_cast below, which checks nothing at run time: casting
  // an engine of another group would be undefined behaviour.
  if (engine->config.strategyGroup != BOND_GROUP)
    throwBacktestArgumentError(function, "only bond backtest support updatePosition.");
  // The holder lives until the return, so the update runs with the engine still locked.
  return static_cast<BondBacktestEngine&>(*engine).updatePosition(heap, symbol, qty, price);
}

}  // namespace vlm::BacktestPlugin

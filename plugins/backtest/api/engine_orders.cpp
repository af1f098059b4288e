// The plugin functions a strategy trades and subscribes with: submitOrder, cancelOrder
// and subscribeIndicator. They check and unpack their arguments; the engine applies
// its order rules (a refused order is reported to onOrder, not raised).
#include "engine/util/util.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/api/plugin_argument_lists.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

namespace engine_orders {

// Tables, tuples (ANY vectors) and values marked as order messages.
bool isOrderMessage(const ConstantPtr& msg) {
  constexpr uint32_t ORDER_MESSAGE_FLAG = 0x1000u;
  return msg->isTable() || (msg->isVector() && msg->getType() == DT_ANY) || (msg->getFlags() & ORDER_MESSAGE_FLAG);
}

// An optional STRING argument: its text, or `fallback` when it is omitted.
std::string optionalText(const PluginArguments& args, size_t position, const char* function, const char* message) {
  if (isOmitted(args, position)) return std::string();
  if (!isScalarOfType(args[position], DT_STRING)) throwBacktestArgumentError(function, message);
  return args[position]->getString();
}

}  // namespace engine_orders

using namespace engine_orders;

ConstantPtr BacktestEngineRegistry::submitOrder(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 2, "submitOrder");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  const ConstantPtr& msg = args[1];
  if (!isOrderMessage(msg)) throwBacktestArgumentError("submitOrder", "Msg must be a table or a tuple.");
  std::string label = optionalText(args, 2, "submitOrder", "Label must be a string scalar.");
  int orderType = 0;
  if (!isOmitted(args, 3)) {
    if (!isScalarOfType(args[3], DT_INT)) throwBacktestArgumentError("submitOrder", "OrderType must be a int scalar.");
    orderType = args[3]->getInt();
  }
  std::string strategy = optionalText(args, 4, "submitOrder", "Strategy must be a string scalar.");
  return engine->submitUserOrder(heap, label, msg, orderType, strategy);
}

ConstantPtr BacktestEngineRegistry::cancelOrder(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "cancelOrder");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  // The account is read only by the engines that keep several accounts.
  int group = engine->config.strategyGroup;
  int total = group == CRYPTO_GROUP || group == MULTI_ASSET_GROUP ? 5 : 4;
  PluginArgumentReader reader(args, openOrderFilterArgs, 1, total);
  long long handle = 0;
  std::string symbol, label, account;
  std::vector<long long> orderIds;
  readPluginArgumentLong(reader, handle);
  readPluginArgumentString(reader, symbol);
  readPluginArgumentLongVector(reader, orderIds);
  readPluginArgumentString(reader, label);
  readPluginArgumentString(reader, account);
  if (symbol.empty() && orderIds.empty() && label.empty())
    throwBacktestArgumentError("cancelOrder", "Must specify at least one condition in cancelOrder.");
  return engine->cancelOrder(heap, symbol, orderIds, label);
}

ConstantPtr BacktestEngineRegistry::subscribeIndicator(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 3, "subscribeIndicator");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (!isScalarOfType(args[1], DT_STRING))
    throwBacktestArgumentError("subscribeIndicator", "marketDataType should be a string scalar.");
  std::string kind = args[1]->getString();
  if (kind == "ohlc") kind = "kline";
  else if (kind == "snapshot_ohlc") kind = "snapshot_kline";
  if (!args[2]->isDictionary()) throwBacktestArgumentError("subscribeIndicator", "dict should be a dictionary.");
  std::string account = optionalText(args, 3, "subscribeIndicator", "account should be string scalar.");
  engine->subscribeIndicator(heap, kind, args[2], account);
  return Util::createString("SubscribeIndicator finished.");
}

}  // namespace vlm::BacktestPlugin

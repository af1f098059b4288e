// The plugin functions a strategy trades and subscribes with: submitOrder, cancelOrder
// and subscribeIndicator. They check and unpack their arguments; the engine applies
// its order rules (a refused order is reported to onOrder, not raised).
#include "engine/util/util.h"
#include "plugins/backtest/api/crypto_front_end.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/multi_asset_front_end.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"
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

}  // namespace engine_orders

using namespace engine_orders;

ConstantPtr BacktestEngineRegistry::submitOrder(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 2, "submitOrder");
  EngineLockHolder holder;
  const BacktestEnginePtr& engine = lockBacktestEngine(engines, args[0], holder);
  checkEngineTakesOrders(*engine);
  const ConstantPtr& msg = args[1];
  if (!isOrderMessage(msg)) throwBacktestArgumentError("submitOrder", "Msg must be a table or a tuple.");
  // Orders are weighed against the memory limit as rows of a batch and then booked and
  // recorded whole (batch_memory.h); within a batch they were weighed with it.
  engine->batchMemory.admit(msg->isTable() ? msg->rows() : 1);
  memory_budget::CountOnly countOnly;
  std::string label = optionalTextArgument(args, 2, "", "submitOrder", "Label must be a string scalar.");
  if (engine->config.strategyGroup == CRYPTO_GROUP) return cryptoSubmitOrder(heap, engine, args);
  int orderType = 0;
  if (!isOmitted(args, 3)) {
    if (!isScalarOfType(args[3], DT_INT)) throwBacktestArgumentError("submitOrder", "OrderType must be a int scalar.");
    orderType = args[3]->getInt();
  }
  std::string strategy = optionalTextArgument(args, 4, "", "submitOrder", "Strategy must be a string scalar.");
  return engine->submitUserOrder(heap, label, msg, orderType, strategy);
}

ConstantPtr BacktestEngineRegistry::cancelOrder(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "cancelOrder");
  EngineLockHolder holder;
  const BacktestEnginePtr& engine = lockBacktestEngine(engines, args[0], holder);
  checkEngineTakesOrders(*engine);
  // The account is read only by the engines that keep several accounts.
  int group = engine->config.strategyGroup;
  int total = group == CRYPTO_GROUP || group == MULTI_ASSET_GROUP ? 5 : 4;
  OpenOrderFilter filter = readOpenOrderFilter(args, total);
  // A cancel is booked and recorded whole (batch_memory.h).
  memory_budget::CountOnly countOnly;
  if (group == CRYPTO_GROUP)
    return cryptoCancelOrder(heap, engine, filter.symbol, filter.orderIds, filter.label, filter.account);
  if (filter.symbol.empty() && filter.orderIds.empty() && filter.label.empty())
    throwBacktestArgumentError("cancelOrder", "Must specify at least one condition in cancelOrder.");
  if (group == MULTI_ASSET_GROUP)
    return asMultiAsset(engine).cancelOrder(heap, filter.symbol, filter.orderIds, filter.label, filter.account);
  return engine->cancelOrder(heap, filter.symbol, filter.orderIds, filter.label);
}

ConstantPtr BacktestEngineRegistry::subscribeIndicator(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 3, "subscribeIndicator");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (engine->config.strategyGroup == CRYPTO_GROUP) return cryptoSubscribeIndicator(heap, engine, args);
  if (!isScalarOfType(args[1], DT_STRING))
    throwBacktestArgumentError("subscribeIndicator", "marketDataType should be a string scalar.");
  std::string kind = args[1]->getString();
  if (kind == "ohlc") kind = "kline";
  else if (kind == "snapshot_ohlc") kind = "snapshot_kline";
  if (!args[2]->isDictionary()) throwBacktestArgumentError("subscribeIndicator", "dict should be a dictionary.");
  std::string account = optionalTextArgument(args, 3, "", "subscribeIndicator", "account should be string scalar.");
  engine->subscribeIndicator(heap, kind, args[2], account);
  return Util::createString("SubscribeIndicator finished.");
}

}  // namespace vlm::BacktestPlugin

// The open orders of a stock engine: from its own records (filtered by symbol, ids and
// label), or with their queue positions from the simulators, the user's ids and labels
// in place of the simulator's.
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/jit_instance_pools.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

namespace stock_open_orders {

TablePtr simulatorOpenOrders(Heap* callerHeap, const MatchEnginePtr& simulator) {
  std::vector<ConstantPtr> arguments{simulator};
  return MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin()
      .getOpenOrders(callerHeap, arguments)
      .as<Table>();
}

}  // namespace stock_open_orders

using namespace stock_open_orders;

ConstantPtr StockBacktestEngine::getOpenOrders(Heap* callerHeap, const std::string& symbol,
                                               const std::vector<long long>& orderIds, const std::string& label,
                                               bool outputQueuePosition) {
  const int capacity = static_cast<int>(userOrders.size());
  if (!outputQueuePosition) {
    if (config.jit) {
      buildResultClasses();
      return buildOpenOrderInstancesJIT(symbol, orderIds, label, capacity, userOrders,
                                        compiledResults.openOrderDefaultClass, compiledResults.openOrderDefaultFields);
    }
    if (config.createdByBacktester) return collectOpenOrders(symbol, orderIds, label, capacity);
    return buildOpenOrderResult(symbol, orderIds, label);
  }
  if (config.outputQueuePosition == 0)
    throwBacktestError("Invalid config: need outputQueuePosition config great than 0.");
  // Order-by-order data has one simulator per exchange: Shanghai's orders come first.
  TablePtr orders;
  if (xshgMatchEngine) {
    orders = simulatorOpenOrders(callerHeap, xshgMatchEngine);
    TablePtr shenzhen = simulatorOpenOrders(callerHeap, xsheMatchEngine);
    if (shenzhen->size() > 0) {
      orders = orders->getValue().as<Table>();
      appendRow(orders, shenzhen);
    }
  } else {
    releaseHeldQuotes();
    orders = simulatorOpenOrders(callerHeap, stockMatchEngine);
  }
  if (config.jit) {
    buildResultClasses();
    return buildQueuedOpenOrderInstances(orders, compiledResults.openOrderQueueClass);
  }
  return mapQueuedOpenOrderTable(orders);
}

}  // namespace vlm::BacktestPlugin

/*
 * Connects the shared bar engine to the futures bar handler, giving it the exchange's price scale
 * and a reader for futures orders.
 */
#include "plugins/matching_engine/futures/futures_mid_low_snapshot_engine.h"

#include "plugins/matching_engine/futures/futures_user_orders.h"

namespace vlm::MatchingEnginePlugin {

// The header declares this instantiation extern, so the one emitted here is what other sources
// link against.
template class BarEngine<FuturesMidLowSnapshotHandler, FuturesBarQuote>;

FuturesMidLowSnapshotEngine::FuturesMidLowSnapshotEngine(const std::string& name, const std::string& user,
                                                         const TablePtr& schemaTable, const EngineArgument& argument,
                                                         const SimulatorOptions& engineOptions)
    : BarEngine(name, user, schemaTable, argument, engineOptions,
                futuresPriceScale(futuresExchangeKind(argument.exchange))) {}

ConstantPtr FuturesMidLowSnapshotEngine::appendUserOrders(const ConstantPtr& data, bool returnIds) {
  // Held until all rows are inserted, so quotes cannot interleave with a batch of orders.
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedUserOrderTable(engineArgument, data);
  FuturesUserOrderReader reader(table, engineArgument, clockOffset, priceScale);
  return insertUserOrderRows<FuturesUserOrderRecord>(reader, returnIds);
}

}  // namespace vlm::MatchingEnginePlugin

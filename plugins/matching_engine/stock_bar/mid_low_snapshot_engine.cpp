/*
 * Feeds stock user orders, as a table or as single field sets, through one reader interface into
 * the shared bar engine, which does the matching at prices ×1000.
 */
#include "plugins/matching_engine/stock_bar/mid_low_snapshot_engine.h"

#include "plugins/matching_engine/core/stock_user_orders.h"

namespace vlm::MatchingEnginePlugin {

// The header declares this instantiation extern, so without this line the template's members would
// be missing at link time.
template class BarEngine<MidLowSnapshotHandler, StockBarQuote>;

MidLowSnapshotEngine::MidLowSnapshotEngine(const std::string& name, const std::string& user,
                                           const TablePtr& schemaTable, const EngineArgument& argument,
                                           const SimulatorOptions& engineOptions)
    : BarEngine(name, user, schemaTable, argument, engineOptions, 1000.0) {}

// The engine mutex is held from the table check to the last row, so no quote insert that takes it
// can interleave with the batch.
ConstantPtr MidLowSnapshotEngine::appendUserOrders(const ConstantPtr& data, bool returnIds) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedUserOrderTable(engineArgument, data);
  StockUserOrderReader reader(table, engineArgument, clockOffset);
  return insertUserOrderRows<StockUserOrderRecord>(reader, returnIds);
}

long long MidLowSnapshotEngine::insertStockOrder(const StockUserOrderFields& fields) {
  return insertOneUserOrder<StockUserOrderRecord>(StockUserOrderFieldsReader(fields, engineArgument, clockOffset));
}

}  // namespace vlm::MatchingEnginePlugin

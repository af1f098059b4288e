// The simulator of stock minute bars (data type 4) and day bars (data type 5).
// Inserted bars and user orders are read row by row and handed to the handler of the
// row's symbol.
#pragma once

#include "plugins/matching_engine/core/stock_user_orders.h"
#include "plugins/matching_engine/stock_bar/bar_engine.h"
#include "plugins/matching_engine/stock_bar/mid_low_snapshot_handler.h"

namespace vlm::MatchingEnginePlugin {

extern template class BarEngine<MidLowSnapshotHandler, StockBarQuote>;

class MidLowSnapshotEngine : public BarEngine<MidLowSnapshotHandler, StockBarQuote>, public StockOrderInput {
 public:
  MidLowSnapshotEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                       const EngineArgument& argument, const SimulatorOptions& options);

  ConstantPtr appendUserOrders(const ConstantPtr& data, bool returnIds) override;
  long long insertStockOrder(const StockUserOrderFields& fields) override;
};

}  // namespace vlm::MatchingEnginePlugin

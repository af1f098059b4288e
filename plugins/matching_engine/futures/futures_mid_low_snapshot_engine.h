// The simulator of futures minute bars (data type 7) and day bars (data type 8) on the
// exchanges "commodity", "equity" and "universal". Inserted bars and user orders are
// read row by row and handed to the handler of the row's symbol; prices are scaled by the
// exchange's price scale (1000, or 100,000 for "universal").
#pragma once

#include "plugins/matching_engine/futures/futures_mid_low_snapshot_handler.h"
#include "plugins/matching_engine/stock_bar/bar_engine.h"

namespace vlm::MatchingEnginePlugin {

extern template class BarEngine<FuturesMidLowSnapshotHandler, FuturesBarQuote>;

class FuturesMidLowSnapshotEngine : public BarEngine<FuturesMidLowSnapshotHandler, FuturesBarQuote> {
 public:
  FuturesMidLowSnapshotEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                              const EngineArgument& argument, const SimulatorOptions& options);

  ConstantPtr appendUserOrders(const ConstantPtr& data, bool returnIds) override;
};

}  // namespace vlm::MatchingEnginePlugin

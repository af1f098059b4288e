// The simulator of stock minute bars (data type 4) and day bars (data type 5).
// Inserted bars and user orders are read row by row and handed to the handler of the
// row's symbol.
#pragma once

#include "plugins/matching_engine/core/matching_engine_imp.h"
#include "plugins/matching_engine/stock_bar/mid_low_snapshot_handler.h"

namespace vlm::MatchingEnginePlugin {

class MidLowSnapshotEngine : public SymbolHandlerEngine<MidLowSnapshotHandler> {
 public:
  MidLowSnapshotEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                       const EngineArgument& argument, const SimulatorOptions& options);

  void appendQuotes(const ConstantPtr& data) override;
  ConstantPtr appendUserOrders(const ConstantPtr& data, bool returnIds) override;
  // One bar of one symbol, as the backtester hands it over. Takes the engine mutex, so
  // Python may use the simulator meanwhile.
  void processQuote(const std::string& symbol, const StockBarQuote& bar);

 protected:
  HandlerPtr createHandler(const std::string& symbol) override;
  Price toLimitPrice(double price) const override;
};

}  // namespace vlm::MatchingEnginePlugin

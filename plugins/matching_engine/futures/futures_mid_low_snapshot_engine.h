// The simulator of futures minute bars (data type 7) and day bars (data type 8) on the
// exchanges "commodity", "equity" and "universal". Inserted bars and user orders are
// read row by row and handed to the handler of the row's symbol; prices are scaled by the
// exchange's price scale (1000, or 100,000 for "universal").
#pragma once

#include "plugins/matching_engine/core/matching_engine_imp.h"
#include "plugins/matching_engine/futures/futures_mid_low_snapshot_handler.h"

namespace vlm::MatchingEnginePlugin {

class FuturesMidLowSnapshotEngine : public SymbolHandlerEngine<FuturesMidLowSnapshotHandler> {
 public:
  FuturesMidLowSnapshotEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                              const EngineArgument& argument, const SimulatorOptions& options);

  void appendQuotes(const ConstantPtr& data) override;
  ConstantPtr appendUserOrders(const ConstantPtr& data, bool returnIds) override;
  // One bar of one symbol, as the backtester hands it over. Takes the engine mutex.
  void processQuote(const std::string& symbol, const FuturesBarQuote& bar);
  double getPriceScale() const noexcept { return priceScale; }

 protected:
  HandlerPtr createHandler(const std::string& symbol) override;
  Price toLimitPrice(double price) const override;

 private:
  double priceScale;
};

}  // namespace vlm::MatchingEnginePlugin

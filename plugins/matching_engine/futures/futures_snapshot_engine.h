// The simulator of futures level-2 snapshots (data type 6, exchanges "commodity",
// "equity" and "universal"). Inserted snapshots and user orders are read row by row and
// handed to the handler of the row's symbol; prices are scaled by the exchange's price
// scale (1000, or 100,000 for "universal").
#pragma once

#include "plugins/matching_engine/core/matching_engine_imp.h"
#include "plugins/matching_engine/core/result_set.h"
#include "plugins/matching_engine/futures/futures_snapshot_handler.h"

namespace vlm::MatchingEnginePlugin {

class FuturesSnapshotEngine : public SymbolHandlerEngine<FuturesSnapshotHandler> {
 public:
  FuturesSnapshotEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                        const EngineArgument& argument, const SimulatorOptions& options);

  void appendQuotes(const ConstantPtr& data) override;
  ConstantPtr appendUserOrders(const ConstantPtr& data, bool returnIds) override;
  // One snapshot of one symbol, as the backtester hands it over. Takes the engine
  // mutex, so Python may use the simulator meanwhile.
  void processQuote(const std::string& symbol, const FuturesSnapshotQuote& quote);
  // The same through the caller's remembered place of the symbol's handler.
  void processQuote(const std::string& symbol, const FuturesSnapshotQuote& quote, HandlerPlace& place);
  double getPriceScale() const noexcept { return priceScale; }

 protected:
  HandlerPtr createHandler(const std::string& symbol) override;
  Price toLimitPrice(double price) const override;

 private:
  int exchangeKind;
  double priceScale;
  VLMArrayVectorIter<double> bidPrices{"bid price", FUTURES_DEPTH_LEVELS};
  VLMArrayVectorIter<double> offerPrices{"offer price", FUTURES_DEPTH_LEVELS};
  VLMArrayVectorIter<long long> bidQtys{"bid qty", FUTURES_DEPTH_LEVELS};
  VLMArrayVectorIter<long long> offerQtys{"offer qty", FUTURES_DEPTH_LEVELS};
};

}  // namespace vlm::MatchingEnginePlugin

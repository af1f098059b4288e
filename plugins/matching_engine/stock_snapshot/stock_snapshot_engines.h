// The simulators of stock level-2 snapshots (data type 1): XSHGStockSnapshotEngine for
// exchange "XSHG", XSHEStockSnapshotEngine for the others. Inserted snapshots and user
// orders are read row by row and handed to the handler of the row's symbol; with
// "mutualTrigger" a snapshot of one symbol also brings every other symbol's clock to its
// time.
#pragma once

#include "plugins/matching_engine/core/matching_engine_imp.h"
#include "plugins/matching_engine/core/result_set.h"
#include "plugins/matching_engine/core/stock_user_orders.h"
#include "plugins/matching_engine/stock_snapshot/exchange_snapshot_handlers.h"

namespace vlm::MatchingEnginePlugin {

template <class Handler>
class StockSnapshotEngine : public SymbolHandlerEngine<Handler>, public StockOrderInput {
 public:
  using Base = SymbolHandlerEngine<Handler>;
  using typename Base::HandlerPtr;
  using typename Base::Price;

  StockSnapshotEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                      const EngineArgument& argument, const SimulatorOptions& options);

  void appendQuotes(const ConstantPtr& data) override;
  ConstantPtr appendUserOrders(const ConstantPtr& data, bool returnIds) override;
  long long insertStockOrder(const StockUserOrderFields& fields) override;
  // One snapshot of one symbol, as the backtester hands it over (the handler takes over
  // its levels and walks its trades, see StockSnapshotHandler::onSnapshot: the caller
  // fills them anew for its next quote). Takes the engine mutex; leaves the engine's
  // latest quote time as it is.
  void processQuote(const std::string& symbol, StockSnapshotQuote& quote);
  // The same, reaching the symbol's handler through the caller's remembered `place`
  // (see HandlerPlace), which is refreshed when it no longer holds.
  void processQuote(const std::string& symbol, StockSnapshotQuote& quote, HandlerPlace& place);
  // Has every handler that took levels a caller's quote lent it (StockSnapshotQuote::
  // tableLevels) copy them, before the caller lets their table go. Takes the engine mutex.
  void keepLentLevels();

 protected:
  HandlerPtr createHandler(const std::string& symbol) override;
  Price toLimitPrice(double price) const override;

 private:
  // Hands one snapshot to its symbol's handler (and, with "mutualTrigger", the time to
  // every other handler the engine has, in the handlers' order: see forEachHandler).
  void route(Handler* handler, StockSnapshotQuote& quote);
  // The rows of appendQuotes (the caller binds the columns and keeps the levels).
  void appendQuoteRows(ResultSet& rows, const SnapshotQuoteTableIndex& index, VLMArrayVectorIter<double>& tradePrices,
                       VLMArrayVectorIter<long long>& tradeQtys);
  // Has every handler that still reads levels from the inserted table copy them, before
  // the table goes.
  void keepTableLevels();

  VLMArrayVectorIter<double> bidPrices{"bid price", STOCK_DEPTH_LEVELS};
  VLMArrayVectorIter<double> offerPrices{"offer price", STOCK_DEPTH_LEVELS};
  VLMArrayVectorIter<long long> bidQtys{"bid qty", STOCK_DEPTH_LEVELS};
  VLMArrayVectorIter<long long> offerQtys{"offer qty", STOCK_DEPTH_LEVELS};
  std::vector<Handler*> tableLevelHolders;  // handlers that took levels still in the table
};

class XSHEStockSnapshotEngine : public StockSnapshotEngine<XSHEStockSnapshotHandler> {
 public:
  using StockSnapshotEngine::StockSnapshotEngine;
};

class XSHGStockSnapshotEngine : public StockSnapshotEngine<XSHGStockSnapshotHandler> {
 public:
  using StockSnapshotEngine::StockSnapshotEngine;
};

extern template class StockSnapshotEngine<XSHEStockSnapshotHandler>;
extern template class StockSnapshotEngine<XSHGStockSnapshotHandler>;

}  // namespace vlm::MatchingEnginePlugin

// The stock tick simulators (data type 0): XSHEStockTickEngine (Shenzhen, any exchange
// other than "XSHG") and XSHGStockTickEngine (Shanghai). Inserted tick rows become
// StockTickQuote records and user-order rows StockUserOrderRecord records; each goes to
// the handler of its symbol, created on first sight. getSnapshot gives every handler's
// order book as one row.
#pragma once

#include "plugins/matching_engine/core/handler_place.h"
#include "plugins/matching_engine/core/matching_engine_imp.h"
#include "plugins/matching_engine/stock_tick/stock_tick_handler.h"

namespace vlm::MatchingEnginePlugin {

class StockTickEngine : public SymbolHandlerEngine<StockTickHandler> {
 public:
  StockTickEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                  const EngineArgument& argument, const SimulatorOptions& options);

  void appendQuotes(const ConstantPtr& data) override;
  ConstantPtr appendUserOrders(const ConstantPtr& data, bool returnIds) override;
  TablePtr getSnapshot(const ConstantPtr& symbols, bool allSymbols) override;
  // One tick of one symbol, as the backtester hands it over (takes the engine mutex).
  void processQuote(const std::string& symbol, const StockTickQuote& tick);
  // One tick as a row of an inserted table gives it, its price in units (the price field
  // of `tick` is set here): checked and routed as appendQuotes does (takes the mutex).
  void processInsertedQuote(const std::string& symbol, StockTickQuote tick, double price);
  // The same for a caller that holds the engine mutex over a run of ticks: `held` is
  // that lock (of engineMutex()), taken once instead of once per tick.
  void processQuote(const std::unique_lock<Mutex>& held, const std::string& symbol, const StockTickQuote& tick);
  void processInsertedQuote(const std::unique_lock<Mutex>& held, const std::string& symbol, StockTickQuote tick,
                            double price);
  // As the two above, the symbol's handler reached through the caller's `place` (see
  // HandlerPlace), which is refreshed when it no longer holds.
  void processQuote(const std::unique_lock<Mutex>& held, const std::string& symbol, const StockTickQuote& tick,
                    HandlerPlace& place);
  void processInsertedQuote(const std::unique_lock<Mutex>& held, const std::string& symbol, StockTickQuote tick,
                            double price, HandlerPlace& place);

 protected:
  Price toLimitPrice(double price) const override;
  void afterReset() override { options.latestQuoteTime = 0; }
  // The tick to its symbol's handler; in mutual-trigger mode every other handler's
  // clock moves to the tick's time.
  void routeTick(const std::string& symbol, const StockTickQuote& tick);
  void routeTick(const std::string& symbol, const StockTickQuote& tick, HandlerPlace& place);
  // Refuses a lock that is not this engine's, held.
  void checkHeld(const std::unique_lock<Mutex>& held) const;
};

class XSHEStockTickEngine : public StockTickEngine {
 public:
  XSHEStockTickEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                      const EngineArgument& argument, const SimulatorOptions& options);

 protected:
  // A symbol starting with "3" needs a previous close from set_prev_close (the price
  // cage's last reference): "Can't find the previous close price for <symbol>".
  HandlerPtr createHandler(const std::string& symbol) override;
};

class XSHGStockTickEngine : public StockTickEngine {
 public:
  XSHGStockTickEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                      const EngineArgument& argument, const SimulatorOptions& options);

 protected:
  HandlerPtr createHandler(const std::string& symbol) override;
};

}  // namespace vlm::MatchingEnginePlugin

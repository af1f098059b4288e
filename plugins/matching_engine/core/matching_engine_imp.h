// The simulator engine classes derive from MatchingEngineImp, which adds the engine's
// options (shared by pointer with every handler) to the engine base, and most of them
// from SymbolHandlerEngine, the frame that keeps one handler per symbol and implements
// the operations every engine shares.
//
// To add an engine: derive from SymbolHandlerEngine<YourHandler>, implement
// createHandler, toLimitPrice, appendQuotes and appendUserOrders, and add a line to
// engine_factories.cpp. The handler class must offer:
//   using Price = ...; static constexpr Price kNoUpperLimit;
//   void setLimitPrices(Price up, Price down);
//   void resetState(bool cancelOrders);   // report (when asked), flush, clear
//   TablePtr getOpenOrders();             // laid out as the engine's open-order lists
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/plugin_bases/matching/match_engine.h"
#include "engine/runtime/blocking_region.h"
#include "plugins/matching_engine/core/handler_context.h"
#include "plugins/matching_engine/core/handler_place.h"
#include "plugins/matching_engine/core/short_text.h"
#include "plugins/matching_engine/core/symbol_slot_cache.h"

namespace vlm::MatchingEnginePlugin {

class MatchingEngineImp : public MatchEngine {
 public:
  MatchingEngineImp(const std::string& name, const std::string& engineType, const std::string& user,
                    const TablePtr& schemaTable, const EngineArgument& argument, const SimulatorOptions& options);

  // What a handler of this engine is built from.
  HandlerContext handlerContext();
  SimulatorOptions& getOptions() noexcept { return options; }
  const Config& config() const noexcept { return engineArgument.config; }

 protected:
  // Appends the rows of one handler's open-order table to `result` ("failed to
  // getOpenOrders: " and the table's error when refused); an empty table adds nothing.
  static void appendOpenOrders(const TablePtr& result, const TablePtr& orders);
  // What appendUserOrders returns: the ids as a LONG vector when asked for, else void_.
  static ConstantPtr orderIdsResult(const std::vector<long long>& ids, bool returnIds);

  SimulatorOptions options;
  int decimalScale = 0;
  XBondOrderFlags bondFlags;
};

template <class Handler>
class SymbolHandlerEngine : public MatchingEngineImp {
 public:
  using HandlerPtr = std::shared_ptr<Handler>;
  using Price = typename Handler::Price;
  using MatchingEngineImp::MatchingEngineImp;

  // Leaves the manager's registry, then drops every handler.
  void finalize() override;
  // Resets every handler (reporting its open orders cancelled when asked), then the
  // order ids and sequence numbers start again at 1.
  void reset(bool cancelOrders) override;
  ConstantPtr getAllSymbol() override;
  void resetSymbol(const std::string& symbol) override;
  TablePtr getOpenOrders(const std::string& symbol) override;
  // Converts and checks both limits before anything is stored; a symbol without a
  // handler gets one only when the limits are valid.
  void setSymbolLimitPrice(const std::string& symbol, double upLimitPrice, double downLimitPrice) override;
  void checkSymbolLimitPrice(double upLimitPrice, double downLimitPrice) const override;

  // The symbol's handler, created on first sight. The caller holds the engine mutex;
  // the reference stays valid until the next call. (Inline: rows of one symbol in a row
  // take the last handler without a call.)
  const HandlerPtr& getOrCreateHandler(const std::string& symbol) {
    if (lastHandler_ && sameText(symbol, lastSymbol_)) return *lastHandler_;
    return lookUpHandler(symbol);
  }
  // The symbol's handler through the caller's remembered `place`: used when it is still
  // this engine's handler of `symbol`, else looked up (created on first sight) and
  // remembered there. The caller holds the engine mutex.
  Handler& handlerAt(const std::string& symbol, HandlerPlace& place);
  // The symbol's handler or an empty pointer.
  HandlerPtr findHandler(const std::string& symbol) const;
  // Calls visit(handler) for each handler the engine has when the call starts, in the
  // handlers' order. A visit may add handlers (a result row's callback sending an order
  // for a new symbol) or remove them: one added is not visited by this call, one removed
  // is not visited once it has left. The caller holds the engine mutex.
  template <class Visit>
  void forEachHandler(Visit&& visit);
  // appendUserOrders' loop: reads every row of `reader` into a `Record` (new orders take
  // the next order ids) and hands it to its symbol's handler, which writes its results;
  // returns the ids when asked for. The caller holds the engine mutex.
  template <class Record, class Reader>
  ConstantPtr insertUserOrderRows(Reader& reader, bool returnIds) {
    std::vector<long long> ids;
    ids.reserve(static_cast<size_t>(reader.rows()));
    Record order;
    std::string symbol;
    for (INDEX r = 0; r < reader.rows(); ++r) ids.push_back(insertUserOrderRow(reader, r, order, symbol));
    return orderIdsResult(ids, returnIds);
  }
  // The one order of `reader` (a caller's order sent without a table), under the engine
  // mutex; its id.
  template <class Record, class Reader>
  long long insertOneUserOrder(Reader&& reader) {
    std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
    Record order;
    std::string symbol;
    return insertUserOrderRow(reader, 0, order, symbol);
  }
  // One row of insertUserOrderRows; the order's id.
  template <class Reader, class Record>
  long long insertUserOrderRow(Reader& reader, INDEX row, Record& order, std::string& symbol) {
    reader.read(row, order, symbol, nextOrderId);
    const long long id = order.orderId;
    getOrCreateHandler(symbol)->insertAndFlush(order);
    return id;
  }

 protected:
  virtual HandlerPtr createHandler(const std::string& symbol) = 0;
  // A limit price in the handler's unit ("price out of range" when it has none).
  virtual Price toLimitPrice(double price) const = 0;
  // Hook of reset, run after the handlers were reset.
  virtual void afterReset() {}

  std::unordered_map<std::string, HandlerPtr> handlers;

 private:
  // (up, down) in the handler's unit, the up limit 0 meaning none; raises when up < down.
  std::pair<Price, Price> convertedLimits(double up, double down) const;
  // getOrCreateHandler past the last symbol: the look-up (or creation) that makes the
  // handler found the last one.
  const HandlerPtr& lookUpHandler(const std::string& symbol);
  // The handler of the symbol last looked up: rows of one symbol in a row skip the hash.
  // It points into `handlers` (whose elements stay in place) and takes no share of the
  // handler, so a look-up touches no counter in the handler's memory.
  std::string lastSymbol_;
  const HandlerPtr* lastHandler_ = nullptr;
  // The entries of `handlers` by symbol, for look-ups that touch no map node.
  SymbolSlotCache slotCache_;
  // The set of handlers remembered places point into; renewed whenever one leaves.
  unsigned long long handlerSet_ = newHandlerSet();
  // The handlers in the order of `handlers`, for forEachHandler: built when first needed
  // and dropped (never changed) when a handler comes or goes, so that a call keeps the
  // list it started with, and its handlers, whatever its visits do.
  std::shared_ptr<const std::vector<HandlerPtr>> handlerList_;
};

}  // namespace vlm::MatchingEnginePlugin

#include "plugins/matching_engine/core/symbol_handler_engine_impl.h"

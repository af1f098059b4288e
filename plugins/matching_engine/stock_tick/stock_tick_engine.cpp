/*
 * Feeds ticks and user orders into one handler per symbol and collects the handlers' order books
 * as a snapshot table. The public entries work under the engine mutex, either taken here or proved
 * by a lock the caller passes in. Inserted ticks go through admitTick, which checks their codes
 * and scales the price, and then to routeTick; ticks given to processQuote arrive with their price
 * set and skip that step. routeTick finds the symbol's handler, or has the exchange's engine
 * create it, and in mutual-trigger mode moves the other handlers' clocks too.
 */
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"

#include "engine/plugin_bases/matching/inserted_data.h"
#include "engine/plugin_bases/matching/price_scale.h"
#include "engine/plugin_bases/matching/simulator_manager.h"
#include "engine/types/data_type.h"
#include "engine/values/containers.h"
#include "plugins/matching_engine/core/checked_tables.h"
#include "plugins/matching_engine/core/result_set.h"
#include "plugins/matching_engine/core/short_text.h"
#include "plugins/matching_engine/core/stock_user_orders.h"
#include "plugins/matching_engine/stock_tick/xshe_stock_tick_handler.h"
#include "plugins/matching_engine/stock_tick/xshg_stock_tick_handler.h"

namespace vlm::MatchingEnginePlugin {

namespace stock_tick_engine_detail {

// Raises the refusal of a tick whose source and order types do not fit together.
void checkTickCodes(const StockTickQuote& tick) {
  // The meaning of orderType depends on sourceType, so each source has its own list of accepted
  // codes.
  if (tick.sourceType == TRADE_TICK) {
    if (tick.orderType != TICK_DEAL && tick.orderType != TICK_CANCEL_TRADE)
      throw RuntimeException("orderType must be 0 for deal or 1 for cancel order!");
  } else if (tick.sourceType == ORDER_TICK) {
    int t = tick.orderType;
    if (t != TICK_MARKET_ORDER && t != TICK_LIMIT_ORDER && t != TICK_OWN_BEST_ORDER && t != TICK_CANCEL_ORDER)
      throw RuntimeException("orderType must be 1,3 for market order or 2 for limit order or 10 for cancel order!");
  } else {
    throw RuntimeException("sourceType must be 0 for order or 1 for trade!");
  }
}

// A limit order tick and a deal carry a price of their own; other ticks may leave it
// null (0).
bool needsPrice(const StockTickQuote& tick) {
  return tick.isOrder() ? tick.orderType == TICK_LIMIT_ORDER : tick.orderType == TICK_DEAL;
}

// The checks of an inserted tick, then its price (in units) in thousandths.
void admitTick(StockTickQuote& tick, double price) {
  checkTickCodes(tick);
  // This runs before scaling, while a missing price can still be told from a real one. A market
  // order or a cancel passes with a null price.
  if (price == DOUBLE_NULL && needsPrice(tick)) throw RuntimeException("price must not be null");
  // For example, a price of 10.25 is stored as 10250.
  tick.price = scalePrice(price, 1000.0);
}

}  // namespace stock_tick_engine_detail

using namespace stock_tick_engine_detail;

StockTickEngine::StockTickEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                                 const EngineArgument& argument, const SimulatorOptions& engineOptions)
    : SymbolHandlerEngine(name, "MATCHING_ENGINE_TICK", user, schemaTable, argument, engineOptions) {}

// Uses the same factor as admitTick, so limit prices and tick prices compare directly.
StockTickEngine::Price StockTickEngine::toLimitPrice(double price) const { return scalePrice(price, 1000.0); }

void StockTickEngine::routeTick(const std::string& symbol, const StockTickQuote& tick) {
  // Without mutual trigger, symbols are independent and only the tick's own handler runs.
  if (!options.mutualTrigger) {
    getOrCreateHandler(symbol)->onTick(tick);
    return;
  }
  // Looked up before the shared time moves: if creating the handler throws, latestQuoteTime and
  // the other handlers stay as they were.
  StockTickHandler* handler = getOrCreateHandler(symbol).get();
  // Raised before any handler runs, because their now() takes the later of their own quote time
  // and this one. It never moves back: a tick older than the latest leaves it alone.
  if (tick.timestamp > options.latestQuoteTime) options.latestQuoteTime = tick.timestamp;
  // Handlers run in the container's order, so some clocks move before the symbol's own tick is
  // applied and some after it.
  forEachHandler([&](StockTickHandler& each) {
    if (&each == handler)
      handler->onTick(tick);
    else
      each.advanceTime(tick.timestamp, false);
  });
}

void StockTickEngine::processQuote(const std::string& symbol, const StockTickQuote& tick) {
  // The temporary lock lives until the end of this full expression, so the mutex stays held for
  // the whole call.
  processQuote(lockBlocking(engineMutex()), symbol, tick);
}

// The tick is taken by value: the scaled price is written to the copy and the caller's record
// keeps its own.
void StockTickEngine::processInsertedQuote(const std::string& symbol, StockTickQuote tick, double price) {
  processInsertedQuote(lockBlocking(engineMutex()), symbol, tick, price);
}

void StockTickEngine::processQuote(const std::unique_lock<Mutex>& held, const std::string& symbol,
                                   const StockTickQuote& tick) {
  checkHeld(held);
  routeTick(symbol, tick);
}

void StockTickEngine::processInsertedQuote(const std::unique_lock<Mutex>& held, const std::string& symbol,
                                           StockTickQuote tick, double price) {
  checkHeld(held);
  admitTick(tick, price);
  routeTick(symbol, tick);
}

void StockTickEngine::processQuote(const std::unique_lock<Mutex>& held, const std::string& symbol,
                                   const StockTickQuote& tick, HandlerPlace& place) {
  checkHeld(held);
  routeTick(symbol, tick, place);
}

void StockTickEngine::processInsertedQuote(const std::unique_lock<Mutex>& held, const std::string& symbol,
                                           StockTickQuote tick, double price, HandlerPlace& place) {
  checkHeld(held);
  admitTick(tick, price);
  routeTick(symbol, tick, place);
}

void StockTickEngine::routeTick(const std::string& symbol, const StockTickQuote& tick, HandlerPlace& place) {
  // In mutual-trigger mode every handler's clock moves: the tick takes the general route.
  if (options.mutualTrigger) {
    routeTick(symbol, tick);
    return;
  }
  handlerAt(symbol, place).onTick(tick);
}

void StockTickEngine::checkHeld(const std::unique_lock<Mutex>& held) const {
  // Both parts matter: a lock on another engine's mutex fails the first test, and one that was
  // deferred or already released fails the second.
  if (held.mutex() != &engineMutex() || !held.owns_lock())
    throw RuntimeException("A tick was handed to the simulator without its lock.");
}

void StockTickEngine::appendQuotes(const ConstantPtr& data) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = insertedDataToTable(data, engineArgument.quoteColumnNames);
  const auto& index = std::get<TickQuoteTableIndex>(engineArgument.quoteIndex);
  // Runs before the first row is routed, so a refusal here leaves every handler untouched.
  checkInsertedQuoteTime(table, index.timestamp, "timestamp");
  ResultSet rows(table);
  // One record and one string serve all rows, so each pass must set every field it uses or the
  // previous row's value would leak in.
  StockTickQuote tick;
  std::string symbol;
  for (INDEX r = 0; r < rows.rows(); ++r) {
    rows.setRow(r);
    std::string_view text = rows.getString(index.symbol);
    keepText(symbol, text);
    tick.timestamp = rows.getTime(index.timestamp);
    tick.sourceType = rows.getInt(index.sourceType);
    tick.orderType = rows.getInt(index.orderType);
    double price = rows.getDouble(index.price);
    tick.qty = rows.getLong(index.qty);
    tick.buyNo = rows.getLong(index.buyNo);
    tick.sellNo = rows.getLong(index.sellNo);
    // Only 1 means buy; any other value makes the tick a sell.
    tick.isBuy = rows.getInt(index.direction) == 1;
    tick.seqNum = rows.getLong(index.seqNum);
    // A row refused here ends the loop by exception, but the rows before it have already reached
    // their handlers and stay applied.
    admitTick(tick, price);
    routeTick(symbol, tick);
  }
}

ConstantPtr StockTickEngine::appendUserOrders(const ConstantPtr& data, bool returnIds) {
  // Held until the rows are inserted, since handlers have no lock of their own.
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  TablePtr table = toCheckedUserOrderTable(engineArgument, data);
  StockUserOrderReader reader(table, engineArgument, clockOffset);
  return insertUserOrderRows<StockUserOrderRecord>(reader, returnIds);
}

TablePtr StockTickEngine::getSnapshot(const ConstantPtr& symbols, bool allSymbols) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  if (!config().snapshotOutputRequired)
    throw RuntimeException("The snapshot output table must be set up before getSnapshotTable. ");
  SnapshotRows rows(config().depth);
  if (allSymbols) {
    for (auto& entry : handlers) entry.second->getSnapshotRow(rows);
  } else {
    // Rows follow the order of the request, and a symbol listed twice gives two rows. A symbol
    // without a handler is skipped, not created.
    for (INDEX i = 0; i < symbols->size(); ++i)
      if (HandlerPtr handler = findHandler(symbols->getString(i))) handler->getSnapshotRow(rows);
  }
  return Util::createTable(SimulatorManager::SNAPSHOT_OUTPUT_NAMES, rows.columns());
}

XSHEStockTickEngine::XSHEStockTickEngine(const std::string& name, const std::string& user,
                                         const TablePtr& schemaTable, const EngineArgument& argument,
                                         const SimulatorOptions& engineOptions)
    : StockTickEngine(name, user, schemaTable, argument, engineOptions) {}

XSHEStockTickEngine::HandlerPtr XSHEStockTickEngine::createHandler(const std::string& symbol) {
  // Stays 0 for symbols that do not start with "3", which need no previous close.
  long long prevClose = 0;
  if (!symbol.empty() && symbol[0] == '3') {
    // Routing a tick reaches this point with the engine mutex already held, so the same thread
    // must be able to take it again.
    std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
    ConstantPtr value;
    if (prevCloseDict) {
      auto* dict = static_cast<Dictionary*>(prevCloseDict.get());
      ConstantPtr key = Util::createString(symbol);
      if (dict->hasKey(key)) value = dict->getMember(key);
    }
    // A missing dictionary, a missing key and a null entry all end in the same refusal, so no
    // handler is made with an unknown reference price.
    if (!value || value->isNothing() || value->isNull())
      throw RuntimeException("Can't find the previous close price for " + symbol);
    prevClose = scalePrice(value->getDouble(), 1000.0);
  }
  return std::make_shared<XSHEStockTickHandler>(symbol, handlerContext(), prevClose);
}

XSHGStockTickEngine::XSHGStockTickEngine(const std::string& name, const std::string& user,
                                         const TablePtr& schemaTable, const EngineArgument& argument,
                                         const SimulatorOptions& engineOptions)
    : StockTickEngine(name, user, schemaTable, argument, engineOptions) {}

// Needs no previous close, so any symbol gets a handler on first sight.
XSHGStockTickEngine::HandlerPtr XSHGStockTickEngine::createHandler(const std::string& symbol) {
  return std::make_shared<XSHGStockTickHandler>(symbol, handlerContext());
}

}  // namespace vlm::MatchingEnginePlugin

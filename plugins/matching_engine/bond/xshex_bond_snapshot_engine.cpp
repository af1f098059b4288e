/*
 * Feeds tables of bond quotes and user orders to handlers kept per channel and symbol. Handlers
 * are created on first use, and each row is converted to scaled integer prices before it is
 * routed. The public operations that touch handlers hold the engine mutex throughout, and helpers
 * such as routeUserOrder and placedHandler rely on the caller holding it. Quote processing
 * remembers the last handler of a channel in a HandlerPlace, which is valid only while that
 * channel's entry in handlerSets_ is unchanged. Code that removes handlers must therefore renew
 * those entries.
 */
#include "plugins/matching_engine/bond/xshex_bond_snapshot_engine.h"

#include <climits>
#include <set>
#include <utility>
#include <vector>

#include "engine/plugin_bases/matching/price_scale.h"
#include "engine/plugin_bases/matching/simulator_manager.h"
#include "engine/runtime/blocking_region.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine_support/exceptions.h"
#include "plugins/matching_engine/core/checked_tables.h"
#include "plugins/matching_engine/core/result_set.h"
#include "plugins/matching_engine/core/short_text.h"

namespace vlm::MatchingEnginePlugin {

namespace xbond_engine_detail {

constexpr int kMaxBondLevels = 1024;

// The channel of a quote's symbolSource or an order's channel name, or -1.
int channelOf(std::string_view name) {
  // Names map to channels 1 to 3 only; channel 0 can be reached through the processQuote
  // overloads, which take a number. Callers must test for -1 before using the result as an array
  // index.
  if (name == "X_BOND") return 1;
  if (name == "ESP") return 2;
  if (name == "CFFEX_BOND") return 3;
  return -1;
}

long long scaled(double value) { return scalePrice(value, XBOND_PRICE_FACTOR); }

// The first `n` prices and quantities of a row (a side's levels or its trades): prices
// scaled as `scaled` does (a null giving 0, "price out of range" for the others that do
// not scale), null quantities giving 0.
void readPricesAndQtys(const double* prices, const long long* qtys, int n, std::vector<long long>& priceOut,
                       std::vector<long long>& qtyOut) {
  // The resize is skipped when the depth is unchanged, since scalePrices writes all n entries over
  // the old ones.
  if (priceOut.size() != static_cast<size_t>(n)) priceOut.resize(static_cast<size_t>(n));
  scalePrices(prices, n, XBOND_PRICE_FACTOR, priceOut.data());
  qtyOut.assign(qtys, qtys + n);
  for (long long& q : qtyOut) q = q == LONG_NULL ? 0 : q;
}

// The row ends of an array-vector column.
std::vector<INDEX> rowEnds(const ConstantPtr& column) {
  // The index vector holds running totals: rows of 2, 0 and 3 elements give 2, 2, 5. Two columns
  // with equal ends therefore agree in length row by row, not just in total.
  VectorPtr ends = static_cast<ArrayVector*>(column.get())->getIndexVector();
  std::vector<INDEX> out(static_cast<size_t>(ends->size()));
  for (INDEX start = 0; start < ends->size(); start += Util::BUF_SIZE) {
    int count = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, ends->size() - start));
    const INDEX* read = ends->getIndexConst(start, count, out.data() + start);
    // getIndexConst may return a pointer to the vector's own storage instead of filling the
    // buffer, and only then is a copy needed.
    if (read != out.data() + start) std::copy(read, read + count, out.begin() + start);
  }
  return out;
}

// The strings of one row of a party column (an array vector or a column of vectors).
void readParties(const ConstantPtr& column, INDEX row, std::vector<std::string>& out) {
  ConstantPtr cell = column->get(row);
  // The type is checked for an empty cell as well, so a non-string column is refused even when the
  // row has no levels.
  if (!cell || cell->getCategory() != LITERAL) throw RuntimeException("bidParty and askParty must be string type");
  out.clear();
  for (INDEX i = 0; i < cell->size(); ++i) out.push_back(cell->getString(i));
}

// The quote emptied for the next row (every field, whatever a handler handed back in it);
// its lists keep their storage. The levels' prices and quantities are left as they are:
// every row sizes and fills them (readPricesAndQtys), so a row as deep as the last one
// writes them over in place.
void clearKeepingStorage(XBondQuote& quote) {
  // Trade lists must be emptied here because a row without trades never fills them, and the lists
  // handed back by a handler still hold an older quote's trades.
  quote.tradePrices.clear();
  quote.tradeQtys.clear();
  for (auto* list : {&quote.askSettlTypes, &quote.bidSettlTypes, &quote.tradeSettlTypes}) list->clear();
  quote.askParties.clear();
  quote.bidParties.clear();
  quote.tradeYields.clear();
  for (auto* list : {&quote.askCleanPrices, &quote.askDirtyPrices, &quote.askYields, &quote.bidCleanPrices,
                     &quote.bidDirtyPrices, &quote.bidYields})
    list->clear();
  quote.time = quote.tradeCount = quote.reservedA = quote.reservedB = quote.reservedC = 0;
  quote.askReserved = quote.bidReserved = 0;
  quote.tradeCursor = 0;
  quote.accruedInterest = 0;
}

template <class Value>
void copyRow(const VLMArrayVectorIter<Value>& column, std::vector<Value>& out) {
  out.assign(column.values(), column.values() + column.count());
}

}  // namespace xbond_engine_detail

using namespace xbond_engine_detail;

XSHEXBondSnapshotEngine::XSHEXBondSnapshotEngine(const std::string& name, const std::string& user,
                                                 const TablePtr& schemaTable, const EngineArgument& argument,
                                                 const SimulatorOptions& engineOptions, const XBondOrderFlags& flags)
    : MatchingEngineImp(name, "MATCHING_ENGINE_SNAP", user, schemaTable, argument, engineOptions) {
  bondFlags = flags;
  renewHandlerSets();
}

// Gives each channel a new set mark, which makes HandlerPlace entries taken under the old mark
// miss and look their handler up again.
void XSHEXBondSnapshotEngine::renewHandlerSets() {
  for (auto& set : handlerSets_) set = newHandlerSet();
}

// Returns the handler of a symbol, creating it on first use. The map shares ownership, so the raw
// pointer kept by placedHandler outlives the returned shared pointer.
XSHEXBondSnapshotEngine::HandlerPtr XSHEXBondSnapshotEngine::getOrCreateHandler(int channel,
                                                                                const std::string& symbol) {
  auto& map = channels[static_cast<size_t>(channel)];
  auto it = map.find(symbol);
  if (it == map.end()) it = map.emplace(symbol, std::make_shared<XSHEXBondSnapshotHandler>(symbol, handlerContext())).first;
  return it->second;
}

void XSHEXBondSnapshotEngine::processQuote(const std::string& symbol, const XBondQuote& quote, int channel) {
  if (channel < 0 || channel >= kChannels) throw RuntimeException("channel index must be 0 to 3");
  // The lock covers both the lookup and the matching, so no other locked operation can remove the
  // handler or change its books in between.
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  getOrCreateHandler(channel, symbol)->onSnapshot(quote);
}

// Skips the map lookup, and the string it needs as a key, when a channel's next quote is for the
// same symbol as its last one.
XSHEXBondSnapshotHandler* XSHEXBondSnapshotEngine::placedHandler(int channel, std::string_view symbol,
                                                                  HandlerPlace& place) {
  const unsigned long long set = handlerSets_[static_cast<size_t>(channel)];
  // Handlers of one set stay in place (the channel's map owns them through shared pointers).
  auto* handler = static_cast<XSHEXBondSnapshotHandler*>(const_cast<void*>(place.handler));
  // The set mark must be compared first. On a mismatch the remembered pointer may be null or
  // belong to a destroyed handler, and the short circuit keeps getSymbol from being called on it.
  if (place.handlerSet != set || !sameText(handler->getSymbol(), symbol)) {
    handler = getOrCreateHandler(channel, std::string(symbol)).get();
    place.handler = handler;
    place.handlerSet = set;
  }
  return handler;
}

void XSHEXBondSnapshotEngine::processQuote(const std::string& symbol, const XBondQuote& quote, int channel,
                                           HandlerPlace& place) {
  if (channel < 0 || channel >= kChannels) throw RuntimeException("channel index must be 0 to 3");
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  placedHandler(channel, symbol, place)->onSnapshot(quote);
}

// Takes no lock itself; appendUserOrders already holds the engine mutex. Results are flushed after
// each order, so a two-sided order is flushed once per leg.
void XSHEXBondSnapshotEngine::routeUserOrder(XBondUserOrderRecord& order, const std::string& symbol, int channel) {
  getOrCreateHandler(channel, symbol)->insertAndFlush(order);
}

void XSHEXBondSnapshotEngine::finalize() {
  SimulatorManager::getInstance().unregisterEngine(this);
  // Declared before the lock so that it is destroyed after it: the handlers swapped in here are
  // released once the mutex is free again.
  std::array<std::unordered_map<std::string, HandlerPtr>, kChannels> released;
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  released.swap(channels);
  renewHandlerSets();
  MatchEngine::finalize();
}

// Handlers are cleared but stay in their maps, so remembered places remain valid and the handler
// sets need no renewal.
void XSHEXBondSnapshotEngine::reset(bool cancelOrders) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  options.nextSeqNum = 1;
  for (auto& map : channels)
    for (auto& entry : map) entry.second->resetState(cancelOrders);
  nextOrderId = 1;
}

ConstantPtr XSHEXBondSnapshotEngine::getAllSymbol() {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  // The set merges a symbol present on several channels into one name and returns the names
  // sorted. A symbol is listed as soon as it has a handler, even if only a price limit was set for
  // it.
  std::set<std::string> symbols;
  for (const auto& map : channels)
    for (const auto& entry : map) symbols.insert(entry.first);
  std::vector<std::string> names(symbols.begin(), symbols.end());
  VectorPtr out = Util::createVector(DT_STRING, 0, static_cast<INDEX>(names.size()));
  if (!names.empty()) out->appendString(names.data(), static_cast<int>(names.size()));
  return out;
}

// Unlike reset, this drops the symbol's handlers on all channels without calling resetState on
// them, so the next quote or order starts with a new handler. Since pointers to the old ones
// become stale, the sets must be renewed under the same lock.
void XSHEXBondSnapshotEngine::resetSymbol(const std::string& symbol) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  for (auto& map : channels) map.erase(symbol);
  renewHandlerSets();
}

TablePtr XSHEXBondSnapshotEngine::getOpenOrders(const std::string& symbol) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  // This empty table is also the answer for a symbol without a handler, so callers get the same
  // columns either way.
  TablePtr result = Util::createTable(openOrderNames, openOrderTypes, 0, 1);
  if (!symbol.empty()) {
    for (auto& map : channels) {
      auto it = map.find(symbol);
      if (it != map.end()) result = it->second->getOpenOrders();
    }
    return result;
  }
  for (auto& map : channels)
    for (auto& entry : map) appendOpenOrders(result, entry.second->getOpenOrders());
  return result;
}

// Converts both limits to scaled integers and checks their order. Equal limits are accepted.
std::pair<long long, long long> XSHEXBondSnapshotEngine::convertedLimits(double up, double down) const {
  long long u = scaled(up);
  long long d = scaled(down);
  // An upper limit that scales to 0 means no upper bound. This has to come before the comparison,
  // or an upper limit of 0 with a lower limit of 95 would be refused as reversed.
  if (u == 0) return {XBondHandler::kNoUpperLimit, d};
  if (u < d) throw RuntimeException("upLimitPrice must be not less than downLimitPrice");
  return {u, d};
}

void XSHEXBondSnapshotEngine::checkSymbolLimitPrice(double upLimitPrice, double downLimitPrice) const {
  // Only the exception matters here; the converted pair is dropped and no handler is touched.
  convertedLimits(upLimitPrice, downLimitPrice);
}

void XSHEXBondSnapshotEngine::setSymbolLimitPrice(const std::string& symbol, double upLimitPrice,
                                                  double downLimitPrice) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  // Converting first means that a reversed pair throws before any handler is created or changed.
  // The limits then go to every channel, creating the handlers that do not exist yet.
  auto [up, down] = convertedLimits(upLimitPrice, downLimitPrice);
  for (int channel = 0; channel < kChannels; ++channel) getOrCreateHandler(channel, symbol)->setLimitPrices(up, down);
}

// Checks the table, then turns each row into a quote and passes it to its handler, all under one
// lock. The trade columns are compared before the loop, but level counts, parties and symbolSource
// are checked row by row, so a failure there leaves the earlier rows applied.
void XSHEXBondSnapshotEngine::appendQuotes(const ConstantPtr& data) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  const Config& config = engineArgument.config;
  const bool withYield = config.bondYieldColumn;
  const bool withParties = engineArgument.exchange == "CFFEX";
  TablePtr table = toCheckedXBondQuoteTable(engineArgument, data, withYield);
  const auto& index = std::get<XBondQuoteTableIndex>(engineArgument.quoteIndex);
  INDEX rows = table->getColumn(index.timestamp)->size();
  if (rows == 0) return;

  // The trade columns of every row agree in length before any row is applied.
  std::vector<INDEX> tradeEnds = rowEnds(table->getColumn(index.tradePrice));
  // Comparing row ends catches a shift between rows: ends 2, 5 against 3, 5 have the same total
  // but differ in the first row.
  if (rowEnds(table->getColumn(index.tradeQty)) != tradeEnds)
    throw RuntimeException("the number of tradePrice and tradeQty must be equal. ");
  if (rowEnds(table->getColumn(index.settlType)) != tradeEnds)
    throw RuntimeException("the number of tradePrice and tradeSettlType must be equal. ");
  if (withYield && rowEnds(table->getColumn(index.yield)) != tradeEnds)
    throw RuntimeException("the number of tradePrice and tradeYield must be equal. ");

  ResultSet scalars(table);
  VLMArrayVectorIter<double> bidPrices("bidPrice", INT_MAX), askPrices("offerPrice", INT_MAX),
      tradePrices("tradePrice", INT_MAX), yields("yield", INT_MAX);
  VLMArrayVectorIter<long long> bidQtys("bidQty", INT_MAX), askQtys("offerQty", INT_MAX), tradeQtys("tradeQty", INT_MAX);
  VLMArrayVectorIter<int> bidSettl("bidSettlType", INT_MAX), askSettl("offerSettlType", INT_MAX),
      tradeSettl("settlType", INT_MAX);
  bidPrices.bind(table->getColumn(index.bidPrice));
  bidQtys.bind(table->getColumn(index.bidSize));
  bidSettl.bind(table->getColumn(index.bidSettlType));
  askPrices.bind(table->getColumn(index.askPrice));
  askQtys.bind(table->getColumn(index.askSize));
  askSettl.bind(table->getColumn(index.askSettlType));
  tradePrices.bind(table->getColumn(index.tradePrice));
  tradeQtys.bind(table->getColumn(index.tradeQty));
  tradeSettl.bind(table->getColumn(index.settlType));
  if (withYield) yields.bind(table->getColumn(index.yield));
  // Party columns are read only for the CFFEX exchange; otherwise these stay empty and the quote's
  // party lists remain cleared.
  ConstantPtr bidParties = withParties ? table->getColumn(index.bidParty) : ConstantPtr();
  ConstantPtr askParties = withParties ? table->getColumn(index.askParty) : ConstantPtr();

  XBondQuote quote;  // each row's quote, its lists traded with the handlers' previous quotes
  std::array<HandlerPlace, kChannels> places;  // the handler of the last symbol of each channel
  for (INDEX r = 0; r < rows; ++r) {
    scalars.setRow(r);
    // Every bound iterator must advance exactly once per row, even for columns the row ends up not
    // using, or the later rows would read each other's values.
    for (auto* column : {&bidPrices, &askPrices, &tradePrices}) column->next();
    for (auto* column : {&bidQtys, &askQtys, &tradeQtys}) column->next();
    for (auto* column : {&bidSettl, &askSettl, &tradeSettl}) column->next();
    if (withYield) yields.next();
    // Needed on every pass, because the last handler returned its previous quote in this object
    // through the move below.
    clearKeepingStorage(quote);
    quote.time = scalars.getTime(index.timestamp);
    std::string_view symbol = scalars.getString(index.symbol);
    int bids = bidPrices.count();
    int asks = askPrices.count();
    if (withParties) {
      readParties(bidParties, r, quote.bidParties);
      readParties(askParties, r, quote.askParties);
      if (static_cast<int>(quote.bidParties.size()) != bids)
        throw RuntimeException("the number of bidPrice and bidParty must be equal. ");
      if (static_cast<int>(quote.askParties.size()) != asks)
        throw RuntimeException("the number of offerPrice and askParty must be equal. ");
    }
    // The quantity and settlement columns are read by the price count below, so a shorter one must
    // be refused before the copy.
    if (bidQtys.count() != bids) throw RuntimeException("the number of bidPrice and bidQty must be equal. ");
    if (askQtys.count() != asks) throw RuntimeException("the number of offerPrice and offerQty must be equal. ");
    if (bidSettl.count() != bids) throw RuntimeException("the number of bidPrice and bidSettlType must be equal. ");
    if (askSettl.count() != asks) throw RuntimeException("the number of offerPrice and offerSettlType must be equal. ");
    // A side with exactly 1024 levels passes; 1025 is refused.
    if (bids > kMaxBondLevels || asks > kMaxBondLevels)
      throw RuntimeException("the number of bidPrice, offerPrice, bidQty, offerQty must be less than 1024");
    readPricesAndQtys(bidPrices.values(), bidQtys.values(), bids, quote.bidPrices, quote.bidQtys);
    copyRow(bidSettl, quote.bidSettlTypes);
    readPricesAndQtys(askPrices.values(), askQtys.values(), asks, quote.askPrices, quote.askQtys);
    copyRow(askSettl, quote.askSettlTypes);
    int channel = channelOf(scalars.getString(index.symbolSource));
    if (channel < 0) throw RuntimeException("symbolSource must be X_BOND, ESP or CFFEX_BOND");
    int trades = tradePrices.count();
    // A null first trade price marks a row without trades, and the quote then keeps the empty
    // lists and the zero tradeCount set by clearKeepingStorage. A null later in the list is read
    // as price 0.
    if (trades > 0 && tradePrices.values()[0] != DOUBLE_NULL) {
      readPricesAndQtys(tradePrices.values(), tradeQtys.values(), trades, quote.tradePrices, quote.tradeQtys);
      copyRow(tradeSettl, quote.tradeSettlTypes);
      if (withYield) copyRow(yields, quote.tradeYields);
      quote.tradeCount = trades;
    }
    // The handler swaps its previous quote into this object, so list storage circulates between
    // rows instead of being allocated for each one.
    placedHandler(channel, symbol, places[static_cast<size_t>(channel)])->onSnapshot(std::move(quote));
  }
}

// Routes the rows in table order and collects one id per row. Starting at id 1, a limit order, a
// cancel of order 1 and a two-sided order return 1, 1, 2: the cancel repeats its target's id and
// uses up no new one, and the two legs share theirs.
ConstantPtr XSHEXBondSnapshotEngine::appendUserOrders(const ConstantPtr& data, bool returnIds) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  const Config& config = engineArgument.config;
  TablePtr table = toCheckedXBondUserOrderTable(engineArgument, data);
  const auto& index = std::get<XBondUserOrderTableIndex>(engineArgument.userOrderIndex);
  ResultSet rows(table);
  std::vector<long long> ids;
  ids.reserve(static_cast<size_t>(rows.rows()));
  std::string symbol;
  // The orders of one table are received together.
  long long receiveTime = Util::getNanoEpochTime() + clockOffset;
  for (INDEX r = 0; r < rows.rows(); ++r) {
    rows.setRow(r);
    // Every row starts from a cleared record (a cancel request carries no user order id).
    XBondUserOrderRecord order;
    symbol.assign(rows.getString(index.symbol));
    order.orderType = rows.getInt(index.orderType);
    order.orderTime = rows.getTime(index.timestamp);
    int direction = rows.getInt(index.direction);
    order.isBuy = direction == 1;
    order.receiveTime = receiveTime;
    // The orderId column has two meanings: for a cancel it names the order to cancel, while for a
    // new order it is the user's own number, read only when extraLongColumn is set.
    if (order.orderType == 6) {
      order.orderId = rows.getLong(index.orderId);
      order.userOrderId = LONG_NULL;
    } else {
      order.orderId = nextOrderId++;
      if (config.extraLongColumn) order.userOrderId = rows.getLong(index.orderId);
    }
    int channel = channelOf(rows.getString(index.channel));
    if (channel < 0) throw RuntimeException("channel must be X_BOND, ESP, CFFEX_BOND");
    order.settlType = rows.getInt(index.settlType);
    ids.push_back(order.orderId);
    // Builds one side of the row from the common fields, taking price and quantity from the bid or
    // the ask columns. The copy keeps the orderId, by which isOrderComplete later recognises the
    // other leg.
    auto leg = [&](bool bid) {
      XBondUserOrderRecord l = order;
      l.isBuy = bid;
      l.workingPrice = l.limitPrice = scaled(rows.getDouble(bid ? index.bidPrice : index.askPrice));
      l.qty = l.remainingQty = rows.getLong(bid ? index.bidQty : index.askQty);
      return l;
    };
    bool twoSided = false;
    if (direction == 3) {
      if (order.orderType == 6) {
        // A cancel is routed once even with direction 3 and carries no price or quantity, so no
        // legs are built for it.
        routeUserOrder(order, symbol, channel);
        continue;
      }
      if (order.orderType != 1) throw RuntimeException("order type must be 1 when direction is 3");
      twoSided = true;
    } else if (order.orderType == 6) {
      routeUserOrder(order, symbol, channel);
      continue;
    } else {
      // Type 2 is two-sided whichever of the other directions the row gives; direction 3 requires
      // type 1. Both forms become the same pair of legs below.
      twoSided = order.orderType == 2;
    }
    if (twoSided) {
      XBondUserOrderRecord bid = leg(true);
      XBondUserOrderRecord ask = leg(false);
      // The handler knows no type 2, so both legs are matched as type 1 and only the twoSided flag
      // still tells them from single orders.
      bid.orderType = ask.orderType = 1;
      bid.twoSided = ask.twoSided = true;
      // While the bid is handled, the ask is in neither the book nor the pending list, so a search
      // by orderId cannot find it. The flag records that it is still to come, and the handler
      // clears it when the bid is booked or parked.
      bid.awaitingPairedLeg = true;
      routeUserOrder(bid, symbol, channel);
      routeUserOrder(ask, symbol, channel);
    } else {
      // Direction 1 uses the bid columns; any other value reaching this branch is treated as a
      // sell and uses the ask columns.
      XBondUserOrderRecord single = leg(direction == 1);
      routeUserOrder(single, symbol, channel);
    }
  }
  if (!returnIds) return void_;
  VectorPtr out = Util::createVector(DT_LONG, 0, static_cast<INDEX>(ids.size()));
  if (!ids.empty()) out->appendLong(ids.data(), static_cast<int>(ids.size()));
  return out;
}

}  // namespace vlm::MatchingEnginePlugin

/*
 * Carries one symbol's bond orders from arrival through waiting, matching and resting to their
 * result rows. insertUserOrder matches an order at once against currentQuote or parks it in
 * pendingOrders; cancels can wait in pendingCancels. A new quote first activates what has fallen
 * due, still against the old quote, then becomes current, applies its trades and finally crosses
 * both books with its levels. Rows gather in pendingResults until appendMatchResults is called.
 * These steps share the clock quoteTime and the flag active, so their order affects both the
 * matching and the reported values.
 */
#include "plugins/matching_engine/bond/xbond_snapshot_handler.h"

#include <algorithm>
#include <utility>

#include "engine_support/exceptions.h"
#include "plugins/matching_engine/core/open_orders.h"

namespace vlm::MatchingEnginePlugin {

namespace xbond_snapshot_detail {

// Type 2 is absent because the engine splits it into two legs of type 1 before routing, and type 6
// because a cancel leaves insertUserOrder before this test.
bool validMatchType(int orderType) {
  return orderType == 1 || orderType == 3 || orderType == 4 || orderType == 7 || orderType == 8;
}

}  // namespace xbond_snapshot_detail

using namespace xbond_snapshot_detail;

XBondSnapshotHandler::XBondSnapshotHandler(const std::string& symbolName, const HandlerContext& context)
    : XBondHandler(symbolName, context) {
  currentQuote.tradePrices.reserve(500);
  currentQuote.tradeQtys.reserve(500);
  currentQuote.tradeSettlTypes.reserve(500);
}

void XBondSnapshotHandler::reportOrderStatus(const XBondUserOrderRecord& order, long long time, double price,
                                             long long qty, int status, long long queueAhead,
                                             const std::string& message, const std::string& party, bool withStats) {
  logOrderRefusal(status, message);
  XBondOrderDetail& d = pendingResults.emplace_back();
  d.orderId = order.orderId;
  d.symbol = symbol;
  d.direction = order.isBuy ? 1 : 2;
  d.sendingTime = order.orderTime;
  bool reportsLimit = status == STATUS_REJECTED || status == STATUS_PARTLY_FILLED || status == STATUS_FILLED ||
                      status == STATUS_CANCELLED || status == STATUS_ACCEPTED;
  d.limitPrice = reportsLimit ? static_cast<double>(order.limitPrice) / XBOND_PRICE_FACTOR : 0.0;
  d.orderQty = order.qty;
  // A row is never dated before the order took effect: time 100 with an arrival of 105 gives 105.
  d.tradeTime = std::max(time, order.arrivalTime);
  d.tradePrice = price;
  d.tradeQty = qty;
  d.status = status;
  d.receiveTime = order.receiveTime;
  d.extraLong = order.userOrderId;
  d.rejectInfo = message;
  d.quoteParty = isCffex ? party : std::string();
  d.yield = DOUBLE_NULL;
  d.openVolumeWithBetterPrice = d.openVolumeWithWorsePrice = d.openVolumeAtOrderPrice =
      d.priorOpenVolumeAtOrderPrice = LONG_NULL;
  d.depthWithBetterPrice = LONG_NULL;
  bool fill = status == STATUS_PARTLY_FILLED || status == STATUS_FILLED;
  // The queue figures stay null unless the columns are configured, the caller asks for them and
  // the status is a fill, a cancel or an acceptance. They come from statsQuote, which is refreshed
  // only under the same setting.
  if (config->queuePositionColumns != 0 && withStats && (fill || status == STATUS_CANCELLED || status == STATUS_ACCEPTED)) {
    QueuePosition q = computeQueuePosition(order.isBuy, order.workingPrice, order.settlType);
    d.openVolumeWithBetterPrice = q.openVolumeWithBetterPrice;
    d.openVolumeWithWorsePrice = q.openVolumeWithWorsePrice;
    d.openVolumeAtOrderPrice = q.openVolumeAtOrderPrice;
    d.depthWithBetterPrice = q.depthWithBetterPrice;
    d.priorOpenVolumeAtOrderPrice = queueAhead < 0 ? 0 : queueAhead;
  }
  // Acceptances give 0. Fills give 2 while orders are being inserted or activated and 1 when a
  // quote reaches resting orders; the remaining statuses give 3.
  d.extraInt = status == STATUS_ACCEPTED ? 0 : fill ? (active ? 2 : 1) : 3;
  d.seqNum = options->takeSeqNum();
  d.insertTime = order.insertTime;
  d.startMatchTime = fill ? startMatchNanos : LONG_NULL;
  d.endMatchTime = fill ? endMatchNanos : LONG_NULL;
  if (config->compositeOutputEnabled) orderDetails.appendComposite(d);
  // Restarts the stopwatch, so several fills of one pass each get their own start time instead of
  // sharing the first one.
  startMatchNanos = matchStamp();
}

void XBondSnapshotHandler::confirm(XBondUserOrderRecord& order, long long time, long long queueAhead, bool withStats) {
  reportOrderStatus(order, time, 0.0, 0, STATUS_ACCEPTED, queueAhead, "", "", withStats);
}

QueuePosition XBondSnapshotHandler::computeQueuePosition(bool isBuy, long long price, int settlType) const {
  const std::vector<long long>& prices = isBuy ? statsQuote.bidPrices : statsQuote.askPrices;
  const std::vector<long long>& qtys = isBuy ? statsQuote.bidQtys : statsQuote.askQtys;
  const std::vector<int>& settl = isBuy ? statsQuote.bidSettlTypes : statsQuote.askSettlTypes;
  // The three lists describe the same levels by position, so the walk stops at the shortest of
  // them.
  int levels = static_cast<int>(std::min({prices.size(), qtys.size(), settl.size()}));
  return queuePositionOf(prices.data(), qtys.data(), levels, price, isBuy,
                         [&](int i) { return settl[static_cast<size_t>(i)] == settlType; });
}

// The two legs of a two-sided order share one orderId. Finding that id on the opposite side,
// resting or pending, therefore means the other leg is still open.
bool XBondSnapshotHandler::isOrderComplete(const XBondUserOrderRecord& order) const {
  const Book& other = order.isBuy ? sellBook : buyBook;
  for (const auto& entry : other)
    if (entry.second.orderId == order.orderId) return false;
  for (const XBondUserOrderRecord& pending : pendingOrders)
    if (pending.orderId == order.orderId && pending.isBuy != order.isBuy) return false;
  return true;
}

long long XBondSnapshotHandler::ownSideQuantity(const XBondQuote& quote, const XBondUserOrderRecord& order) const {
  const std::vector<long long>& prices = order.isBuy ? quote.bidPrices : quote.askPrices;
  const std::vector<long long>& qtys = order.isBuy ? quote.bidQtys : quote.askQtys;
  const std::vector<int>& settl = order.isBuy ? quote.bidSettlTypes : quote.askSettlTypes;
  for (size_t i = 0; i < prices.size() && i < qtys.size() && i < settl.size(); ++i)
    if (prices[i] == order.workingPrice && settl[i] == order.settlType) return qtys[i];
  return 0;
}

// Books what the first matching left over. The quantity quoted on the order's own side at its
// price and settlement type becomes its queue: with 300 quoted there, the order starts behind 300;
// with no such level it starts behind 0.
void XBondSnapshotHandler::enterBook(XBondUserOrderRecord& order) {
  order.awaitingPairedLeg = false;
  rest(XBondRestingOrder(order, order.remainingQty, ownSideQuantity(currentQuote, order)));
}

// Without a latency setting only an order that precedes the first quote can wait. With a positive
// latency a tie waits too: order time 100 and latency 5 give arrival 105, which waits at quoteTime
// 105. With latency set to 0, an arrival equal to quoteTime does not wait.
bool XBondSnapshotHandler::wouldWait(const XBondUserOrderRecord& order) const {
  if (!latencySet && quoteTime != 0) return false;
  if (!latencySet || config->latency == 0) return quoteTime < order.arrivalTime;
  return quoteTime <= order.arrivalTime;
}

// Handles a new order or cancel in a fixed sequence: refusals, then cancels, then waiting, then
// immediate matching. Rows are only queued here; insertAndFlush writes them out afterwards. The
// record is changed in place.
void XBondSnapshotHandler::insertUserOrder(XBondUserOrderRecord& order) {
  startMatchNanos = matchStamp();
  stampArrival(order);
  order.arrivalTime = order.orderTime + (latencySet ? config->latency : 0);
  active = true;
  const bool confirmation = config->ackFlag;
  if (symbol.empty()) {
    if (order.orderType != 6 && confirmation) confirm(order, quoteTime, 0, false);
    refuse(order, quoteTime, "The symbol for the user order must not be empty.");
    return;
  }
  bool marketLike = order.orderType == 3 || order.orderType == 4 || order.orderType == 7 || order.orderType == 8;
  // With a positive latency a market order may arrive before the first quote and wait for it, so
  // the refusal covers only the settings without an effective delay.
  if (marketLike && quoteTime == 0 && (!latencySet || config->latency == 0)) {
    if (confirmation) confirm(order, order.arrivalTime, 0, false);
    refuse(order, order.arrivalTime, "No quotes are available for this market order. ");
    return;
  }
  if (order.orderType == 6) {
    // A cancel is queued only when latency is set, immediateCancel is off and the clock is still
    // behind its arrival. Otherwise it runs now, dated no earlier than its arrival or the last
    // quote.
    if (!bondFlags.immediateCancel && latencySet && (quoteTime == 0 || quoteTime < order.arrivalTime))
      pendingCancels.push_back(order);
    else
      cancelUserOrder(order, std::max(order.arrivalTime, quoteTime));
    return;
  }
  bool wait = wouldWait(order);
  // An order that waits is matched by type only when it takes effect: a type that cannot
  // be matched is refused now, so that it never blocks the pending list.
  if (wait && !validMatchType(order.orderType))
    throw RuntimeException("appendMsg:: UserOrder wrong order Type " + std::to_string(order.orderType));
  // The acceptance has to be reported before the order is parked or matched, so that it precedes
  // any fill row.
  if (bondFlags.immediateOrderConfirmation && confirmation) {
    if (isMarket(order.orderType)) order.workingPrice = 0;
    confirm(order, std::max(quoteTime, order.arrivalTime), 0, false);
  }
  if (wait) {
    order.awaitingPairedLeg = false;
    pendingOrders.push_back(order);
    return;
  }
  checkUserOrder(currentQuote, order, quoteTime);
  if (order.remainingQty > 0) enterBook(order);
}

// Replays waiting orders and cancels in arrival order up to time, matching against whatever
// currentQuote holds. With latency set, an order arriving exactly at time stays pending, whereas a
// cancel arriving at that moment runs in the last loop.
void XBondSnapshotHandler::advanceTime(long long time) {
  while (!pendingOrders.empty()) {
    long long arrival = pendingOrders.front().arrivalTime;
    if (arrival < time) {
      bool applied = false;
      // Cancels that arrived before this order go first, since one of them may target it. With a
      // cancel at 101 and an order at 103, the cancel runs first.
      while (!pendingCancels.empty() && pendingCancels.front().arrivalTime < arrival) {
        XBondUserOrderRecord request = pendingCancels.front();
        pendingCancels.pop_front();
        cancelUserOrder(request, time);
        applied = true;
      }
      if (applied) continue;  // a cancel may have taken the first pending order: look again
    } else if (latencySet) {
      break;
    }
    // The record is copied because pop_front destroys the element, and matching still needs it.
    XBondUserOrderRecord order = pendingOrders.front();
    pendingOrders.pop_front();
    checkUserOrder(currentQuote, order, time);
    if (order.remainingQty > 0) enterBook(order);
  }
  while (!pendingCancels.empty() && pendingCancels.front().arrivalTime <= time) {
    XBondUserOrderRecord request = pendingCancels.front();
    pendingCancels.pop_front();
    cancelUserOrder(request, time);
  }
}

void XBondSnapshotHandler::onSnapshot(const XBondQuote& quote) {
  const bool first = beginSnapshot(quote);
  currentQuote = quote;
  applySnapshot(first);
}

// beginSnapshot has to run before the swap: it matches due orders against the old currentQuote and
// reads the new figures from quote.
void XBondSnapshotHandler::onSnapshot(XBondQuote&& quote) {
  const bool first = beginSnapshot(quote);
  currentQuote.swap(quote);
  applySnapshot(first);
}

bool XBondSnapshotHandler::beginSnapshot(const XBondQuote& quote) {
  beginQuote();
  if (config->queuePositionColumns != 0) statsQuote = quote;
  startMatchNanos = matchStamp();
  active = true;
  bool first = quoteTime == 0;
  // Orders that fell due between two quotes meet the older one, which is what was on display when
  // they arrived. On the first quote there is nothing to match against, so applySnapshot activates
  // them later.
  if (!first) advanceTime(quote.time);
  appendMatchResults();
  return first;
}

void XBondSnapshotHandler::applySnapshot(bool first) {
  currentQuote.tradeCursor = 0;
  // From here fills belong to resting orders, which reportOrderStatus tells apart through this
  // flag.
  active = false;
  quoteTime = currentQuote.time;
  // Every settlement type's trades are applied once per quote, in every matching mode.
  matchTradesBySettlType(currentQuote, quoteTime);
  matchBookAgainstQuote(buyBook, quoteTime);
  matchBookAgainstQuote(sellBook, quoteTime);
  // Orders that waited for the first quote are activated after its trades and book crossing, so
  // they take no part in trades that came with that quote.
  if (first) {
    active = true;
    advanceTime(quoteTime);
  }
  appendMatchResults();
}

// Cancellation rows are built from the books and the pending list, so they must be reported and
// flushed before clearOrdersAndClock.
void XBondSnapshotHandler::resetState(bool cancelOrders) {
  if (cancelOrders) {
    for (XBondUserOrderRecord& order : pendingOrders)
      reportOrderStatus(order, quoteTime, 0.0, order.remainingQty, STATUS_CANCELLED, LONG_NULL, "", "", true);
    for (Book* book : {&buyBook, &sellBook})
      for (auto& entry : *book)
        reportOrderStatus(entry.second, quoteTime, 0.0, entry.second.restingQty, STATUS_CANCELLED, LONG_NULL, "", "",
                          true);
  }
  appendMatchResults();
  clearOrdersAndClock();
  currentQuote.time = 0;
  active = false;
}

TablePtr XBondSnapshotHandler::getOpenOrders() {
  bool withQueue = config->queuePositionColumns != 0;
  OpenOrderTable table(symbol, withQueue, static_cast<INDEX>(buyBook.size() + sellBook.size() + pendingOrders.size()));
  for (const Book* book : {&buyBook, &sellBook}) {
    for (const auto& entry : *book) {
      const XBondRestingOrder& o = entry.second;
      table.add(o.orderId, o.orderTime, static_cast<double>(o.limitPrice) / XBOND_PRICE_FACTOR, o.qty, o.restingQty,
                o.isBuy ? 1 : 2, true);
      if (withQueue)
        table.setPosition(computeQueuePosition(o.isBuy, o.workingPrice, o.settlType), std::max(0LL, o.queueAhead),
                          quoteTime);
    }
  }
  // Pending orders have no place in a queue yet, so they get only an update time and are flagged
  // false where resting orders are flagged true.
  for (const XBondUserOrderRecord& o : pendingOrders) {
    table.add(o.orderId, o.orderTime, static_cast<double>(o.limitPrice) / XBOND_PRICE_FACTOR, o.qty, o.remainingQty,
              o.isBuy ? 1 : 2, false);
    table.setUpdateTime(quoteTime);
  }
  return table.table();
}

}  // namespace vlm::MatchingEnginePlugin

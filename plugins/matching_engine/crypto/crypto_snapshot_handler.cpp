/*
 * Simulates the trading of one symbol's user orders against successive depth snapshots. A new
 * order is checked and walked through the opposite side of currentSnapshot at once, or waits in
 * pendingOrders until a snapshot releases it; what stays open rests in the buy or sell book. Each
 * snapshot after the first releases the due waiting orders against the old depth, then replaces
 * that depth and gives the resting orders their pass. Fills reduce the quantities held in
 * currentSnapshot, so later orders find what is left, while queueSnapshot keeps an unreduced copy
 * for the queue columns.
 */
#include "plugins/matching_engine/crypto/crypto_snapshot_handler.h"

#include <algorithm>

#include "engine_support/exceptions.h"
#include "plugins/matching_engine/core/directed_order_rules.h"
#include "plugins/matching_engine/core/open_orders.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::MatchingEnginePlugin {

namespace crypto_snapshot_detail {

const char* const kNoQuotes = "There are no available quotes earlier than the user order time when dataType is 0 or 1.";

// Orders a and b, caps b at c, then takes the larger of the two. For a buy at 12 against a level
// of 10 with a last price of 11 the result is 11; with a last price of 0 it is the level price,
// 10.
int128 medianPrice(int128 a, int128 b, int128 c) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  return a > b ? a : b;
}

// clear() keeps each vector's capacity, so the record can be refilled without allocating. The
// scalars are reset as well, or the caller's next row could inherit values from an older snapshot.
void emptyKeepingStorage(CryptoSnapshotQuote& snapshot) {
  for (std::vector<int128>* list : {&snapshot.offerPrice, &snapshot.offerQty, &snapshot.bidPrice, &snapshot.bidQty,
                                    &snapshot.reservedListA, &snapshot.reservedListB})
    list->clear();
  snapshot.timestamp = 0;
  snapshot.totalBidQty = snapshot.totalOfferQty = snapshot.lastPrice = snapshot.lowPrice = snapshot.highPrice = 0;
  snapshot.upLimitPrice = snapshot.downLimitPrice = 0;
  snapshot.reserved = 0;
}

// A price that carries information: neither 0 nor null.
bool known(const int128& price) { return price > 0; }

}  // namespace crypto_snapshot_detail

using namespace crypto_snapshot_detail;

CryptoSnapshotHandler::CryptoSnapshotHandler(const std::string& symbolName, const HandlerContext& context)
    : CryptoHandler(symbolName, context) {}

void CryptoSnapshotHandler::reportOrderStatus(const UserOrderRecord& order, long long time, const int128& tradePrice,
                                              const int128& tradeQty, int status, const int128& priorQueue,
                                              const std::string& message) {
  // An order can be handled at a quote time before its arrival, for example when it is refused on
  // entry; the later of the two times is reported.
  CryptoOrderDetail& d =
      addBaseDetail(order, std::max(time, order.arrivalTime), tradePrice, tradeQty, status, message);
  d.seqNum = options->takeSeqNum();
  if (config->queuePositionColumns != 0) {
    CryptoQueuePosition q = computeQueuePosition(order.isBuy, order.workingPrice);
    d.openVolumeWithBetterPrice = q.openVolumeWithBetterPrice;
    d.openVolumeWithWorsePrice = q.openVolumeWithWorsePrice;
    d.openVolumeAtOrderPrice = q.openVolumeAtOrderPrice;
    d.depthWithBetterPrice = q.depthWithBetterPrice;
    // The queue ahead is reported in match mode 2 and is null in the other modes.
    d.priorOpenVolumeAtOrderPrice = config->matchMode == 2 ? priorQueue : DECIMAL128_NULL;
  }
  bool fill = status == STATUS_PARTLY_FILLED || status == STATUS_FILLED;
  // 0 marks an acceptance, 2 a fill while orders are being activated, 1 a fill of a resting order
  // during a snapshot's pass, and 3 any other status.
  d.extraInt = status == STATUS_ACCEPTED ? 0 : fill ? (orderEntry ? 2 : 1) : 3;
  if (fill) {
    d.startMatchTime = startMatchNanos;
    d.endMatchTime = endMatchNanos;
  }
  // Must come after the fields above are set, since the composite row is built from d.
  if (config->compositeOutputEnabled) orderDetails.appendComposite(d);
  // Restarts the timing, so that the next fill of the same order is measured from this report and
  // not from the start of the walk.
  startMatchNanos = matchStamp();
}

// Reads queueSnapshot and not currentSnapshot, whose quantities shrink as orders fill. A buy is
// placed among the bids and a sell among the offers, the order's own side. The shorter of the two
// lists bounds the levels read.
CryptoQueuePosition CryptoSnapshotHandler::computeQueuePosition(bool isBuy, const int128& price) const {
  const std::vector<int128>& prices = isBuy ? queueSnapshot.bidPrice : queueSnapshot.offerPrice;
  const std::vector<int128>& qtys = isBuy ? queueSnapshot.bidQty : queueSnapshot.offerQty;
  return queuePositionOf(prices.data(), qtys.data(), static_cast<int>(std::min(prices.size(), qtys.size())), price,
                         isBuy);
}

TablePtr CryptoSnapshotHandler::getOpenOrders() {
  bool withQueue = config->queuePositionColumns != 0;
  // The capacity covers both books and the pending orders, which is the number of rows added
  // below.
  OpenOrderTable table(symbol, withQueue, static_cast<INDEX>(buyBook.size() + sellBook.size() + pendingOrders.size()),
                       decimalScale);
  for (const Book* book : {&buyBook, &sellBook}) {
    for (const auto& entry : *book) {
      const CryptoRestingOrder& o = entry.second;
      table.add(o.orderId, o.timestamp, o.limitPrice, o.orderQty, o.restingQty, o.direction, true);
      if (withQueue) table.setPosition(computeQueuePosition(o.isBuy, o.workingPrice), DECIMAL128_NULL, quoteTime);
    }
  }
  for (const UserOrderRecord& o : pendingOrders) {
    table.add(o.orderId, o.timestamp, o.limitPrice, o.orderQty, o.openQty, o.direction, false);
    table.setUpdateTime(quoteTime);
  }
  return table.table();
}

void CryptoSnapshotHandler::enterBook(const UserOrderRecord& order) {
  rest(CryptoRestingOrder(order, order.openQty));
}

void CryptoSnapshotHandler::insertUserOrder(UserOrderRecord& order) {
  startMatchNanos = matchStamp();
  stampArrival(order);
  // Sets the arrival time, then decides between refusing the order, matching it now and queueing
  // it. With a timestamp of 1000 and a latency of 50 the arrival is 1050. The order of the checks
  // matters: the symbol and the common input rules come first, and cancels leave before the order
  // type is tested.
  bool latencyConfigured = config->latencyConfigured;
  order.arrivalTime = order.timestamp + (latencyConfigured ? config->latency : 0);
  orderEntry = true;
  if (symbol.empty()) {
    const char* message = "The symbol for the user order must not be empty.";
    resetRefused(order);
    reportOrderStatus(order, quoteTime, 0, 0, order.orderType == 6 ? STATUS_CANCEL_REJECTED : STATUS_REJECTED, 0,
                      message);
    return;
  }
  if (const char* failure = directedInputFailure(order)) {
    refuse(order, quoteTime, failure);
    return;
  }
  if (order.orderType == 6) {
    // Without a latency a cancel acts at once, but not before the first quote: orders
    // wait for it then, and so does a cancel, behind the orders sent before it.
    if (quoteTime != 0 && (!latencyConfigured || quoteTime >= order.arrivalTime))
      cancelUserOrder(order, std::max(order.arrivalTime, quoteTime));
    else
      pendingCancels.push_back(order);
    return;
  }
  if (order.orderType != 0 && order.orderType != 5) {
    reportOrderStatus(order, quoteTime, 0, 0, STATUS_REJECTED, 0, "order type must be 0, 5 or 6.");
    return;
  }
  // With noLatency set, a market order sent before the first quote is refused here; otherwise it
  // goes on and waits in pendingOrders.
  if (order.orderType == 0 && quoteTime == 0 && noLatency) {
    refuse(order, quoteTime, "No quotes are available for this market order. ");
    return;
  }
  // Without a configured latency an order acts as soon as there is a quote. Otherwise its arrival
  // is compared with the last quote time, strictly unless noLatency is set: an arrival of 1050 at
  // a quote time of 1050 then waits for the next snapshot.
  bool actNow;
  if (!latencyConfigured && quoteTime != 0)
    actNow = true;
  else if (!noLatency)
    actNow = order.arrivalTime < quoteTime;
  else
    actNow = order.arrivalTime <= quoteTime;
  if (!actNow) {
    pendingOrders.push_back(order);
    return;
  }
  // Matching consumes the depth of currentSnapshot itself, so a second order sent before the next
  // snapshot cannot take the same quantity again.
  checkUserOrder(currentSnapshot, order, quoteTime);
  if (order.openQty != 0) enterBook(order);
}

void CryptoSnapshotHandler::checkUserOrder(CryptoSnapshotQuote& snapshot, UserOrderRecord& order, long long time) {
  bool limit = order.orderType == 5;
  if (order.orderQty <= 0) {
    refuse(order, time, QUANTITY_REFUSAL);
    return;
  }
  // Limits come from two sources, the handler and the snapshot, and a limit order must satisfy
  // both. A snapshot limit of 0 means none. A price equal to a limit is accepted.
  if (limit && (order.workingPrice > upLimitPrice || order.workingPrice < downLimitPrice ||
                (snapshot.upLimitPrice != 0 && snapshot.upLimitPrice < order.workingPrice) ||
                (snapshot.downLimitPrice != 0 && snapshot.downLimitPrice > order.workingPrice))) {
    refuse(order, time, PRICE_LIMIT_REFUSAL);
    return;
  }
  startMatchNanos = matchStamp();
  // A timestamp of 0 means that no snapshot is held, either because none has come yet or because
  // resetState cleared it.
  if (snapshot.timestamp == 0) {
    refuse(order, time, kNoQuotes);
    return;
  }
  if (!limit && order.orderType != 0)
    throw RuntimeException("appendMsg:: UserOrder wrong order Type " + std::to_string(order.orderType));
  // A market order is turned into a limit order at the price limit, so the same depth walk serves
  // both types. The handler's own limit takes precedence over the snapshot's. A sell with no lower
  // limit gets 0, which no positive bid falls below.
  if (!limit) {
    if (order.isBuy) {
      int128 up = upLimitPrice != kNoUpperLimit ? upLimitPrice : snapshot.upLimitPrice;
      // With no upper limit from either source a market buy works at any price; it
      // reports no limit price.
      order.workingPrice = up != 0 ? up : INT128_MAX_VALUE;
      order.limitPrice = up;
    } else {
      order.workingPrice = order.limitPrice = downLimitPrice != 0 ? downLimitPrice : snapshot.downLimitPrice;
    }
  }
  // Fill whole or not at all. The walk reduces quantities even when it does not report, so the
  // trial needs its own copies of the snapshot and the order. An order for 10 against levels of 4
  // and 5 leaves 1 open in the trial and is cancelled whole, with the real depth untouched.
  if (order.timeInForce == 1) {
    CryptoSnapshotQuote trial = snapshot;
    UserOrderRecord copy = order;
    matchAgainstDepth(trial, time, copy, false);
    if (copy.openQty > 0) {
      reportOrderStatus(order, time, 0, order.openQty, STATUS_CANCELLED, 0, "");
      order.openQty = 0;
      return;
    }
    matchAgainstDepth(snapshot, time, order, true);
    return;
  }
  matchAgainstDepth(snapshot, time, order, true);
  // Values other than 0 and 1 keep what was filled and cancel the rest; with 0 the remainder stays
  // open for the caller to put in the book.
  if (order.timeInForce != 0 && order.openQty > 0) {
    reportOrderStatus(order, time, 0, order.openQty, STATUS_CANCELLED, 0, "");
    order.openQty = 0;
  }
}

// Walks the levels from the first until the order is done, a price of 0 is met, or a level is
// worse than the working price. Both the order's open quantity and the level's quantity go down
// with each fill.
void CryptoSnapshotHandler::matchAgainstDepth(CryptoSnapshotQuote& snapshot, long long time, UserOrderRecord& order,
                                              bool report) {
  std::vector<int128>& prices = order.isBuy ? snapshot.offerPrice : snapshot.bidPrice;
  std::vector<int128>& qtys = order.isBuy ? snapshot.offerQty : snapshot.bidQty;
  for (size_t i = 0; i < prices.size() && i < qtys.size(); ++i) {
    const int128 level = prices[i];
    if (order.openQty <= 0 || level == 0) break;
    if (order.isBuy ? level > order.workingPrice : level < order.workingPrice) break;
    // A level emptied by earlier fills stays in the list with quantity 0, so it is skipped and the
    // walk goes on to the next price.
    if (qtys[i] <= 0) continue;
    int128 fill = std::min(order.openQty, qtys[i]);
    if (report) {
      traded = true;
      endMatchNanos = matchStamp();
      // Compared before openQty is reduced: an order for 10 against levels of 4 and 6 reports a
      // partial fill of 4, then a full fill of 6.
      int status = fill == order.openQty ? STATUS_FILLED : STATUS_PARTLY_FILLED;
      reportOrderStatus(order, time, medianPrice(level, order.workingPrice, snapshot.lastPrice), fill, status, 0, "");
    }
    order.openQty -= fill;
    qtys[i] -= fill;
  }
}

bool CryptoSnapshotHandler::fillRestingOrder(int128& available, long long percent, const int128& price, Book& book,
                                             Book::iterator& it, long long time) {
  if (it == book.end()) return true;
  CryptoRestingOrder& order = it->second;
  // The share is taken from what earlier fills left in `available`, not from the original total.
  int128 part = share(available, percent);
  int128 fill = order.restingQty < part ? order.restingQty : part;
  // False means the order is still in the book, with or without a partial fill; `traded` tells the
  // two apart, and it stays unset here.
  if (fill <= 0) return false;
  traded = true;
  order.restingQty -= fill;
  available -= fill;
  endMatchNanos = matchStamp();
  reportOrderStatus(order, time, price, fill, order.restingQty == 0 ? STATUS_FILLED : STATUS_PARTLY_FILLED, 0, "");
  if (order.restingQty > 0) return false;
  // The entry is erased after the report, because `order` refers into it.
  it = book.erase(it);
  return true;
}

// Tries several sources of volume for each order in turn: the total at the last price, the extreme
// price of the snapshot, the depth, and the previous best level. A partly filled order falls
// through to the next source, so one snapshot can give it several fills. `continue` follows a
// completed order, when `it` already points at the next one.
void CryptoSnapshotHandler::matchRestingOrders(Book& book, long long time) {
  const bool buy = book.buySide();
  CryptoSnapshotQuote& cur = currentSnapshot;
  const CryptoSnapshotQuote& prev = previousSnapshot;
  // A reference into currentSnapshot, so the orders of this book draw down one shared total.
  int128& total = buy ? cur.totalOfferQty : cur.totalBidQty;
  const int128 last = cur.lastPrice;
  const int128 extreme = buy ? cur.lowPrice : cur.highPrice;
  auto reaches = [buy](const int128& orderPrice, const int128& p) { return buy ? orderPrice >= p : orderPrice <= p; };
  // The best level before and now on the side whose move lets resting orders trade.
  const std::vector<int128>& prevBest = buy ? prev.bidPrice : prev.offerPrice;
  const std::vector<int128>& prevBestQty = buy ? prev.bidQty : prev.offerQty;
  const std::vector<int128>& curBest = buy ? cur.bidPrice : cur.offerPrice;
  int128 prevLevelQty = prevBestQty.empty() ? 0 : prevBestQty[0];
  const int mode = config->matchMode;
  auto it = book.begin();
  while (it != book.end()) {
    traded = false;
    int128 price = it->second.workingPrice;
    if (known(last) && reaches(price, last) && fillRestingOrder(total, ratioPercentB, last, book, it, time)) continue;
    if (mode == 3 && known(extreme) && reaches(price, extreme) &&
        fillRestingOrder(total, ratioPercentB, price, book, it, time))
      continue;
    // The depth walk works on openQty while a resting order counts in restingQty, so the remainder
    // is carried into a copy and written back afterwards.
    UserOrderRecord copy = it->second;
    copy.openQty = it->second.restingQty;
    matchAgainstDepth(cur, time, copy, true);
    it->second.restingQty = copy.openQty;
    if (copy.openQty <= 0) {
      it = book.erase(it);
      continue;
    }
    // Mode 1 needs a new extreme compared with the previous snapshot: if the low goes from 98 to
    // 97, a buy at 97 can fill at its own price, while an unchanged low gives nothing.
    const int128 prevExtreme = buy ? prev.lowPrice : prev.highPrice;
    if (mode == 1 && known(extreme) && known(prevExtreme) && (buy ? extreme < prevExtreme : extreme > prevExtreme) &&
        reaches(price, extreme) && fillRestingOrder(total, ratioPercentB, price, book, it, time))
      continue;
    // The previous best level on the order's own side has given way: if the best bid falls from
    // 100 to 99, buys at 100 or higher share the quantity that stood at 100.
    if (!prevBest.empty() && !curBest.empty() && known(prevBest[0]) && reaches(price, prevBest[0]) &&
        (buy ? curBest[0] < prevBest[0] : curBest[0] > prevBest[0]) &&
        fillRestingOrder(prevLevelQty, ratioPercentA, price, book, it, time))
      continue;
    // An order that got nothing ends the pass, so the orders behind it are not visited; after a
    // partial fill the pass moves on.
    if (!traded) break;
    ++it;
  }
}

void CryptoSnapshotHandler::onSnapshot(CryptoSnapshotQuote& snapshot) {
  beginQuote();
  // Copied before anything matches, so reports made while pending orders are released already show
  // queue columns of the new snapshot.
  if (config->queuePositionColumns != 0) queueSnapshot = snapshot;
  orderEntry = true;
  startMatchNanos = matchStamp();
  bool first = quoteTime == 0;
  // Orders due before the new snapshot trade on the depth that was current when they arrived, so
  // this must precede the swap. With snapshots at 1000 and 1100, an order arriving at 1050 meets
  // the depth of 1000, and any remainder then joins the resting pass at 1100.
  if (!first) processPending(snapshot.timestamp);
  appendMatchResults();
  // The snapshot's lists are taken over; the caller gets back empty lists that keep the
  // storage of the snapshot before the previous one, so a replay does not allocate per row.
  std::swap(previousSnapshot, currentSnapshot);
  std::swap(currentSnapshot, snapshot);
  emptyKeepingStorage(snapshot);
  // From here fills belong to resting orders, which changes the code written by reportOrderStatus.
  orderEntry = false;
  quoteTime = currentSnapshot.timestamp;
  matchRestingOrders(buyBook, quoteTime);
  matchRestingOrders(sellBook, quoteTime);
  // Before the first snapshot there was no depth to match, so the waiting orders are released once
  // it has become current.
  if (first) {
    orderEntry = true;
    processPending(quoteTime);
  }
  appendMatchResults();
}

// Replays waiting orders and cancels by arrival time. Both queues are read from the front, and the
// loop stops at the first order that is not yet due.
void CryptoSnapshotHandler::processPending(long long t) {
  bool latencyConfigured = config->latencyConfigured;
  while (!pendingOrders.empty()) {
    UserOrderRecord& head = pendingOrders.front();
    if (head.arrivalTime < t) {
      // Cancels that arrived before this order act first, so they cannot be overtaken by it.
      while (!pendingCancels.empty() && pendingCancels.front().arrivalTime < head.arrivalTime) {
        UserOrderRecord request = pendingCancels.front();
        pendingCancels.pop_front();
        cancelUserOrder(request, t);
      }
    }
    // With a latency, an order arriving exactly at t waits for the next call, whereas the loop
    // below lets a cancel arriving exactly at t act.
    if (head.arrivalTime >= t && latencyConfigured) break;
    // Copied before pop_front, which destroys the element that `head` refers to.
    UserOrderRecord order = head;
    pendingOrders.pop_front();
    checkUserOrder(currentSnapshot, order, t);
    if (order.openQty != 0) enterBook(order);
  }
  // (Without a latency only the cancels sent before the first quote wait: all act now.)
  while (!pendingCancels.empty() && (!latencyConfigured || pendingCancels.front().arrivalTime <= t)) {
    UserOrderRecord request = pendingCancels.front();
    pendingCancels.pop_front();
    cancelUserOrder(request, t);
  }
}

// With cancelOrders false the orders are dropped without a report. The reports use quoteTime and
// the books, so they must be made before clearOrdersAndClock.
void CryptoSnapshotHandler::resetState(bool cancelOrders) {
  if (cancelOrders) {
    for (UserOrderRecord& order : pendingOrders)
      reportOrderStatus(order, quoteTime, 0, order.openQty, STATUS_CANCELLED, 0, "");
    for (Book* book : {&buyBook, &sellBook})
      for (auto& entry : *book)
        reportOrderStatus(entry.second, quoteTime, 0, entry.second.restingQty, STATUS_CANCELLED,
                          entry.second.queueAhead, "");
  }
  appendMatchResults();
  clearOrdersAndClock();
  // Makes checkUserOrder refuse orders until a new snapshot arrives, although the old levels are
  // still stored.
  currentSnapshot.timestamp = 0;
}

}  // namespace vlm::MatchingEnginePlugin

// The stock tick handler's clock: waiting orders and cancel requests released as ticks
// come (with the opening-call batch at 9:30 and the close pass at 15:00), the clock
// moved without a tick of the symbol (mutual trigger), reset and the open orders.
#include "plugins/matching_engine/core/open_orders.h"
#include "plugins/matching_engine/stock_tick/stock_tick_handler.h"
#include "plugins/matching_engine/stock_tick/tick_heap.h"

namespace vlm::MatchingEnginePlugin {

// Releases the orders that arrived strictly before t, or the whole queue under
// LATENCY_UNTIL_RELEASED, and then the cancels up to t. Unless the handler runs on day bars,
// orders stay queued from 9:15 to 9:30 and from 14:57 on, while cancels are still applied in those
// hours.
void StockTickHandler::activatePendingOrders(long long t) {
  if (options->mutualTrigger) {
    advanceTime(t, true);
    return;
  }
  if (pendingOrders.empty() && pendingCancels.empty()) return;
  int tod = timeOfDay(t);
  bool untilReleased = config->latency == LATENCY_UNTIL_RELEASED;
  if (isDayBar || ((tod < TOD_0915 || tod >= TOD_0930) && tod < TOD_1457)) {
    while (!pendingOrders.empty() && (untilReleased || pendingOrders.front().arrivalTime < t)) {
      // A crossed depth ends the whole call, close pass included, and leaves the rest queued for a
      // later one.
      if (depthCrossed()) return;
      bool cancelled = false;
      while (!pendingCancels.empty() && !pendingOrders.empty() &&
             pendingCancels.front().arrivalTime < pendingOrders.front().arrivalTime) {
        // Copied before the pop, which would leave a reference to the head dangling. With equal
        // arrival times the order goes first, as the comparison is strict.
        StockUserOrderRecord request = pendingCancels.front();
        pendingCancels.pop_front();
        cancelUserOrder(request, t, isOpeningCallAuction(t));
        cancelled = true;
      }
      if (cancelled) continue;  // a cancel may have taken the head: look again
      // A head from before 9:30 that is met at or after 9:30 hands the run of such orders to the
      // batch, which ranks them by price before arrival.
      if (tod >= TOD_0930 && timeOfDay(pendingOrders.front().arrivalTime) <= TOD_0930 - 1) {
        runOpeningCallBatch(t);
        continue;
      }
      // Admitted where it waits (admission leaves the pending queue alone).
      admitOrder(pendingOrders.front(), t);
      pendingOrders.pop_front();
    }
  }
  while (!pendingCancels.empty() && pendingCancels.front().arrivalTime <= t) {
    if (depthCrossed()) return;
    StockUserOrderRecord request = pendingCancels.front();
    pendingCancels.pop_front();
    cancelUserOrder(request, t, isOpeningCallAuction(t));
  }
  if (tod >= TOD_1500) runClosePass(t);
}

void StockTickHandler::runOpeningCallBatch(long long t) {
  TickHeap buys(true), sells(false);
  while (!pendingOrders.empty() && timeOfDay(pendingOrders.front().arrivalTime) <= TOD_0930 - 1) {
    StockUserOrderRecord order = pendingOrders.front();
    pendingOrders.pop_front();
    if (isMarketGroup(order.orderType))
      refuse(order, "before market open, market order is not allowed. ", t);
    else
      (order.isBuy ? buys : sells).push(order);
  }
  // The buys are all admitted before the first sell. A buy at 10020 that arrived at 9:29 goes
  // ahead of one at 10000 from 9:16.
  for (TickHeap* heap : {&buys, &sells}) {
    while (!heap->empty()) {
      StockUserOrderRecord order = heap->pop();
      admitOrder(order, t);
    }
  }
  // Cancels that arrived between the batched orders are applied after the whole batch, when their
  // targets have already been through admission.
  while (!pendingCancels.empty() && pendingCancels.front().arrivalTime <= t) {
    StockUserOrderRecord request = pendingCancels.front();
    pendingCancels.pop_front();
    cancelUserOrder(request, t, false);
  }
}

// Empties the queue without matching: a limit order with open quantity goes straight to restOrder,
// not through admitOrder.
void StockTickHandler::runClosePass(long long t) {
  while (!pendingOrders.empty()) {
    StockUserOrderRecord order = pendingOrders.front();
    pendingOrders.pop_front();
    if (isMarketGroup(order.orderType)) {
      refuse(order, "after market close, market order is not allowed. ", t);
      continue;
    }
    if (const char* failure = orderRuleFailure(order)) {
      confirm(order, t);
      refuse(order, failure, t);
      continue;
    }
    if (order.orderType == LIMIT_ORDER && order.openQty > 0) restOrder(order);
  }
}

// Moves the clock to t without a tick. Orders up to t are confirmed, and with admitArrived those
// that arrived before t are admitted once a quote exists and the depth is not crossed. The others
// stay in the queue behind the cursor.
void StockTickHandler::advanceTime(long long t, bool admitArrived) {
  if (timeOfDay(t) >= TOD_1457) {
    if (timeOfDay(t) >= TOD_1500) processPendingOrdersAtClose(t);
    appendMatchResults();
    return;
  }
  refreshDepth();
  arrivalPhase = true;
  // The cancel requests that arrived before `limit`, each after admitting its target
  // when that arrived before it.
  auto applyCancels = [&](auto arrivedBefore, size_t* cursor) {
    while (!pendingCancels.empty() && arrivedBefore(pendingCancels.front().arrivalTime)) {
      StockUserOrderRecord request = pendingCancels.front();
      pendingCancels.pop_front();
      if (quoteTime != 0) activatePendingOrder(request.orderId, request.arrivalTime, t, cursor);
      cancelUserOrder(request, t, false);
    }
  };
  size_t cursor = 0;
  while (cursor < pendingOrders.size() && pendingOrders[cursor].arrivalTime <= t) {
    if (!depthCrossed()) {
      long long first = pendingOrders.front().arrivalTime;
      applyCancels([&](long long a) { return a < first; }, &cursor);
      // Applying cancels can shorten the queue, so the cursor is checked again before it is used
      // as an index.
      if (cursor >= pendingOrders.size()) break;
    }
    StockUserOrderRecord& order = pendingOrders[cursor];
    if (admitArrived && order.arrivalTime < t && quoteTime != 0 && !depthCrossed()) {
      // The cursor is not advanced here: the loop relies on this call to take the order out or to
      // move the cursor.
      activatePendingOrder(order.orderId, -1, t, &cursor);
      continue;
    }
    confirm(order, t);
    ++cursor;
  }
  if (!depthCrossed()) applyCancels([&](long long a) { return a <= t; }, nullptr);
  appendMatchResults();
}

void StockTickHandler::resetState(bool cancelOrders) {
  if (cancelOrders) {
    // The cancellations are reported while the queue and both books still hold the orders, and the
    // results are appended before the state is cleared.
    long long t = now();
    for (StockUserOrderRecord& order : pendingOrders) {
      confirm(order, t);
      reportOrderStatus(symbol, order, t, 0.0, order.openQty, STATUS_CANCELLED, 0, kNoMessage, true);
    }
    for (Book* book : {&buyBook, &sellBook})
      for (auto& entry : *book)
        reportOrderStatus(symbol, entry.second, t, 0.0, entry.second.restingQty, STATUS_CANCELLED, 0, kNoMessage, true);
  }
  appendMatchResults();
  book_.clear();
  clearOrdersAndClock();
  nextSnapshotTime = NO_SNAPSHOT_YET;
  depthDirty = true;
  clearHeldMarketOrder();
  // With quantity 0, the last tick has nothing to add to or take from a later queue position.
  lastTick.qty = 0;
  displaced_.clear();
  displacedFor_ = 0;
}

TablePtr StockTickHandler::getOpenOrders() {
  bool withPosition = config->queuePositionColumns != 0;
  OpenOrderTable table(symbol, withPosition, static_cast<INDEX>(buyBook.size() + sellBook.size() + pendingOrders.size()));
  for (const Book* book : {&buyBook, &sellBook}) {
    for (const auto& entry : *book) {
      const StockRestingOrder& o = entry.second;
      table.add(o.orderId, o.timestamp, static_cast<double>(o.limitPrice) / 1000.0, o.orderQty, o.restingQty,
                o.isBuy ? 1 : 2, true);
      if (!withPosition) continue;
      // The last tick is already in the book, so getQueuePosition is told to correct for it and
      // not to add it again.
      BookQueuePosition q;
      book_.getQueuePosition(o, q, lastTick, true, true);
      table.setPosition(q, q.priorOpenVolumeAtOrderPrice, quoteTime);
    }
  }
  for (const StockUserOrderRecord& o : pendingOrders) {
    table.add(o.orderId, o.timestamp, static_cast<double>(o.limitPrice) / 1000.0, o.orderQty, o.openQty,
              o.isBuy ? 1 : 2, false);
    table.setUpdateTime(quoteTime);
  }
  return table.table();
}

}  // namespace vlm::MatchingEnginePlugin

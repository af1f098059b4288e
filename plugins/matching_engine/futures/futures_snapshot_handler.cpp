/*
 * Simulates the orders of one futures symbol against a stream of snapshots. insertUserOrder either
 * queues an order until its arrival time has passed or sends it at once through checkUserOrder,
 * matchAgainstDepth and book. onSnapshot drives the rest: advanceTime admits what has arrived, the
 * new snapshot is installed, and matchRestingOrders runs over both books. Fills subtract from the
 * stored snapshot, so quantity taken by one order is gone for the next one, while statsQuote keeps
 * an unreduced copy for queue positions.
 */
#include "plugins/matching_engine/futures/futures_snapshot_handler.h"

#include <algorithm>
#include <cmath>

#include "engine_support/exceptions.h"
#include "plugins/matching_engine/core/directed_order_rules.h"
#include "plugins/matching_engine/core/open_orders.h"
#include "plugins/matching_engine/core/ratio_share.h"
#include "plugins/matching_engine/core/queue_position.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::MatchingEnginePlugin {

namespace futures_snapshot_detail {

// Finds the middle value without sorting. With a working price of 105, a last price of 103 and a
// level of 101, min(a, b) is 103 and min(105, 101) is 101; the larger, 103, is the result.
long long medianOfThree(long long a, long long b, long long c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The working price of a market buy that has no up limit: 10 × the last price, or no limit
// at all where that product lies beyond the price range.
long long tenTimesLast(long long lastPrice, long long noLimit) {
  // The builtin returns true on overflow, and the wrapped product is then dropped in favour of
  // noLimit.
  long long working;
  return __builtin_mul_overflow(lastPrice, 10LL, &working) ? noLimit : working;
}

// Pending orders are not admitted in the minutes before a session opens: commodity
// 08:55-09:00 and 20:55-21:00, equity 09:15-09:30 and from 14:57.
bool activationPaused(int kind, long long t) {
  // Both ends of a closed window belong to the pause, so a commodity snapshot stamped exactly
  // 09:00:00.000 still admits nothing. The equity bounds are milliseconds of the day: 33300000 is
  // 9.25 hours, or 09:15.
  int d = timeOfDay(t);
  if (kind == COMMODITY_EXCHANGE) return (d >= TOD_0855 && d <= TOD_0900) || (d >= TOD_2055 && d <= TOD_2100);
  if (kind == EQUITY_EXCHANGE) return (d >= 33300000 && d <= 34200000) || d >= 53820000;
  return false;
}

}  // namespace futures_snapshot_detail

using namespace futures_snapshot_detail;

FuturesSnapshotHandler::FuturesSnapshotHandler(const std::string& symbolName, const HandlerContext& context)
    : FuturesHandler(symbolName, context) {}

void FuturesSnapshotHandler::reportOrderStatus(const std::string&, const FuturesUserOrderRecord& order, long long time,
                                               double tradePrice, long long tradeQty, int status, long long,
                                               const std::string& message, bool inBook) {
  // The later of the two times is used, so a row is never dated before the order's arrival.
  FuturesOrderDetail& d = addBaseDetail(order, order.direction, std::max(time, order.arrivalTime), tradePrice,
                                        tradeQty, status, message);
  if (status == STATUS_PARTLY_FILLED || status == STATUS_FILLED) {
    d.startMatchTime = startMatchNanos;
    d.endMatchTime = endMatchNanos;
  }
  d.seqNum = options->takeSeqNum();
  // The code is 0 for an acceptance, 2 for a fill while orders are being admitted, 1 for a fill of
  // a resting order and 3 for other statuses. The flag arriving must therefore be set correctly
  // before any fill is reported.
  if (status == STATUS_ACCEPTED)
    d.extraInt = 0;
  else if (status == STATUS_PARTLY_FILLED || status == STATUS_FILLED)
    d.extraInt = arriving ? 2 : 1;
  else
    d.extraInt = 3;
  bool positioned = status == STATUS_PARTLY_FILLED || status == STATUS_FILLED || status == STATUS_CANCELLED ||
                    status == STATUS_ACCEPTED;
  if (config->queuePositionColumns && inBook && positioned) {
    // Fills have already reduced the quantities in *current_, so the position is measured on the
    // unconsumed copy. A buy is placed among the bids and a sell among the offers.
    const FuturesSnapshotQuote& q = statsQuote;
    QueuePosition p = order.isBuy ? queuePositionOf(q.bidPrice, q.bidQty, q.bidLevels, order.workingPrice, true)
                                  : queuePositionOf(q.offerPrice, q.offerQty, q.offerLevels, order.workingPrice, false);
    d.openVolumeWithBetterPrice = p.openVolumeWithBetterPrice;
    d.openVolumeWithWorsePrice = p.openVolumeWithWorsePrice;
    d.openVolumeAtOrderPrice = p.openVolumeAtOrderPrice;
    d.depthWithBetterPrice = p.depthWithBetterPrice;
  }
  // Restarts the clock for the next fill, so that its interval does not include the work already
  // reported in this row.
  startMatchNanos = matchStamp();
}

// The order is reset before the report, so the rejected row shows it as resetRefused leaves it.
void FuturesSnapshotHandler::refuse(FuturesUserOrderRecord& order, long long time, const char* message) {
  confirmIfAsked(order, time, false);
  resetRefused(order);
  reportOrderStatus(symbol, order, time, 0.0, 0, STATUS_REJECTED, 0, message, true);
}

// Callers come here after checkUserOrder whatever its outcome. An order that was filled or
// cancelled there has an openQty of 0 and is dropped, so only a real remainder rests.
void FuturesSnapshotHandler::book(const FuturesUserOrderRecord& order) {
  if (order.openQty <= 0) return;
  rest(FuturesRestingOrder(order, order.openQty, 0));
}

void FuturesSnapshotHandler::insertUserOrder(FuturesUserOrderRecord& order) {
  startMatchNanos = matchStamp();
  bool latencySet = config->latency != LATENCY_UNTIL_RELEASED;
  stampArrival(order);
  // Under LATENCY_UNTIL_RELEASED nothing is added, and the order's own timestamp serves as its
  // arrival time.
  order.arrivalTime = order.timestamp + (latencySet ? config->latency : 0);
  arriving = true;
  if (symbol.empty()) {
    const char* message = EMPTY_SYMBOL_REFUSAL;
    // A cancel request is answered with STATUS_CANCEL_REJECTED here, because refuse would report
    // STATUS_REJECTED.
    if (order.orderType == CANCEL_ORDER) {
      resetRefused(order);
      reportOrderStatus(symbol, order, quoteTime, 0.0, 0, STATUS_CANCEL_REJECTED, 0, message, true);
    } else {
      refuse(order, quoteTime, message);
    }
    return;
  }
  if (const char* failure = directedInputFailure(order)) {
    refuse(order, quoteTime, failure);
    return;
  }
  if (order.orderType == CANCEL_ORDER) {
    // Without a set latency a cancel runs at once, even before the first quote. Otherwise it runs
    // now only if the last snapshot has reached its arrival time, and else waits in pendingCancels
    // for advanceTime.
    if (!latencySet || (quoteTime != 0 && order.arrivalTime <= quoteTime))
      cancelUserOrder(order, std::max(order.arrivalTime, quoteTime));
    else
      pendingCancels.push_back(order);
    return;
  }
  // Without latency a market order is refused before the first quote instead of being queued; a
  // limit order in the same position waits in pendingOrders.
  if (order.orderType == MARKET_ORDER && quoteTime == 0 && noLatency) {
    refuse(order, order.arrivalTime, NO_QUOTE_FOR_MARKET_ORDER);
    return;
  }
  // Decides between matching now and queueing. With latency the last snapshot must lie strictly
  // after the arrival: timestamp 1000 plus latency 5 gives 1005, which waits at quoteTime 1005 and
  // is admitted at 1006. With noLatency an equal time is enough. When quoteTime is 0, ordinary
  // positive arrival times fail both comparisons and the order is queued.
  bool admitNow;
  if (!latencySet && quoteTime != 0)
    admitNow = true;
  else if (noLatency)
    admitNow = order.arrivalTime <= quoteTime;
  else
    admitNow = order.arrivalTime < quoteTime;
  if (!admitNow) {
    // A queued order of a type this handler cannot execute would stop every later
    // snapshot of the symbol: it is refused here instead.
    if (order.orderType != MARKET_ORDER && order.orderType != LIMIT_ORDER)
      throw RuntimeException("appendMsg:: UserOrder wrong order Type " + std::to_string(order.orderType));
    pendingOrders.push_back(order);
    return;
  }
  // Matches against what earlier fills have left of the last snapshot, not against its original
  // depth.
  checkUserOrder(*current_, order, quoteTime);
  book(order);
}

// The checks run before anything is reported as accepted or filled, and each refusal ends the
// call. An order that passes gets its working price, its acceptance row if asked for, and then its
// fills; what is left in openQty afterwards is for the caller to book.
void FuturesSnapshotHandler::checkUserOrder(FuturesSnapshotQuote& quote, FuturesUserOrderRecord& order,
                                            long long time) {
  if (order.orderQty <= 0) return refuse(order, time, QUANTITY_REFUSAL);
  bool market = order.orderType == MARKET_ORDER;
  long long price = order.workingPrice;
  if (!market && (price > upLimitPrice || price < downLimitPrice)) return refuse(order, time, PRICE_LIMIT_REFUSAL);
  if (exchangeKind == COMMODITY_EXCHANGE && !expiredForDayOf(time)) {
    // Before the day session's first quote only orders placed after 20:55 count.
    long long threshold = dayStartOf(time - TOD_0855) + TOD_2055;
    // Shifting the time back by 08:55 makes the night session belong to the evening it began. At
    // 02:00 on Tuesday the shifted time is 17:05 on Monday, so the threshold is Monday 20:55: an
    // order that arrived at 01:59 passes, one from Monday afternoon is refused.
    if (order.arrivalTime <= threshold) return refuse(order, time, TRADING_HOURS_REFUSAL);
  }
  // The limits carried by the snapshot apply in addition to the handler's own, checked above; 0
  // means that the snapshot has none.
  if (!market && ((quote.upLimitPrice != 0 && quote.upLimitPrice < price) ||
                  (quote.downLimitPrice != 0 && quote.downLimitPrice > price)))
    return refuse(order, time, PRICE_LIMIT_REFUSAL);
  startMatchNanos = matchStamp();
  if (quote.timestamp == 0) return refuse(order, time, NO_EARLIER_QUOTE_REFUSAL);
  // A market order is turned into a limit order at the widest price allowed: the handler's limit
  // first, then the snapshot's. A buy with neither uses ten times the last price, so 5000 gives
  // 50000; a sell with neither gets 0, which no positive bid is below. Any remainder rests at this
  // price, since limitPrice is set too.
  if (market) {
    long long working;
    if (order.isBuy)
      working = upLimitPrice != kNoUpperLimit   ? upLimitPrice
                : quote.upLimitPrice != 0      ? quote.upLimitPrice
                                               : tenTimesLast(quote.lastPrice, kNoUpperLimit);
    else
      working = downLimitPrice != 0 ? downLimitPrice : quote.downLimitPrice;
    order.workingPrice = order.limitPrice = working;
  }
  if (order.orderType != MARKET_ORDER && order.orderType != LIMIT_ORDER)
    throw RuntimeException("appendMsg:: UserOrder wrong order Type " + std::to_string(order.orderType));
  // Reported after the checks and before the first fill, so the acceptance row comes ahead of the
  // trades. The confirmed flag prevents a second one.
  if (config->ackFlag && !order.confirmed) {
    reportOrderStatus(symbol, order, time, 0.0, 0, STATUS_ACCEPTED, LONG_NULL, "", true);
    order.confirmed = true;
  }
  if (order.timeInForce == 1) {
    // matchAgainstDepth consumes both the depth and the order, so fill-or-kill is tried on copies
    // first. An order for 10 against levels of 6 and 3 leaves 1 open in the trial: all 10 are
    // cancelled and the real depth stays untouched for other orders.
    FuturesSnapshotQuote trialQuote = quote;
    FuturesUserOrderRecord trial = order;
    matchAgainstDepth(trialQuote, trial, time, false);
    if (trial.openQty != 0) {
      if (order.openQty != 0) reportOrderStatus(symbol, order, time, 0.0, order.openQty, STATUS_CANCELLED, 0, "", true);
      order.openQty = 0;
      return;
    }
    matchAgainstDepth(quote, order, time, true);
    return;
  }
  matchAgainstDepth(quote, order, time, true);
  // Other nonzero values keep the fills made so far and cancel the rest; only 0 leaves a remainder
  // for book.
  if (order.timeInForce != 0 && order.openQty != 0) {
    reportOrderStatus(symbol, order, time, 0.0, order.openQty, STATUS_CANCELLED, 0, "", true);
    order.openQty = 0;
  }
}

void FuturesSnapshotHandler::matchAgainstDepth(FuturesSnapshotQuote& quote, FuturesUserOrderRecord& order,
                                               long long time, bool report) {
  bool buy = order.isBuy;
  long long* prices = buy ? quote.offerPrice : quote.bidPrice;
  long long* qtys = buy ? quote.offerQty : quote.bidQty;
  int levels = std::min(buy ? quote.offerLevels : quote.bidLevels, FUTURES_DEPTH_LEVELS);
  // Walks from the best level outwards and stops at an empty price or the first level beyond the
  // working price, so levels must be sorted best first.
  for (int i = 0; i < levels && order.openQty > 0; ++i) {
    long long level = prices[i];
    if (level == 0 || (buy ? level > order.workingPrice : level < order.workingPrice)) break;
    // A level emptied by earlier fills is skipped, not taken as the end, because deeper levels may
    // still hold quantity.
    if (qtys[i] <= 0) continue;
    long long fill = std::min(order.openQty, qtys[i]);
    int status = fill == order.openQty ? STATUS_FILLED : STATUS_PARTLY_FILLED;
    order.openQty -= fill;
    qtys[i] -= fill;
    // Only the reporting is suppressed; the quantities above are reduced either way.
    if (!report) continue;
    endMatchNanos = matchStamp();
    long long price = medianOfThree(order.workingPrice, quote.lastPrice, level);
    reportOrderStatus(symbol, order, time, reported(price), fill, status, 0, "", true);
  }
}

bool FuturesSnapshotHandler::fillFromQuantity(long long& budget, double ratio, long long price,
                                              FuturesRestingOrder& entry, long long time) {
  // The fill is capped by both the resting quantity and the share of the budget. With a budget of
  // 100 and a share of 50, an order resting with 30 takes 30 and leaves a budget of 70, from which
  // the next order's share is worked out. A share of 0 reports nothing.
  long long fill = std::min(entry.restingQty, ratioShare(budget, ratio));
  if (fill <= 0) return false;
  budget -= fill;
  entry.restingQty -= fill;
  endMatchNanos = matchStamp();
  int status = entry.restingQty == 0 ? STATUS_FILLED : STATUS_PARTLY_FILLED;
  reportOrderStatus(symbol, entry, time, reported(price), fill, status, 0, "", true);
  return true;
}

// Each order tries four sources in a fixed order and goes on to the next only while something is
// left to fill. The budgets live in the snapshots themselves, so orders earlier in the book are
// served first.
void FuturesSnapshotHandler::matchRestingOrders(RestingOrderSet<FuturesRestingOrder>& book, long long time) {
  FuturesSnapshotQuote& cur = *current_;
  FuturesSnapshotQuote& prev = *previous_;  // its best level's quantity is a budget too
  bool buy = book.buySide();
  for (auto it = book.begin(); it != book.end();) {
    FuturesRestingOrder& entry = it->second;
    long long p = entry.workingPrice;
    bool filled = false;
    // Traded volume, when the last price reached the order (a last price of 0 is none).
    if (cur.lastPrice != 0 && (buy ? p >= cur.lastPrice : p <= cur.lastPrice))
      filled |= fillFromQuantity(buy ? cur.totalOfferQty : cur.totalBidQty, config->matchingRatio, cur.lastPrice,
                                 entry, time);
    // The depth.
    if (entry.restingQty > 0) {
      // matchAgainstDepth counts in openQty while a resting order counts in restingQty, so the
      // quantity is carried over to a copy and written back afterwards. The comparison for filled
      // must come before the write-back.
      FuturesUserOrderRecord order = entry;
      order.openQty = entry.restingQty;
      matchAgainstDepth(cur, order, time, true);
      filled |= order.openQty != entry.restingQty;
      entry.restingQty = order.openQty;
    }
    // A new low reaching a buy, a new high reaching a sell (0 is no low or high).
    if (entry.restingQty > 0) {
      // For a buy at 100, a low that drops from 102 to 99 counts as a move, and the fill is made
      // at the order's own price of 100.
      bool moved = buy ? cur.lowPrice != 0 && cur.lowPrice < prev.lowPrice && cur.lowPrice <= p
                       : cur.highPrice != 0 && cur.highPrice > prev.highPrice && cur.highPrice >= p;
      if (moved)
        filled |= fillFromQuantity(buy ? cur.totalOfferQty : cur.totalBidQty, config->matchingRatio, p, entry, time);
    }
    // The best price of the order's own side moved past it: the queue ahead traded (an
    // empty side tells nothing).
    if (entry.restingQty > 0) {
      long long before = buy ? prev.bestBid() : prev.bestOffer();
      long long now = buy ? cur.bestBid() : cur.bestOffer();
      // A buy at 100 has been passed when the best bid goes from 100 to 98. If the best bid was
      // 101 before, better bids stood ahead of the order and the test fails.
      bool passed = before != 0 && now != 0 && (buy ? before <= p && before > now : before >= p && before < now);
      if (passed)
        filled |= fillFromQuantity(buy ? prev.bidQty[0] : prev.offerQty[0], config->orderBookMatchingRatio, p, entry,
                                   time);
    }
    if (entry.restingQty == 0) {
      it = book.erase(it);
      continue;
    }
    // The first order that gets nothing ends the pass; those behind it in the book are not tried
    // on this snapshot.
    if (!filled) break;
    ++it;
  }
}

// Orders that arrived between two snapshots are first matched against the earlier one, which is
// still *current_ when advanceTime runs. What they leave is booked and meets the new snapshot as
// resting orders in the same call.
void FuturesSnapshotHandler::onSnapshot(const FuturesSnapshotQuote& quote) {
  beginQuote();
  expireAtDayStart(quote.timestamp);
  arriving = true;
  if (config->queuePositionColumns) statsQuote = quote;
  startMatchNanos = matchStamp();
  bool first = quoteTime == 0;
  if (!first) advanceTime(quote.timestamp);
  appendMatchResults();
  arriving = false;
  // Swapping the pointers keeps the last snapshot as *previous_ without copying it; the older one
  // is then overwritten.
  std::swap(current_, previous_);
  *current_ = quote;
  quoteTime = quote.timestamp;
  matchRestingOrders(buyBook, quote.timestamp);
  matchRestingOrders(sellBook, quote.timestamp);
  // Before the first snapshot there is no depth to match, and checkUserOrder would refuse the
  // waiting orders for lack of a quote. They are therefore admitted only once the snapshot is in
  // place.
  if (first) {
    arriving = true;
    advanceTime(quote.timestamp);
  }
  appendMatchResults();
}

void FuturesSnapshotHandler::advanceTime(long long time) {
  bool latencySet = config->latency != LATENCY_UNTIL_RELEASED;
  // A pause holds back orders only; the cancel loop at the end still runs.
  if (!activationPaused(exchangeKind, time)) {
    while (!pendingOrders.empty()) {
      const FuturesUserOrderRecord& head = pendingOrders.front();
      // With a latency set, an order arriving exactly at the snapshot's time waits for the next
      // one.
      if (head.arrivalTime >= time && latencySet) break;
      if (head.arrivalTime < time) {
        long long arrival = head.arrivalTime;
        // Keeps requests in arrival order: with a cancel at 1003, an order at 1005 and a snapshot
        // at 1010, the cancel runs first. A cancel with the same arrival time as the order runs
        // after it, so it can find that order booked.
        while (!pendingCancels.empty() && pendingCancels.front().arrivalTime < arrival) {
          FuturesUserOrderRecord request = pendingCancels.front();
          pendingCancels.pop_front();
          cancelUserOrder(request, time);
        }
      }
      FuturesUserOrderRecord order = pendingOrders.front();
      pendingOrders.pop_front();
      checkUserOrder(*current_, order, time);
      book(order);
    }
  }
  // Cancels are due at an equal time as well, unlike orders.
  while (!pendingCancels.empty() && pendingCancels.front().arrivalTime <= time) {
    FuturesUserOrderRecord request = pendingCancels.front();
    pendingCancels.pop_front();
    cancelUserOrder(request, time);
  }
}

TablePtr FuturesSnapshotHandler::getOpenOrders() {
  bool withPosition = config->queuePositionColumns != 0;
  OpenOrderTable table(symbol, withPosition,
                       static_cast<INDEX>(buyBook.size() + sellBook.size() + pendingOrders.size()));
  for (const RestingOrderSet<FuturesRestingOrder>* book : {&buyBook, &sellBook}) {
    for (const auto& entry : *book) {
      const FuturesRestingOrder& o = entry.second;
      table.add(o.orderId, o.timestamp, reported(o.limitPrice), o.orderQty, o.restingQty, o.direction, true);
      if (!withPosition) continue;
      const FuturesSnapshotQuote& q = statsQuote;
      // The position follows workingPrice, the price used for matching, while the row above shows
      // limitPrice.
      QueuePosition p = o.isBuy ? queuePositionOf(q.bidPrice, q.bidQty, q.bidLevels, o.workingPrice, true)
                                : queuePositionOf(q.offerPrice, q.offerQty, q.offerLevels, o.workingPrice, false);
      table.setPosition(p, LONG_NULL, quoteTime);
    }
  }
  // A pending order has no queue position, but its row shows the handler's time as every
  // row does.
  for (const FuturesUserOrderRecord& o : pendingOrders) {
    table.add(o.orderId, o.timestamp, reported(o.limitPrice), o.orderQty, o.openQty, o.direction, false);
    table.setUpdateTime(quoteTime);
  }
  return table.table();
}

void FuturesSnapshotHandler::resetState(bool cancelOrders) {
  // Cancelled rows must be created while the orders still exist and written before clearState
  // drops them.
  if (cancelOrders) expireOrders(quoteTime, true);
  appendMatchResults();
  clearState();
  // Both slots are blanked, so it does not matter which of them current_ points to; a timestamp of
  // 0 again means no quote.
  quotes_[0] = FuturesSnapshotQuote();
  quotes_[1] = FuturesSnapshotQuote();
  statsQuote = FuturesSnapshotQuote();
  arriving = false;
}

}  // namespace vlm::MatchingEnginePlugin

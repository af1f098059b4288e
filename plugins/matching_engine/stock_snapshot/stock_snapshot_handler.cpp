/*
 * Matches the orders of one symbol against successive market snapshots and reports every outcome
 * through reportOrderStatus. insertUserOrder stamps an arrival time, then either executes the
 * order at once or parks it in pendingOrders or pendingCancels. releasePendingOrders and
 * advanceTime drain those queues through addToBook, which checks the order, executes it by
 * matchUserOrders and rests what is left in buyBook or sellBook. onSnapshot fixes the sequence:
 * orders already waiting meet the old snapshot, then the new one replaces it and the resting
 * orders fill. Fills reduce quantities inside the current snapshot, so the order in which orders
 * are processed decides who gets what. Prices are integers in thousandths and are divided by
 * 1000.0 for reports.
 */
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_handler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine_support/exceptions.h"
#include "plugins/matching_engine/core/lot_fill_plan.h"
#include "plugins/matching_engine/core/open_orders.h"
#include "plugins/matching_engine/core/ratio_share.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::MatchingEnginePlugin {

namespace stock_snapshot_detail {

// No offer level can lie above this price, so a sweep with it stops on quantity or depth and not
// on price. The sell counterpart is 0.
constexpr long long kMarketBuyPrice = std::numeric_limits<long long>::max();
// Milliseconds since midnight: 9 * 3600 + 29 * 60 + 59 = 34199 seconds, plus 999 ms, the last
// instant before 09:30.
constexpr int TOD_092959 = 34199999;

// The quantity at `price` among the first `levels` levels (0 when none has that price).
long long qtyAt(const long long* prices, const long long* qtys, int levels, long long price) {
  for (int i = 0; i < levels; ++i)
    if (prices[i] == price) return qtys[i];
  return 0;
}

// A trade (or the best opposite level) at `tradePrice` reaches an order at `price` (at or
// through it).
bool reaches(bool buy, long long tradePrice, long long price) { return buy ? tradePrice <= price : tradePrice >= price; }

}  // namespace stock_snapshot_detail

using namespace stock_snapshot_detail;

// Queue mode decides whether a booked order starts with the quantity shown at its price as
// queueAhead or with LONG_NULL. XBOND_SNAPSHOT data turns it on whatever the match mode.
StockSnapshotHandler::StockSnapshotHandler(const std::string& symbolName, const HandlerContext& context)
    : StockHandler(symbolName, context),
      queueMode(context.config->dataType == XBOND_SNAPSHOT || context.config->matchMode == 2 ||
                context.config->matchMode == 3) {}

// ---- reports ---------------------------------------------------------------------------------

QueuePosition StockSnapshotHandler::computeQueuePosition(bool isBuy, long long price) const {
  // Reads the copy made when the snapshot arrived, because matching reduces the quantities of the
  // current snapshot. The copy is kept up only with queuePositionColumns set, so callers test that
  // option first.
  const StockSnapshotQuote& q = queueSnapshot;
  return isBuy ? queuePositionOf(q.bidPrices(), q.bidQtys(), q.bidLevels, price, true)
               : queuePositionOf(q.offerPrices(), q.offerQtys(), q.offerLevels, price, false);
}

// Builds the output row for every status change. startMatchNanos and endMatchNanos are handed over
// as fields, so a caller sets endMatchNanos just before it reports a fill.
void StockSnapshotHandler::reportOrderStatus(const std::string&, const StockUserOrderRecord& order, long long time,
                                             double tradePrice, long long tradeQty, int status, long long queueValue,
                                             const std::string& message, bool queueColumns) {
  logRefusal(status, message);
  // The reported time is not allowed to precede the order's arrival. Callers rely on this when
  // they pass 0 or an older quote time.
  StockOrderDetail& d =
      addBaseDetail(order, std::max(time, order.arrivalTime), tradePrice, tradeQty, status, message);
  // Refusals get no queue columns; the order had no place in a queue.
  bool positioned = status == STATUS_PARTLY_FILLED || status == STATUS_FILLED || status == STATUS_CANCELLED ||
                    status == STATUS_ACCEPTED;
  if (config->queuePositionColumns && queueColumns && positioned) {
    QueuePosition p = computeQueuePosition(order.isBuy, order.workingPrice);
    d.openVolumeWithBetterPrice = p.openVolumeWithBetterPrice;
    d.openVolumeWithWorsePrice = p.openVolumeWithWorsePrice;
    d.openVolumeAtOrderPrice = p.openVolumeAtOrderPrice;
    d.depthWithBetterPrice = p.depthWithBetterPrice;
    // Trades are subtracted from queueAhead without a floor, so the value can be negative here and
    // is shown as 0.
    if (config->matchMode == 2) d.priorOpenVolumeAtOrderPrice = std::max(queueValue, 0LL);
  }
  // extraInt is 0 for a confirmation, 1 for a fill of a resting order, 2 for a fill while orders
  // are being admitted (arrivalPhase) and 3 for cancellations and refusals.
  if (status == STATUS_ACCEPTED)
    d.extraInt = 0;
  else if (status == STATUS_PARTLY_FILLED || status == STATUS_FILLED)
    d.extraInt = arrivalPhase ? 2 : 1;
  else
    d.extraInt = 3;
  if (status == STATUS_PARTLY_FILLED || status == STATUS_FILLED) {
    d.startMatchTime = startMatchNanos;
    d.endMatchTime = endMatchNanos;
  }
  d.seqNum = options->takeSeqNum();
  // The composite row carries the record being reported.
  if (config->compositeOutputEnabled) orderDetails.appendComposite(d);
  // Restarts the stamp so that the next fill of the same pass is timed from this report and not
  // from the start of the pass.
  startMatchNanos = matchStamp();
}

// Reports acceptance at most once per order, which lets several paths call it without checking.
// With ackFlag off it does nothing and order.confirmed stays false.
void StockSnapshotHandler::confirm(StockUserOrderRecord& order, long long time, long long queueValue,
                                   bool queueColumns) {
  if (!config->ackFlag || order.confirmed) return;
  // This overwrites the order's own field. Code that needs a market order's matching price has to
  // set it after the confirmation, as checkUserOrder does for orders confirmed earlier.
  if (isMarketKind(order.orderType)) order.workingPrice = 0;
  reportOrderStatus(symbol, order, time, 0.0, 0, STATUS_ACCEPTED, queueValue, "", queueColumns);
  order.confirmed = true;
}

void StockSnapshotHandler::reject(StockUserOrderRecord& order, long long time, const char* message) {
  // Read before resetRefused runs, so the reported status does not depend on what that call
  // changes in the order.
  bool cancel = order.orderType == CANCEL_ORDER;
  resetRefused(order);
  reportOrderStatus(symbol, order, time, 0.0, 0, cancel ? STATUS_CANCEL_REJECTED : STATUS_REJECTED, 0, message, true);
}

// The cancelled quantity goes out as the report's trade quantity. Zeroing openQty afterwards is
// what keeps addToBook from resting the order.
void StockSnapshotHandler::cancelRest(StockUserOrderRecord& order, long long time, long long queueValue,
                                      bool queueColumns) {
  if (order.openQty == 0) return;
  reportOrderStatus(symbol, order, time, 0.0, order.openQty, STATUS_CANCELLED, queueValue, "", queueColumns);
  order.openQty = 0;
}

long long StockSnapshotHandler::queueValueOf(const StockUserOrderRecord& order) const {
  if (!queueMode) return LONG_NULL;
  StockSnapshotQuote::Side own = currentSnapshot().side(order.isBuy);
  return qtyAt(own.prices, own.qtys, own.levels, order.workingPrice);
}

// The comparison is strict: with a close of 10000 a buy at 10010 passes, and a buy at exactly
// 10000 does not.
bool StockSnapshotHandler::pricedThroughClose(const StockUserOrderRecord& order) const {
  return order.isBuy ? order.workingPrice > closePrice : order.workingPrice < closePrice;
}

// ---- admission ---------------------------------------------------------------------------------

void StockSnapshotHandler::insertUserOrder(StockUserOrderRecord& order) {
  // m is the time of this symbol's last snapshot, 0 before the first. g is the clock used for
  // reports; with mutualTrigger it can run ahead of m.
  long long m = quoteTime;
  long long g = options->mutualTrigger ? std::max(m, options->latestQuoteTime) : m;
  bool untilReleased = config->latency == LATENCY_UNTIL_RELEASED;
  startMatchNanos = matchStamp();
  arrivalPhase = true;
  stampArrival(order);  // (at m)
  // LATENCY_UNTIL_RELEASED is a marker and not a duration, so it must not be added to the
  // timestamp.
  order.arrivalTime = order.timestamp + (untilReleased ? 0 : config->latency);
  if (symbol.empty()) {
    if (order.orderType != CANCEL_ORDER) confirm(order, g, LONG_NULL, false);
    reject(order, g, EMPTY_SYMBOL_REFUSAL);
    return;
  }
  if (const char* failure = orderInputFailure(order)) {
    confirm(order, g, LONG_NULL, false);
    reject(order, g, failure);
    return;
  }
  // Without a quote there is no price for a market variant, and without latency it has no later
  // arrival to wait for.
  if (isMarketVariant(order.orderType) && m == 0 && noLatency) {
    confirm(order, order.arrivalTime, LONG_NULL, false);
    reject(order, order.arrivalTime, NO_QUOTE_FOR_MARKET_ORDER);
    return;
  }
  if (order.orderType == CANCEL_ORDER) {
    if (options->mutualTrigger) {
      if (order.arrivalTime > g) {
        pendingCancels.push_back(order);
        return;
      }
      // An order that arrived before this cancel is booked first, so it gets its chance to trade,
      // and the cancel then takes what is left.
      if (m != 0) activatePendingOrder(order.orderId, order.arrivalTime, g);
      cancelUserOrder(order, g, false);
    } else if (untilReleased) {
      cancelUserOrder(order, std::max(g, order.arrivalTime), false);
    } else if (order.arrivalTime > m || m == 0) {
      // Pending cancels are drained from the front until one is too late, so the queue relies on
      // requests being added in order of arrival.
      pendingCancels.push_back(order);
    } else {
      cancelUserOrder(order, m, false);
    }
    return;
  }
  // An order arriving exactly at the snapshot's time counts as arrived only with zero latency.
  // With latency 500 and timestamp 1000 it arrives at 1500: a snapshot at 1500 leaves it waiting,
  // one at 1501 admits it.
  bool arrived = m != 0 && (untilReleased || order.arrivalTime < m || (config->latency == 0 && order.arrivalTime <= m));
  if (arrived) {
    addToBook(currentSnapshot(), order, m);
    return;
  }
  // A queued order of a type the exchange does not take would stop every later snapshot
  // of the symbol: it is refused here instead.
  if (!takesOrderType(order.orderType))
    throw RuntimeException("appendMsg:: UserOrder wrong order Type " + std::to_string(order.orderType));
  // Time 0 is raised to the arrival time by reportOrderStatus. With mutualTrigger an order still
  // ahead of g stays unconfirmed here and is confirmed later by advanceTime.
  if (untilReleased)
    confirm(order, 0, LONG_NULL, false);
  else if (!options->mutualTrigger || order.arrivalTime <= g)
    confirm(order, g, LONG_NULL, false);
  pendingOrders.push_back(order);
}

// Validates an arriving order, turns its type into a working price and passes it to the exchange's
// matchUserOrders. On return openQty holds what still has to rest.
void StockSnapshotHandler::checkUserOrder(StockSnapshotQuote& snapshot, StockUserOrderRecord& order,
                                          long long time) {
  if (options->mutualTrigger) confirm(order, time, 0, false);
  const char* failure = orderRuleFailure(order);
  int type = order.orderType;
  bool marketVariant = type >= 7 && type <= 10;
  // A limit price of 0 means that the snapshot has none. Types below LIMIT_ORDER and types 7 to 10
  // skip the check.
  if (!failure && type >= LIMIT_ORDER && !marketVariant &&
      ((snapshot.upLimitPrice != 0 && snapshot.upLimitPrice < order.workingPrice) ||
       (snapshot.downLimitPrice != 0 && snapshot.downLimitPrice > order.workingPrice)))
    failure = PRICE_LIMIT_REFUSAL;
  if (failure) {
    confirm(order, time, LONG_NULL, false);
    reject(order, time, failure);
    return;
  }
  startMatchNanos = matchStamp();
  bool shanghai = exchangeCode == 0;
  // With exchange code 0, types 9 and 10 carry a price of their own that bounds the best price
  // taken below. Elsewhere they go straight to matchUserOrders.
  bool bounded = shanghai && (type == 9 || type == 10);
  if (type >= LIMIT_ORDER && !bounded) {
    matchUserOrders(snapshot, order, time);
    return;
  }
  if (type <= 4) order.workingPrice = order.isBuy ? kMarketBuyPrice : 0;
  if (type == 0 || type == 1 || type == 4) {
    matchUserOrders(snapshot, order, time);
    return;
  }
  // Types 2 and 9: the best price of the order's own side; 3 and 10: the best opposite.
  bool ownSide = type == 2 || type == 9;
  // The comparison covers four cases: own side gives the bid for a buy and the offer for a sell,
  // opposite side gives the offer for a buy and the bid for a sell.
  long long best = (ownSide == order.isBuy) ? snapshot.bestBid() : snapshot.bestOffer();
  // With that side empty there is no price to take, so the whole order is confirmed and cancelled.
  if (best == 0) {
    confirm(order, time, LONG_NULL, true);
    cancelRest(order, time, LONG_NULL, false);
    return;
  }
  // The order's price is the worst it accepts. A buy bounded at 10050 takes a best price of 10030
  // as it is, but a best price of 10080 is cut to 10050.
  if (bounded) best = order.isBuy ? std::min(order.workingPrice, best) : std::max(order.workingPrice, best);
  // From here on it is an ordinary limit order, so a rest can be booked. limitPrice is changed too
  // because getOpenOrders shows that field.
  order.orderType = LIMIT_ORDER;
  order.workingPrice = order.limitPrice = best;
  matchUserOrders(snapshot, order, time);
}

void StockSnapshotHandler::addToBook(StockSnapshotQuote& snapshot, StockUserOrderRecord& order, long long time) {
  checkUserOrder(snapshot, order, time);
  if (order.openQty == 0) return;
  // Read after matching, so the queue value comes from the snapshot as the order's own execution
  // left it.
  long long queueValue = queueMode ? queueValueOf(order) : LONG_NULL;
  rest(StockRestingOrder(order, order.openQty, queueValue));
}

long long StockSnapshotHandler::activatePendingOrder(long long orderId, long long cancelArrival, long long time) {
  for (size_t i = 0; i < pendingOrders.size(); ++i) {
    if (pendingOrders[i].orderId != orderId) continue;
    // A cancel that arrived no later than the order does not activate it. A cancelArrival of -1
    // switches this test off.
    if (cancelArrival != -1 && cancelArrival <= pendingOrders[i].arrivalTime) return -1;
    // Copied before the erase, which would otherwise leave a reference into the deque dangling
    // while the order is matched.
    StockUserOrderRecord order = pendingOrders[i];
    pendingOrders.erase(pendingOrders.begin() + static_cast<long>(i));
    addToBook(currentSnapshot(), order, time);
    return static_cast<long long>(i);
  }
  return -1;
}

// Lets the target trade up to the cancel's time before removing the rest. Before the first quote
// there is no snapshot to trade against, so the activation is skipped.
void StockSnapshotHandler::applyCancel(StockUserOrderRecord& request, long long time, size_t* cursor) {
  if (quoteTime != 0) {
    long long at = activatePendingOrder(request.orderId, request.arrivalTime, time);
    // Removing an entry in front of the cursor shifts the later ones down by one. With the cursor
    // at 3 and index 1 removed, the same order is now at 2.
    if (cursor && at >= 0 && static_cast<size_t>(at) < *cursor) --*cursor;
  }
  cancelUserOrder(request, time, false);
}

// ---- the clock ---------------------------------------------------------------------------------

void StockSnapshotHandler::advanceTime(long long t, bool activate) {
  arrivalPhase = true;
  // Entries in front of the cursor were confirmed but stay pending. The cursor moves only past
  // such an order; a booked one is erased and its successor slides into its place. The loop stops
  // at the first later arrival, so it needs pendingOrders in arrival order.
  size_t cursor = 0;
  while (cursor < pendingOrders.size() && pendingOrders[cursor].arrivalTime <= t) {
    long long arrival = pendingOrders[cursor].arrivalTime;
    bool applied = false;
    // Cancels strictly earlier than the order go first. On equal arrival times the order is
    // handled first and the cancel in a later step.
    while (!pendingCancels.empty() && pendingCancels.front().arrivalTime < arrival) {
      StockUserOrderRecord request = pendingCancels.front();
      pendingCancels.pop_front();
      applyCancel(request, t, &cursor);
      applied = true;
    }
    if (applied) continue;  // a cancel may have taken or booked pending orders: look again
    StockUserOrderRecord& order = pendingOrders[cursor];
    // An order arriving exactly at t is confirmed but stays queued until a later time, the same
    // strict rule as in releasePendingOrders.
    if (activate && order.arrivalTime < t && quoteTime != 0) {
      StockUserOrderRecord arrived = order;
      pendingOrders.erase(pendingOrders.begin() + static_cast<long>(cursor));
      addToBook(currentSnapshot(), arrived, t);
      continue;
    }
    confirm(order, t, LONG_NULL, false);
    ++cursor;
  }
  while (!pendingCancels.empty() && pendingCancels.front().arrivalTime <= t) {
    StockUserOrderRecord request = pendingCancels.front();
    pendingCancels.pop_front();
    applyCancel(request, t, nullptr);
  }
  appendMatchResults();
}

// Runs before a new snapshot is taken over, or right after the very first one, and executes the
// waiting orders against the current snapshot. Orders and cancels are merged by arrival time.
void StockSnapshotHandler::releasePendingOrders(long long t) {
  if (options->mutualTrigger) {
    advanceTime(t, true);
    return;
  }
  bool untilReleased = config->latency == LATENCY_UNTIL_RELEASED;
  while (!pendingOrders.empty()) {
    long long arrival = pendingOrders.front().arrivalTime;
    // Orders held until release ignore their arrival time and all go now.
    if (arrival >= t && !untilReleased) break;
    if (arrival < t) {
      bool applied = false;
      while (!pendingCancels.empty() && pendingCancels.front().arrivalTime < arrival) {
        StockUserOrderRecord request = pendingCancels.front();
        pendingCancels.pop_front();
        // No activation is needed, unlike in applyCancel: orders ahead in the queue are already
        // booked when this cancel's turn comes.
        cancelUserOrder(request, t, false);
        applied = true;
      }
      if (applied) continue;  // a cancel may have taken the first pending order
    }
    StockUserOrderRecord order = pendingOrders.front();
    pendingOrders.pop_front();
    addToBook(currentSnapshot(), order, t);
  }
  while (!pendingCancels.empty() && pendingCancels.front().arrivalTime <= t) {
    StockUserOrderRecord request = pendingCancels.front();
    pendingCancels.pop_front();
    cancelUserOrder(request, t, false);
  }
  // Orders still waiting at the close can no longer execute on arrival; they are refused or rested
  // without matching.
  if (timeOfDay(t) >= TOD_1500) releaseAtClose(t);
}

void StockSnapshotHandler::releaseAtClose(long long t) {
  while (!pendingOrders.empty()) {
    StockUserOrderRecord order = pendingOrders.front();
    pendingOrders.pop_front();
    // checkUserOrder is bypassed here, so the snapshot's price limits are not applied to these
    // orders.
    const char* failure = orderRuleFailure(order);
    // A market order left at the close would vanish without a report: it is refused.
    if (!failure && order.orderType != LIMIT_ORDER) failure = "after market close, market order is not allowed. ";
    if (failure) {
      confirm(order, t, LONG_NULL, false);
      reject(order, t, failure);
      continue;
    }
    // The order did not go through matching and joins with nobody ahead of it.
    if (order.openQty > 0) rest(StockRestingOrder(order, order.openQty, 0));
  }
}

void StockSnapshotHandler::onSnapshot(StockSnapshotQuote& quote) {
  beginQuote();
  long long m0 = quoteTime;
  // Copied before the waiting orders are released, so their reports already show queue positions
  // in the new book.
  if (config->queuePositionColumns) queueSnapshot.copyBook(quote);
  startMatchNanos = matchStamp();
  arrivalPhase = true;
  // The current snapshot is still the old one here: orders that arrived before the new quote trade
  // against the book they met, stamped with the new quote's time.
  if (m0 != 0) releasePendingOrders(quote.time);
  appendMatchResults();
  arrivalPhase = false;
  bool match = true;
  if (!options->mutualTrigger) {
    // Returning before the swap leaves both the quote and the stored snapshots untouched. A last
    // quote at exactly 15:00 does not stop the next one.
    if (timeOfDay(m0) > TOD_1500) return;  // after the close nothing matches any more
    int tod = timeOfDay(quote.time);
    // Quotes from 09:15 to 09:29:59.999 and from 14:57 to 15:00 are stored but fill no resting
    // orders. Day bars are exempt, and so is a quote after 15:00, which matches at the close
    // price.
    match = isDayBar || !((tod >= TOD_0915 && tod <= TOD_092959) || (tod >= TOD_1457 && tod <= TOD_1500));
  }
  // The older snapshot's storage receives the new quote. The former current one becomes previous_,
  // with the quantities that matching left in it; volumeOffer reads the queue ahead from there.
  std::swap(current_, previous_);
  current_->takeOver(quote);
  quoteTime = currentSnapshot().time;
  // Set before matching, so the fills of this same snapshot are already priced at the close.
  if (!options->mutualTrigger && timeOfDay(quoteTime) > TOD_1500) closePrice = currentSnapshot().lastPrice;
  if (match) {
    // Only matching mode 2 reads the trades, in the quote they came with.
    if (config->matchMode == 2) matchAgainstTrades(quote.trades, quoteTime);
    matchRestingOrders(buyBook, quoteTime);
    matchRestingOrders(sellBook, quoteTime);
  }
  // Before the first snapshot there was no book to execute against, so the orders that waited for
  // it are released now.
  if (m0 == 0) {
    arrivalPhase = true;
    releasePendingOrders(quoteTime);
  }
  appendMatchResults();
}

// ---- matching ------------------------------------------------------------------------------

StockSnapshotHandler::VolumeOffer StockSnapshotHandler::volumeOffer(const StockSnapshotQuote& snapshot,
                                                                   const StockUserOrderRecord& order,
                                                                   long long open) const {
  VolumeOffer offer;
  long long last = snapshot.lastPrice;
  if (last < 1) return offer;
  long long p = order.workingPrice;
  // This total shrinks as orders fill, so it is what earlier orders left and not the quantity the
  // snapshot arrived with.
  long long volume = order.isBuy ? snapshot.totalOfferQty : snapshot.totalBidQty;
  long long fill = 0;
  if (p == last) {
    StockSnapshotQuote::Side own = previous_->side(order.isBuy);
    long long ahead = qtyAt(own.prices, own.qtys, own.levels, p);
    // At the last price the displayed queue is served first. With volume 1000, 300 ahead, a ratio
    // of 0.5 and 500 open, the offer is (1000 - 300) * 0.5 = 350.
    if (volume > ahead) fill = std::min(open, ratioShare(volume - ahead, config->matchingRatio));
  } else if (order.isBuy ? p > last : p < last) {
    fill = std::min(open, ratioShare(volume, config->matchingRatio));
  }
  if (fill <= 0) return offer;
  offer.offered = true;
  offer.price = p;
  if (closePrice != 0) {
    if (!pricedThroughClose(order)) return offer;
    offer.price = closePrice;
  }
  offer.qty = fill;
  return offer;
}

bool StockSnapshotHandler::mayFill(const StockSnapshotQuote& snap, bool buy, long long price) const {
  long long best = buy ? snap.bestOffer() : snap.bestBid();
  if (best != 0 && (buy ? best <= price : best >= price)) return true;  // the depth reaches it
  bool volumeStep =
      config->matchMode == 1 && config->matchingRatio != 0 && (buy ? snap.totalOfferQty : snap.totalBidQty) > 0;
  long long last = snap.lastPrice;
  // This price test has to stay at least as wide as the one in volumeOffer, or a book with fills
  // due would be skipped.
  return volumeStep && last >= 1 && (buy ? price >= last : price <= last);  // the traded volume may
}

// Walks one book from its best order. For each order it collects offers from the traded volume and
// the depth, rounds their sum to lots and then takes the fills out of the snapshot.
void StockSnapshotHandler::matchRestingOrders(RestingOrderSet<StockRestingOrder>& book, long long t) {
  StockSnapshotQuote& snap = currentSnapshot();
  bool buy = book.buySide();
  if (book.empty() || !mayFill(snap, buy, book.bestPrice())) return;  // before the levels are read
  StockSnapshotQuote::Side opposite = snap.side(!buy);
  long long* prices = opposite.prices;
  long long* qtys = opposite.qtys;
  int levels = opposite.levels;
  // A reference, so each fill reduces the volume that the next order in the book sees.
  long long& volume = buy ? snap.totalOfferQty : snap.totalBidQty;
  thread_local LotFillPlan plan;  // source 0: the traded volume; source i + 1: level i
  for (auto it = book.begin(); it != book.end();) {
    StockRestingOrder& order = it->second;
    if (order.restingQty == 0) {
      it = book.erase(it);
      continue;
    }
    bool volumeStep = config->matchMode == 1 && config->matchingRatio != 0 && volume > 0;
    VolumeOffer fromVolume = volumeStep ? volumeOffer(snap, order, order.restingQty) : VolumeOffer();
    bool offered = fromVolume.offered;
    plan.clear();
    // Added even when it is 0. Source 0 must exist for source k to mean level k - 1 in the loop
    // below.
    plan.offer(fromVolume.qty);
    long long open = order.restingQty - fromVolume.qty;
    if (levels == 0 && !volumeStep) break;
    for (int i = 0; i < levels && open > 0; ++i) {
      long long level = prices[i];
      if (level == 0 || (buy ? level > order.workingPrice : level < order.workingPrice)) break;
      if (closePrice != 0 && !pricedThroughClose(order)) break;
      long long available = std::min(open, ratioShare(qtys[i], config->orderBookMatchingRatio));
      if (available > 0) offered = true;
      plan.offer(available);
      open -= available;
    }
    // Rounding the sum and not each source lets odd pieces combine. With a lot of 100, offers of
    // 150 and 130 total 280 and become 200: 150 from the first source and 50 from the second.
    plan.roundTotalTo(roundToLot(plan.total(), buy));
    for (size_t k = 0; k < plan.size(); ++k) {
      long long fill = plan[k];
      if (fill <= 0) continue;
      endMatchNanos = matchStamp();
      // Compared before the subtraction, while restingQty still includes this fill.
      int status = fill == order.restingQty ? STATUS_FILLED : STATUS_PARTLY_FILLED;
      order.restingQty -= fill;
      long long price;
      long long queueValue = order.queueAhead;
      if (k == 0) {
        volume -= fill;
        price = fromVolume.price;
        queueValue = LONG_NULL;
      } else {
        qtys[k - 1] -= fill;
        price = prices[k - 1];
      }
      reportOrderStatus(symbol, order, t, static_cast<double>(price) / 1000.0, fill, status, queueValue, "", true);
    }
    if (order.restingQty == 0)
      it = book.erase(it);
    else if (offered)
      ++it;
    if (!offered) break;  // nothing was on offer to this order: none behind it gets any
  }
}

// Fills both books from the snapshot's trades and then moves the queues. The passes do not reduce
// the trade quantities, so a buy and a sell order can each fill from the same trade.
void StockSnapshotHandler::matchAgainstTrades(SnapshotTradeGroup& group, long long t) {
  const std::vector<long long>& prices = group.prices;
  const std::vector<long long>& qtys = group.qtys;
  long long trades = static_cast<long long>(prices.size());
  // The sell book reads trades from this position and the buy book reads all of them. Clamping
  // keeps the start inside the vector.
  size_t first = static_cast<size_t>(std::clamp<long long>(group.cursor, 0, trades));
  // The highest and lowest trade prices (from the cursor, and of all trades): a book whose
  // best order no trade reaches is neither filled nor moved up its queue.
  long long highFromCursor = 0, high = 0, low = 0;
  for (size_t k = 0; k < prices.size(); ++k) {
    long long p = prices[k];
    if (p <= 0) continue;
    high = std::max(high, p);
    low = low == 0 ? p : std::min(low, p);
    if (k >= first) highFromCursor = std::max(highFromCursor, p);
  }
  auto reached = [&](RestingOrderSet<StockRestingOrder>& book, long long highest, long long lowest) {
    if (book.empty() || highest == 0) return false;
    long long best = book.bestPrice();
    return book.buySide() ? lowest <= best : highest >= best;
  };
  // The lowest price is passed as 0 because a sell book is tested against the highest trade alone.
  if (reached(sellBook, highFromCursor, 0)) tradePass(sellBook, group, static_cast<long long>(first), t);
  if (reached(buyBook, high, low)) tradePass(buyBook, group, 0, t);
  group.cursor = trades;
  // The trades at or through a resting order's price shorten the queue ahead of it.
  for (RestingOrderSet<StockRestingOrder>* book : {&sellBook, &buyBook}) {
    // Done after both passes, which need queueAhead as it stood before these trades; lowering it
    // earlier would count the same trades twice.
    if (!reached(*book, high, low)) continue;
    for (auto& entry : *book) {
      StockRestingOrder& order = entry.second;
      long long traded = 0;
      for (size_t k = 0; k < prices.size(); ++k)
        if (prices[k] > 0 && reaches(order.isBuy, prices[k], order.workingPrice)) traded += qtys[k];
      // Orders further back are priced no better, so a trade that misses this one misses them too.
      if (traded == 0) break;
      order.queueAhead -= traded;
    }
  }
}

// Plays the trades against the book while tracking how much of them the queue absorbs. Example
// with a lot of 100, two orders of 100 at one price, each with queueAhead 300, and a trade of 500:
// 300 goes to the queue and 100 to the first order. The second then has 300 + 100 ahead, which the
// counter has reached, and it takes the last 100.
void StockSnapshotHandler::tradePass(RestingOrderSet<StockRestingOrder>& book, const SnapshotTradeGroup& group,
                                     long long first, long long t) {
  const std::vector<long long>& prices = group.prices;
  const std::vector<long long>& qtys = group.qtys;
  auto cursor = book.begin();
  long long levelPrice = cursor == book.end() ? 0 : cursor->second.workingPrice;
  // Quantity our own orders took at this price; it stands ahead of the next order at the same
  // price.
  long long levelFilled = 0;
  // Trade quantity used up so far at or through levelPrice, by the queue and by our own orders.
  long long counter = 0;
  long long carried = 0;  // taken by the cursor's order from the trades, not yet a whole lot
  bool buy = book.buySide();
  for (size_t k = static_cast<size_t>(std::max(first, 0LL)); k < prices.size() && cursor != book.end(); ++k) {
    long long tradePrice = prices[k];
    if (tradePrice <= 0) continue;  // no price
    long long q = qtys[k];
    while (cursor != book.end() && q > 0) {
      StockRestingOrder& order = cursor->second;
      long long p = order.workingPrice;
      // A new price level has its own queue, so the counter is rebuilt from all earlier trades
      // that reach it, including those before `first`. The part of the current trade already spent
      // is added when its price is strictly through the level.
      if (p != levelPrice) {
        levelPrice = p;
        levelFilled = 0;
        counter = 0;
        for (size_t j = 0; j < k; ++j)
          if (prices[j] > 0 && reaches(buy, prices[j], p)) counter += qtys[j];
        if (buy ? p > tradePrice : p < tradePrice) counter += qtys[k] - q;
      }
      // Both breaks leave this trade but keep the cursor, so the same order is tried against the
      // next trade.
      if (closePrice != 0 && !pricedThroughClose(order)) break;
      if (!reaches(buy, tradePrice, p)) break;
      long long ahead = (order.queueAhead == LONG_NULL ? 0 : order.queueAhead) + levelFilled;
      if (counter < ahead) {
        long long covered = std::min(q, ahead - counter);
        counter += covered;
        q -= covered;
        if (q == 0) break;
      }
      if (order.restingQty == 0) {
        cursor = book.erase(cursor);
        carried = 0;
        continue;
      }
      // The order takes what it can of the trade; lot rounding applies to what it has
      // taken over the snapshot's trades so far, the rest is carried to its next trade.
      long long take = std::min(q, order.restingQty - carried);
      q -= take;
      levelFilled += take;
      counter += take;
      carried += take;
      // With a lot of 100 and trades of 60 and 70, the first yields no fill and carries 60. The
      // second brings the total to 130, fills 100 and carries 30.
      long long fill = roundToLot(carried, buy);
      if (fill <= 0) break;
      carried -= fill;
      order.restingQty -= fill;
      int status = order.restingQty == 0 ? STATUS_FILLED : STATUS_PARTLY_FILLED;
      // A resting order fills at its own price and not at the trade's: a buy at 10020 hit by a
      // trade at 10000 reports 10.02.
      long long price = closePrice != 0 ? closePrice : p;
      reportOrderStatus(symbol, order, t, static_cast<double>(price) / 1000.0, fill, status, 0, "", true);
      if (order.restingQty == 0) {
        cursor = book.erase(cursor);
        carried = 0;
      }
    }
  }
}

// Offers are collected first and quantities change only after lot rounding, so a total that rounds
// to zero leaves the snapshot and the order untouched.
long long StockSnapshotHandler::sweepLevels(StockSnapshotQuote& snapshot, long long t, StockUserOrderRecord& order,
                                            int limit, bool report, long long queueValue) {
  bool buy = order.isBuy;
  // An order the best opposite price does not reach takes nothing: its levels are not
  // read (nor copied out of a lent table), as most limit orders join their own side.
  long long best = buy ? snapshot.bestOffer() : snapshot.bestBid();
  if (best == 0 || !reaches(buy, best, order.workingPrice)) return 0;
  StockSnapshotQuote::Side opposite = snapshot.side(!buy);
  long long* prices = opposite.prices;
  long long* qtys = opposite.qtys;
  int levels = opposite.levels;
  if (limit >= 0) levels = std::min(levels, limit);
  thread_local LotFillPlan plan;
  plan.clear();
  long long open = order.openQty;
  for (int i = 0; i < levels && open > 0; ++i) {
    long long level = prices[i];
    if (level == 0 || (buy ? level > order.workingPrice : level < order.workingPrice)) break;
    long long available = std::min(open, ratioShare(qtys[i], config->orderBookMatchingRatio));
    plan.offer(available);
    open -= available;
  }
  plan.roundTotalTo(roundToLot(plan.total(), buy));
  long long lastFill = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    long long fill = plan[i];
    if (fill <= 0) continue;
    // The level's own price is returned even when the fill is reported at the close price.
    lastFill = prices[i];
    int status = fill == order.openQty ? STATUS_FILLED : STATUS_PARTLY_FILLED;
    order.openQty -= fill;
    qtys[i] -= fill;
    // Without `report` the order and the levels have still been reduced, so the caller has to
    // account for the fills itself.
    if (!report) continue;
    endMatchNanos = matchStamp();
    long long price = closePrice != 0 ? closePrice : prices[i];
    reportOrderStatus(symbol, order, t, static_cast<double>(price) / 1000.0, fill, status, queueValue, "", true);
  }
  return lastFill;
}

// ---- open orders and reset ------------------------------------------------------------------

TablePtr StockSnapshotHandler::getOpenOrders() {
  // Lists the booked orders with their remaining quantity, then the pending ones, which have no
  // queue position yet and get just the update time.
  bool withPosition = config->queuePositionColumns != 0;
  OpenOrderTable table(symbol, withPosition,
                       static_cast<INDEX>(buyBook.size() + sellBook.size() + pendingOrders.size()));
  for (const RestingOrderSet<StockRestingOrder>* book : {&buyBook, &sellBook}) {
    for (const auto& entry : *book) {
      const StockRestingOrder& o = entry.second;
      table.add(o.orderId, o.timestamp, static_cast<double>(o.limitPrice) / 1000.0, o.orderQty, o.restingQty,
                o.isBuy ? 1 : 2, true);
      // The queue ahead is tracked by trades only in matching mode 2; the other modes show null.
      long long prior = config->matchMode == 2 ? std::max(o.queueAhead, 0LL) : LONG_NULL;
      if (withPosition) table.setPosition(computeQueuePosition(o.isBuy, o.workingPrice), prior, quoteTime);
    }
  }
  for (const StockUserOrderRecord& o : pendingOrders) {
    table.add(o.orderId, o.timestamp, static_cast<double>(o.limitPrice) / 1000.0, o.orderQty, o.openQty,
              o.isBuy ? 1 : 2, false);
    table.setUpdateTime(quoteTime);
  }
  return table.table();
}

void StockSnapshotHandler::resetState(bool cancelOrders) {
  if (cancelOrders) {
    // With mutualTrigger the cancellations are stamped with the later shared clock, so they do not
    // appear older than quotes already processed.
    long long t = options->mutualTrigger ? std::max(quoteTime, options->latestQuoteTime) : quoteTime;
    for (StockUserOrderRecord& order : pendingOrders) {
      confirm(order, t, LONG_NULL, true);
      reportOrderStatus(symbol, order, t, 0.0, order.openQty, STATUS_CANCELLED, LONG_NULL, "", true);
    }
    for (RestingOrderSet<StockRestingOrder>* book : {&buyBook, &sellBook})
      for (auto& entry : *book)
        reportOrderStatus(symbol, entry.second, t, 0.0, entry.second.restingQty, STATUS_CANCELLED, LONG_NULL, "",
                          true);
  }
  // Must come before the state is cleared, so that the cancellations just reported are written
  // out.
  appendMatchResults();
  clearOrdersAndClock();
  closePrice = 0;
  // current_ and previous_ may be swapped at this point; blanking both snapshots makes their order
  // irrelevant.
  snapshots_[0] = StockSnapshotQuote();
  snapshots_[1] = StockSnapshotQuote();
  queueSnapshot = StockSnapshotQuote();
  arrivalPhase = false;
}

}  // namespace vlm::MatchingEnginePlugin

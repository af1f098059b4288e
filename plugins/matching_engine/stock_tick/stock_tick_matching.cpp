// The stock tick handler's tick side: one tick through the handler, the matching of the
// user's resting orders against incoming exchange orders and trades, the execution of
// admitted orders against the depth, the interval snapshots and the order reports.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/types/calendar.h"
#include "plugins/matching_engine/stock_tick/stock_tick_handler.h"

namespace vlm::MatchingEnginePlugin {

void StockTickHandler::onTick(const StockTickQuote& tick) {
  beginQuote();
  long long prev = quoteTime;
  tickApplied = false;
  outputSnapshotIfDue(tick.timestamp);
  startMatchNanos = matchStamp();
  lastTick = tick;
  activateBeforeTick(tick, prev);
  quoteTime = tick.timestamp;
  flushResults();
  arrivalPhase = false;
  matchIncomingOrder(tick);
  applyTick(tick);
  depthDirty = true;
  if (config->latency == LATENCY_UNTIL_RELEASED || options->mutualTrigger) {
    arrivalPhase = tickApplied = true;
    activatePendingOrders(tick.timestamp);
  }
  if (prev == 0) {
    arrivalPhase = tickApplied = true;
    activatePendingOrders(tick.timestamp);
    // Orders admitted at the first tick take part in a closing auction at once.
    if (timeOfDay(tick.timestamp) >= closeTime()) matchIncomingOrder(tick);
  }
  flushResults();
}

void StockTickHandler::activateBeforeTick(const StockTickQuote& tick, long long prev) {
  if (prev == 0) return;
  arrivalPhase = true;
  if (!options->mutualTrigger && pendingOrders.empty() && pendingCancels.empty()) return;  // nothing waits
  activatePendingOrders(tick.timestamp);
}

void StockTickHandler::fillRestingOrder(Book& book, Book::iterator& c, long long& qty) {
  StockRestingOrder& resting = c->second;
  long long fill = roundToLot(std::min(qty, resting.restingQty), resting.isBuy);
  if (fill <= 0) {
    ++c;
    return;
  }
  fillResting(book, c, fill, resting.workingPrice, qty);
}

void StockTickHandler::fillResting(Book& book, Book::iterator& c, long long fill, long long price, long long& qty) {
  StockRestingOrder& resting = c->second;
  endMatchNanos = matchStamp();
  int status = fill == resting.restingQty ? STATUS_FILLED : STATUS_PARTLY_FILLED;
  reportOrderStatus(symbol, resting, now(), static_cast<double>(price) / 1000.0, fill, status, 0, kNoMessage, true);
  qty -= fill;
  resting.restingQty -= fill;
  if (resting.restingQty == 0)
    c = book.erase(c);
  else
    ++c;
}

void StockTickHandler::priorityWalk(long long incomingNo, long long price, long long qty, bool incomingBuy,
                                    bool traded) {
  if (incomingNo != displacedFor_) {
    displaced_.clear();
    displacedFor_ = incomingNo;
  }
  bool usersCross = usersCrossAt(price, incomingBuy);
  // Without displaced quantity a walk that fills no user order changes nothing: the
  // simulated queue then loses at its front what the book loses.
  if (!usersCross && displaced_.empty()) return;
  // The walk meets the side the incoming order trades against, alone: the levels holding
  // `qty`, without the padding a depth read adds (the walk stops at the last level).
  // Each level's queue is read only when the walk, the merge with displaced quantity or
  // the update of that quantity needs it.
  bool hadDisplaced = !displaced_.empty();
  // Without displaced quantity, a first level whose exchange orders take the whole
  // quantity ahead of the best user order fills no user order either: nothing to read.
  if (!hadDisplaced && qty > 0) {
    const StockRestingOrder& best = (incomingBuy ? sellBook : buyBook).begin()->second;
    if (book_.firstLevelTakes(!incomingBuy, qty, best.workingPrice, best.arrivalTime)) return;
  }
  DepthSide& real = walkSide_;
  // An order tick's walk ends at the first level beyond its price (the update of the
  // displaced quantity after a trade reads further).
  if (qty > 0)
    book_.getWalkSide(!incomingBuy, real, qty, traded ? TickOrderBook::kNoWalkLimit : price);
  else
    book_.getDepthSide(!incomingBuy, config->depth, true, real, qty);
  DepthSide& levels = hadDisplaced ? withDisplaced(real, incomingBuy) : real;
  long long userFilled = usersCross ? walkLevels(levels, price, qty, incomingBuy) : 0;
  // The rest of an incoming order rests: its walk is over. A trade that filled no user
  // order, with nothing displaced before, took from the book what the walk gave to
  // exchange orders: nothing is displaced either.
  if (!traded || (!hadDisplaced && userFilled == 0)) {
    displaced_.clear();
    return;
  }
  updateDisplaced(real, qty, userFilled, incomingBuy);
}

long long StockTickHandler::walkLevels(DepthSide& levels, long long price, long long qty, bool incomingBuy) {
  Book& book = incomingBuy ? sellBook : buyBook;
  auto c = book.begin();
  long long userFilled = 0;
  auto fillUser = [&] {
    long long before = qty;
    fillRestingOrder(book, c, qty);
    userFilled += before - qty;
  };
  // A user order crosses when its price is not worse than the incoming limit.
  auto crosses = [&] {
    return c != book.end() && (incomingBuy ? c->second.workingPrice <= price : c->second.workingPrice >= price);
  };
  auto betterThan = [&](const DepthLevel& level) {
    return incomingBuy ? c->second.workingPrice < level.price : c->second.workingPrice > level.price;
  };
  auto worseThan = [&](const DepthLevel& level) {
    return incomingBuy ? c->second.workingPrice > level.price : c->second.workingPrice < level.price;
  };
  for (size_t i = 0; i < levels.size(); ++i) {
    DepthLevel& level = levels[i];
    if (level.price == 0) break;
    if (qty <= 0) return userFilled;
    while (true) {
      if (!crosses()) return userFilled;
      if (!betterThan(level)) break;
      fillUser();
      if (qty <= 0) return userFilled;
    }
    if (worseThan(level)) {
      qty -= level.qty;
      continue;
    }
    // The same price: the exchange orders of each time go first unless a user order
    // arrived strictly before them. A run of user orders ahead of them ends at the first
    // user order that did not arrive before them (a tie goes to the exchange order).
    if (level.queueDeferred()) {
      // Every exchange order of the level arrived no later than the user order: they all
      // go first, and their quantities add up to the level's.
      if (level.lastTime <= c->second.arrivalTime) {
        qty -= level.qty;
        if (qty <= 0) return userFilled;
        continue;
      }
      book_.readDeferredQueue(level, !incomingBuy);
    }
    for (const QueueEntry& entry : level.queue) {
      if (!worseThan(level) && entry.time > c->second.arrivalTime) {
        while (true) {
          fillUser();
          if (qty <= 0 || !crosses()) return userFilled;
          if (worseThan(level) || c->second.arrivalTime >= entry.time) break;
        }
      }
      qty -= entry.qty;
      if (qty <= 0) return userFilled;
    }
  }
  while (qty > 0 && crosses()) fillUser();
  return userFilled;
}

DepthSide& StockTickHandler::withDisplaced(DepthSide& levels, bool incomingBuy) {
  DepthSide& merged = mergedSide_;
  merged.clear();
  auto better = [&](long long a, long long b) { return incomingBuy ? a < b : a > b; };
  size_t i = 0, d = 0;
  while (true) {
    bool realLeft = i < levels.size() && levels[i].price != 0;
    if (!realLeft && d == displaced_.size()) break;
    long long p = !realLeft                        ? displaced_[d].price
                  : d == displaced_.size()         ? levels[i].price
                  : better(displaced_[d].price, levels[i].price) ? displaced_[d].price
                                                                  : levels[i].price;
    DepthLevel& out = merged.push(p, 0, 0);
    bool displacedHere = d < displaced_.size() && displaced_[d].price == p;
    if (realLeft && levels[i].price == p) {
      DepthLevel& level = levels[i];
      // A level with displaced quantity at its price merges queues: its own is read now.
      // Any other keeps its queue left to read (the walk reads it when it needs it).
      if (displacedHere) book_.readDeferredQueue(level, !incomingBuy);
      out.qty = level.qty;
      out.orderCount = level.orderCount;
      out.queue = level.queue;
      out.deferredLevel = level.deferredLevel;
      out.deferredTarget = level.deferredTarget;
      out.lastTime = level.lastTime;
      ++i;
    }
    for (; d < displaced_.size() && displaced_[d].price == p; ++d) {
      out.addToQueue(displaced_[d].time, displaced_[d].qty);
      out.qty += displaced_[d].qty;
    }
  }
  return merged;
}

void StockTickHandler::updateDisplaced(DepthSide& levels, long long qty, long long userFilled, bool incomingBuy) {
  // The simulated queue: the displaced quantities and the book's own queue, in priority
  // order. The walk gave its first (qty - userFilled) to exchange orders; the trade took
  // the book's first qty. What the trade took and the walk did not stays displaced.
  std::vector<QueuedQty>& next = nextDisplaced_;
  next.clear();
  auto ahead = [&](const QueuedQty& a, long long price, long long time) {
    return incomingBuy ? a.price < price || (a.price == price && a.time <= time)
                       : a.price > price || (a.price == price && a.time <= time);
  };
  long long skip = qty - userFilled;  // what the walk gave to exchange orders
  long long realSeen = 0;
  size_t d = 0;
  auto takeDisplaced = [&](const QueuedQty& shown) {
    long long consumed = std::min(skip, shown.qty);
    skip -= consumed;
    if (shown.qty > consumed) next.push_back({shown.price, shown.time, shown.qty - consumed});
  };
  for (size_t i = 0; i < levels.size() && levels[i].price != 0 && realSeen < qty; ++i) {
    // Only the queues of the levels the trade reached are read.
    book_.readDeferredQueue(levels[i], !incomingBuy);
    for (const QueueEntry& entry : levels[i].queue) {
      if (realSeen >= qty) break;
      while (d < displaced_.size() && ahead(displaced_[d], levels[i].price, entry.time)) takeDisplaced(displaced_[d++]);
      long long consumed = std::min(skip, entry.qty);
      skip -= consumed;
      long long from = realSeen + consumed, to = std::min(realSeen + entry.qty, qty);
      if (to > from) next.push_back({levels[i].price, entry.time, to - from});
      realSeen += entry.qty;
    }
  }
  while (d < displaced_.size()) takeDisplaced(displaced_[d++]);
  displaced_.swap(next);
}

bool StockTickHandler::fillsOutsideKnownSession(const StockTickQuote& tick) {
  int tod = timeOfDay(tick.timestamp);
  if (tod >= TOD_0930 && tod < TOD_1457) {
    // Continuous trading whatever the close time (14:57 or later): remembered for the day.
    continuousFrom_ = tick.timestamp - tod + TOD_0930;
    continuousTo_ = tick.timestamp - tod + TOD_1457;
    return true;
  }
  if (tod >= closeTime()) {
    if (tick.isTrade()) {
      fillAtClosingAuction(tick, true);
      fillAtClosingAuction(tick, false);
    }
    return false;
  }
  return isDayBar || !((tod >= TOD_0915 && tod < TOD_0930) || tod >= TOD_1457);
}

void StockTickHandler::fillAtClosingAuction(const StockTickQuote& trade, bool buys) {
  Book& book = buys ? buyBook : sellBook;
  long long qty = trade.qty;
  long long price = trade.price;
  for (auto it = book.begin(); qty > 0 && it != book.end();) {
    StockRestingOrder& resting = it->second;
    if (buys ? resting.workingPrice <= price : resting.workingPrice >= price) break;
    long long fill = roundToLot(std::min(qty, resting.restingQty), resting.isBuy);
    if (fill <= 0) break;
    fillResting(book, it, fill, price, qty);
  }
}

long long StockTickHandler::sweepReachedDepth(int levelLimit, DepthBook& depth, StockUserOrderRecord& order,
                                              long long time, bool reporting, bool bounded, bool extend) {
  DepthSide& side = order.isBuy ? depth.asks : depth.bids;
  auto beyond = [&](long long price) { return bounded && beyondOrderPrice(order, price); };
  long long open = order.openQty;
  LotFillPlan& plan = fillPlan_;
  plan.clear();
  bool bids = !order.isBuy;
  for (size_t i = 0;
       static_cast<long long>(i) < levelLimit && open > 0 && (i < side.size() || book_.readDepthEntry(side, bids, i));
       ++i) {
    const DepthLevel& level = side[i];
    if (level.price == 0) break;
    if (beyond(level.price)) break;
    double share = std::trunc(static_cast<double>(level.qty) * config->orderBookMatchingRatio);
    long long take = share >= static_cast<double>(open) ? open : std::max(static_cast<long long>(share), 0LL);
    plan.offer(take);
    open -= take;
    if (extend && i + 1 == side.fullSize() && open > 0) book_.extendDepth(depth, open, bids);
  }
  plan.roundTotalTo(roundToLot(plan.total(), order.isBuy));
  long long lastFill = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    long long fill = plan[i];
    if (fill <= 0) continue;
    DepthLevel& level = side[i];
    if (reporting) {
      endMatchNanos = matchStamp();
      int status = fill == order.openQty ? STATUS_FILLED : STATUS_PARTLY_FILLED;
      reportOrderStatus(symbol, order, time, static_cast<double>(level.price) / 1000.0, fill, status, 0, kNoMessage, true);
    }
    order.openQty -= fill;
    level.qty -= fill;
    lastFill = level.price;
  }
  return lastFill;
}

void StockTickHandler::writeSnapshotIfDue(long long t) {
  long long interval = config->outputInterval;
  // The first boundary after the first tick, a multiple of the interval: taken with a
  // floor, so that the rows of a day before 1970 fall at the times of day of any other.
  if (nextSnapshotTime == NO_SNAPSHOT_YET) nextSnapshotTime = t - calendar::floorMod(t, interval) + interval;
  if (t <= nextSnapshotTime) return;
  if (options->snapshotRowsWritten) {
    thread_local DepthBook depth;
    book_.getDepth(config->depth, false, depth, 0);
    snapshotRows.clear();
    snapshotRows.add(symbol, nextSnapshotTime, depth);
    snapshotRows.appendTo(outputs.snapshot);
  }
  book_.resetTradeTotals();
  // The first boundary at or after t.
  nextSnapshotTime += (t - nextSnapshotTime + interval - 1) / interval * interval;
}

void StockTickHandler::getSnapshotRow(SnapshotRows& rows) {
  thread_local DepthBook depth;
  book_.getDepth(config->depth, false, depth, 0);
  rows.add(symbol, quoteTime, depth);
}

void StockTickHandler::reportOrderStatus(const std::string&, const StockUserOrderRecord& order, long long time,
                                         double tradePrice, long long tradeQty, int status, long long,
                                         const std::string& message, bool withQueue) {
  if (status == STATUS_REJECTED || status == STATUS_CANCEL_REJECTED) logRefusal(status, message);
  StockOrderDetail& d =
      addBaseDetail(order, std::max(time, order.arrivalTime), tradePrice, tradeQty, status, message);
  bool filled = status == STATUS_PARTLY_FILLED || status == STATUS_FILLED;
  if (config->queuePositionColumns && withQueue && (filled || status == STATUS_CANCELLED || status == STATUS_ACCEPTED)) {
    BookQueuePosition q;
    book_.getQueuePosition(order, q, lastTick, config->queuePositionColumns == 1 || tickApplied, tickApplied);
    d.openVolumeWithBetterPrice = q.openVolumeWithBetterPrice;
    d.openVolumeWithWorsePrice = q.openVolumeWithWorsePrice;
    d.openVolumeAtOrderPrice = q.openVolumeAtOrderPrice;
    d.priorOpenVolumeAtOrderPrice = q.priorOpenVolumeAtOrderPrice;
    d.depthWithBetterPrice = q.depthWithBetterPrice;
  }
  d.extraInt = status == STATUS_ACCEPTED ? 0 : filled ? (arrivalPhase ? 2 : 1) : 3;
  if (filled) {
    d.startMatchTime = startMatchNanos;
    d.endMatchTime = endMatchNanos;
  }
  d.seqNum = options->takeSeqNum();
  startMatchNanos = matchStamp();
}

}  // namespace vlm::MatchingEnginePlugin

// The stock tick handler's tick side: one tick through the handler, the matching of the
// user's resting orders against incoming exchange orders and trades, the execution of
// admitted orders against the depth, the interval snapshots and the order reports.
#include <algorithm>
#include <cmath>
#include <limits>

#include "plugins/matching_engine/stock_tick/stock_tick_handler.h"

namespace vlm::MatchingEnginePlugin {

void StockTickHandler::onTick(const StockTickQuote& tick) {
  long long prev = quoteTime;
  tickApplied = false;
  outputSnapshotIfDue(tick.timestamp);
  startMatchNanos = matchStamp();
  lastTick = tick;
  activateBeforeTick(tick, prev);
  quoteTime = tick.timestamp;
  appendMatchResults();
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
  appendMatchResults();
}

void StockTickHandler::activateBeforeTick(const StockTickQuote& tick, long long prev) {
  if (prev == 0) return;
  arrivalPhase = true;
  activatePendingOrders(tick.timestamp);
}

long long StockTickHandler::lotRounded(long long fill, bool isBuy) const {
  if (boardKind == 0 && isBuy) return fill - fill % 100;
  if (boardKind == 2) return fill - fill % 10;
  return fill;
}

long long StockTickHandler::levelFill(long long levelQty, const StockUserOrderRecord& order) const {
  double share = std::trunc(static_cast<double>(levelQty) * config->orderBookMatchingRatio);
  long long fill = share >= static_cast<double>(order.openQty) ? order.openQty : static_cast<long long>(share);
  return lotRounded(fill, order.isBuy);
}

void StockTickHandler::fillRestingOrder(Book& book, Book::iterator& c, long long& qty) {
  StockRestingOrder& resting = c->second;
  long long fill = lotRounded(std::min(qty, resting.restingQty), resting.isBuy);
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
  reportOrderStatus(symbol, resting, now(), static_cast<double>(price) / 1000.0, fill, status, 0, "", true);
  qty -= fill;
  resting.restingQty -= fill;
  if (resting.restingQty == 0)
    c = book.erase(c);
  else
    ++c;
}

void StockTickHandler::priorityWalk(long long price, long long qty, bool incomingBuy) {
  Book& book = incomingBuy ? sellBook : buyBook;
  auto c = book.begin();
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
  if (!crosses()) return;
  thread_local DepthBook depth;
  book_.getDepth(config->depth, true, depth, qty);
  DepthSide& levels = incomingBuy ? depth.asks : depth.bids;
  for (size_t i = 0; i < levels.size(); ++i) {
    const DepthLevel& level = levels[i];
    if (level.price == 0) break;
    if (qty <= 0) return;
    while (true) {
      if (!crosses()) return;
      if (!betterThan(level)) break;
      fillRestingOrder(book, c, qty);
      if (qty <= 0) return;
    }
    if (worseThan(level)) {
      qty -= level.qty;
      continue;
    }
    // The same price: the exchange orders of each time go first unless a user order
    // arrived before them.
    for (const QueueEntry& entry : level.queue) {
      if (!worseThan(level) && entry.time > c->second.arrivalTime) {
        while (true) {
          fillRestingOrder(book, c, qty);
          if (qty <= 0 || !crosses()) return;
          if (worseThan(level) || c->second.arrivalTime > entry.time) break;
        }
      }
      qty -= entry.qty;
      if (qty <= 0) return;
    }
  }
  while (qty > 0 && crosses()) fillRestingOrder(book, c, qty);
}

bool StockTickHandler::fillsInContinuousTrading(const StockTickQuote& tick) {
  int tod = timeOfDay(tick.timestamp);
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
    long long fill = lotRounded(std::min(qty, resting.restingQty), resting.isBuy);
    if (fill <= 0) break;
    fillResting(book, it, fill, price, qty);
  }
}

long long StockTickHandler::sweepDepth(int levelLimit, DepthBook& depth, StockUserOrderRecord& order, long long time,
                                       bool reporting, bool bounded, bool extend) {
  DepthSide& side = order.isBuy ? depth.asks : depth.bids;
  long long lastFill = 0;
  for (size_t i = 0; i < side.size() && static_cast<long long>(i) < levelLimit && order.openQty > 0; ++i) {
    DepthLevel& level = side[i];
    if (level.price == 0) break;
    if (bounded && (order.isBuy ? level.price > order.workingPrice : level.price < order.workingPrice)) break;
    long long fill = levelFill(level.qty, order);
    if (fill > 0) {
      if (reporting) {
        endMatchNanos = matchStamp();
        int status = fill == order.openQty ? STATUS_FILLED : STATUS_PARTLY_FILLED;
        reportOrderStatus(symbol, order, time, static_cast<double>(level.price) / 1000.0, fill, status, 0, "", true);
      }
      order.openQty -= fill;
      level.qty -= fill;
      lastFill = level.price;
    }
    if (extend && i + 1 == side.size() && order.openQty > 0) book_.extendDepth(depth, order.openQty, !order.isBuy);
  }
  return lastFill;
}

void StockTickHandler::outputSnapshotIfDue(long long t) {
  if (!config->snapshotOutputRequired || !outputs.snapshot) return;
  long long interval = config->outputInterval;
  if (nextSnapshotTime == 0) nextSnapshotTime = interval * (t / interval + 1);
  if (t <= nextSnapshotTime) return;
  thread_local DepthBook depth;
  book_.getDepth(config->depth, false, depth, 0);
  snapshotRows.clear();
  snapshotRows.add(symbol, nextSnapshotTime, depth);
  snapshotRows.appendTo(outputs.snapshot);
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
  logRefusal(status, message);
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

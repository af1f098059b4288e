// The bodies of BarHandler (included by the bar handlers' sources, which instantiate it).
#pragma once

#include <algorithm>
#include <string>
#include <type_traits>

#include "engine/types/data_type.h"
#include "engine_support/exceptions.h"
#include "plugins/matching_engine/core/open_orders.h"
#include "plugins/matching_engine/core/refusal_messages.h"
#include "plugins/matching_engine/stock_bar/bar_handler.h"
#include "plugins/matching_engine/stock_bar/sort_runs.h"

namespace vlm::MatchingEnginePlugin {

namespace bar_handler_detail {

// 0 and the largest value (a market buy's working price) stand for "no price".
template <class Price>
bool hasPrice(const Price& p, const Price& largest) {
  return p != 0 && p != largest;
}

// A market order takes the bar's price it meets as its LimitPrice, unless the bar has none
// there: a null cell of a DOUBLE bar, read as the 64-bit minimum, leaves the order at 0
// (no price) rather than reporting that minimum as a price.
template <class Price>
void takeBarPrice(Price& limitPrice, const Price& barPrice) {
  if (limitPrice != 0) return;
  if constexpr (std::is_same_v<Price, long long>) {
    if (barPrice == LONG_NULL) return;
  }
  limitPrice = barPrice;
}

}  // namespace bar_handler_detail

template <class Derived, class Base, class Bar>
BarHandler<Derived, Base, Bar>::BarHandler(const std::string& symbolName, const HandlerContext& context, bool dayBars)
    : Base(symbolName, context), dayBarMode(dayBars ? 1 : 0) {}

template <class Derived, class Base, class Bar>
template <class TradePrice>
void BarHandler<Derived, Base, Bar>::recordResult(const Record& order, long long time, const TradePrice& tradePrice,
                                                  const Qty& tradeQty, int status, const std::string& message) {
  int tradeFlag;
  if (status == STATUS_ACCEPTED) {
    tradeFlag = 0;
  } else if (status == STATUS_PARTLY_FILLED || status == STATUS_FILLED) {
    tradeFlag = (dayBarMode || (!tradeFlagIds.empty() && tradeFlagIds.erase(order.orderId))) ? 2 : 1;
  } else {
    tradeFlag = 3;
    if (!tradeFlagIds.empty()) tradeFlagIds.erase(order.orderId);
  }
  const bool filled = status == STATUS_PARTLY_FILLED || status == STATUS_FILLED;
  if constexpr (std::is_same_v<TradePrice, double>) {
    if (this->pendingResults.empty() && this->orderDetails.takesStagedRows()) {
      // The fields addDetail gives a record, straight into the staged columns.
      if (status == STATUS_REJECTED || status == STATUS_CANCEL_REJECTED) logOrderRefusal(status, message);
      StagedResults::Row row;
      row.orderId = order.orderId;
      row.direction = derived().resultDirection(order);
      row.sendingTime = order.timestamp;
      row.limitPrice = status == STATUS_CANCEL_REJECTED ? 0.0 : derived().resultLimitPrice(order);
      row.orderQty = order.orderQty;
      row.tradeTime = time;
      row.tradePrice = tradePrice;
      row.tradeQty = tradeQty;
      row.status = status;
      row.receiveTime = order.receiveTime;
      row.extraLong = order.userOrderId;
      row.extraInt = tradeFlag;
      row.seqNum = options->takeSeqNum();
      row.insertTime = order.insertTime;
      row.startMatchTime = filled ? startMatchNanos : LONG_NULL;
      row.endMatchTime = filled ? endMatchNanos : LONG_NULL;
      this->stagedResults.add(row, message);
      startMatchNanos = matchStamp();
      return;
    }
  }
  auto& detail = derived().addDetail(order, time, tradePrice, tradeQty, status, message);
  detail.extraInt = tradeFlag;
  if (filled) {
    detail.startMatchTime = startMatchNanos;
    detail.endMatchTime = endMatchNanos;
  }
  detail.seqNum = options->takeSeqNum();
  // The next result's match starts where this one ended.
  startMatchNanos = matchStamp();
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::confirmIfAsked(Record& order, long long time) {
  if (!options->immediateOrderConfirmation || order.confirmed) return;
  report(order, time, 0, 0, STATUS_ACCEPTED, "");
  order.confirmed = true;
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::refuse(Record& order, long long time, const char* message) {
  resetRefused(order);
  report(order, time, 0, 0, STATUS_REJECTED, message);
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::enterBook(const Record& order, bool checked) {
  Resting resting(order, order.openQty, 0);
  this->rest(resting);
  if (!checked) (order.isBuy ? uncheckedBuys : uncheckedSells).push_back(Book::keyOf(resting));
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::admit(Record& order, bool checked) {
  if (!collectingArrivals) {
    enterBook(order, checked);
    return;
  }
  (order.isBuy ? arrivingBuys : arrivingSells).push_back(Arrival{&order, checked});
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::bookArrivals(std::vector<Arrival>& arrivals, bool passed) {
  for (const Arrival& arrival : arrivals) {
    if (arrival.order->openQty == 0) continue;
    enterBook(*arrival.order, arrival.checked || passed);
  }
  arrivals.clear();
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::onBar(const Bar& bar) {
  this->beginQuote();
  derived().beforeBar(bar);
  startMatchNanos = matchStamp();
  if (dayBarMode) {
    currentBar = bar;
    quoteTime = bar.time;
  }
  // Minute bars: the orders taking effect now join this bar's pass without being booked
  // first. Whatever stops the bar books those not passed over yet, as if booked at once.
  collectingArrivals = !dayBarMode;
  try {
    advanceTime(bar.time);
    collectingArrivals = false;
    appendMatchResults();
    currentBar = bar;
    quoteTime = bar.time;
    matchRestingOrders(sellBook, bar.time);
    matchRestingOrders(buyBook, bar.time);
    bookArrivals();
  } catch (...) {
    collectingArrivals = false;
    bookArrivals();
    throw;
  }
  appendMatchResults();
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::advanceTime(long long t) {
  if (dayBarMode) {
    // An order meets the first bar at or after it; later ones wait for a later bar.
    for (auto it = pendingOrders.begin(); it != pendingOrders.end();) {
      if (it->arrivalTime > t) {
        ++it;
        continue;
      }
      Record order = *it;
      it = pendingOrders.erase(it);
      matchOrderOnQuote(currentBar, order, t);
    }
    return;
  }
  // The orders the bar takes stay in the queue, where arrivals are matched, and leave it
  // together with bookArrivals() (onBar's, also when a step fails).
  auto next = pendingOrders.begin() + static_cast<std::ptrdiff_t>(takenPending);
  while (next != pendingOrders.end() && t > next->arrivalTime) {
    long long effective = next->arrivalTime;
    bool applied = false;
    while (!pendingCancels.empty() && pendingCancels.front().arrivalTime < effective) {
      Record request = pendingCancels.front();
      pendingCancels.pop_front();
      bookArrivals();  // a cancel may name an order that arrived just before it
      derived().applyCancel(request, t);
      applied = true;
    }
    if (applied) {
      // A cancel may have taken the first pending order: look again.
      next = pendingOrders.begin();
      continue;
    }
    // The order is worked on where it waits (nothing below touches the queue) and is
    // taken, however the step ends.
    Record& order = *next;
    ++next;
    ++takenPending;
    if (derived().isMarketType(order.orderType)) {
      matchMarketOrderOnBar(currentBar, order, t, t);
      continue;
    }
    confirmIfAsked(order, t);
    if (order.arrivalTime == quoteTime && config->matchMode == 2) {
      checkAndMatchOrder(currentBar, order, currentBar.close, t);
    } else if (order.openQty <= 0) {
      // An order without quantity would never rest nor be reported: it is refused here.
      refuse(order, t, orderRuleFailure(order));
      continue;
    }
    if (order.openQty > 0) admit(order, order.arrivalTime == quoteTime && config->matchMode == 2);
  }
  while (!pendingCancels.empty() && pendingCancels.front().arrivalTime <= t) {
    Record request = pendingCancels.front();
    pendingCancels.pop_front();
    bookArrivals();
    derived().applyCancel(request, t);
  }
  if (!collectingArrivals) bookArrivals();
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::insertUserOrder(Record& order) {
  startMatchNanos = matchStamp();
  this->stampArrival(order);
  // A latency of -1 is held as the largest INT, so such orders wait that long.
  order.arrivalTime = order.timestamp + static_cast<long long>(static_cast<unsigned>(config->latency));
  if (symbol.empty()) {
    const char* message = EMPTY_SYMBOL_REFUSAL;
    if (order.orderType == CANCEL_ORDER) {
      resetRefused(order);
      report(order, quoteTime, 0, 0, STATUS_CANCEL_REJECTED, message);
      return;
    }
    if (derived().isMarketType(order.orderType)) order.workingPrice = 0;
    confirmIfAsked(order, quoteTime);
    refuse(order, quoteTime, message);
    return;
  }
  if (const char* failure = derived().inputFailure(order)) {
    long long t = std::max(quoteTime, order.arrivalTime);
    confirmIfAsked(order, t);
    refuse(order, t, failure);
    return;
  }
  if (order.orderType != MARKET_ORDER && order.orderType != LIMIT_ORDER && order.orderType != CANCEL_ORDER) {
    if (options->immediateOrderConfirmation && derived().isMarketType(order.orderType)) order.workingPrice = 0;
    confirmIfAsked(order, quoteTime);
    refuse(order, quoteTime, "order type must be 0, 5 or 6.");
    return;
  }
  if (order.orderType == CANCEL_ORDER) {
    // A cancel that acts now reaches an order still waiting for its bar as well (on
    // day bars always; on minute bars an order sent since the last bar waits for the
    // next one).
    const bool now = (quoteTime != 0 && quoteTime >= order.arrivalTime) || dayBarMode;
    if (now && cancelWaitingOrder(order)) return;
    if (now)
      derived().applyCancel(order, quoteTime);
    else
      pendingCancels.push_back(order);
    return;
  }
  if (dayBarMode) {
    // The latest bar fills an order only when it is not earlier than the order: no fill
    // may come before the order exists.
    if (quoteTime == 0 || order.arrivalTime > quoteTime)
      pendingOrders.push_back(order);
    else
      matchOrderOnQuote(currentBar, order, quoteTime);
    return;
  }
  if (config->extraIntColumn) tradeFlagIds.insert(order.orderId);
  if (order.orderType == MARKET_ORDER) {
    matchMarketOrderOnBar(currentBar, order, quoteTime, quoteTime);
    return;
  }
  int mode = config->matchMode;
  bool atOnce = quoteTime != 0 && ((mode == 1 && currentBar.time > order.arrivalTime) ||
                                   (mode == 2 && currentBar.time >= order.arrivalTime));
  if (!atOnce) {
    pendingOrders.push_back(order);
    return;
  }
  confirmIfAsked(order, quoteTime);
  if (order.arrivalTime == quoteTime && mode == 2)
    checkAndMatchOrder(currentBar, order, currentBar.close, order.arrivalTime);
  else
    checkAndMatchOrder(currentBar, order, order.isBuy ? currentBar.low : currentBar.high, quoteTime);
  if (order.openQty == 0)
    tradeFlagIds.erase(order.orderId);
  else
    enterBook(order, true);
}

template <class Derived, class Base, class Bar>
bool BarHandler<Derived, Base, Bar>::cancelWaitingOrder(Record& request) {
  auto it = std::find_if(pendingOrders.begin(), pendingOrders.end(),
                         [&](const Record& o) { return o.orderId == request.orderId; });
  if (it == pendingOrders.end()) return false;
  long long t = std::max(quoteTime, request.arrivalTime);
  if (!this->cancelFollows(request, *it, true)) {
    this->refuseCancel(request, t, CANCEL_TOO_EARLY_REFUSAL);
    return true;
  }
  Record order = *it;
  pendingOrders.erase(it);
  if (sendingTime(request) == sendingTime(order)) this->confirmBeforeCancel(order, t);
  confirmIfAsked(order, t);
  report(order, t, 0, order.openQty, STATUS_CANCELLED, "");
  return true;
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::checkAndMatchOrder(const Bar& bar, Record& order, const Price& p,
                                                        long long t) {
  if (const char* failure = orderRuleFailure(order)) {
    refuse(order, t, failure);
    return;
  }
  if (order.orderType != MARKET_ORDER && order.orderType != LIMIT_ORDER)
    derived().wrongOrderType(order.orderType);
  const Price w = order.workingPrice;
  bool outsideLimits = w > upLimitPrice || w < downLimitPrice || (bar.upLimitPrice != 0 && w > bar.upLimitPrice) ||
                       (bar.downLimitPrice != 0 && w < bar.downLimitPrice);
  if (bar_handler_detail::hasPrice(w, kNoUpperLimit) && outsideLimits) {
    refuse(order, t, PRICE_LIMIT_REFUSAL);
    return;
  }
  if (bar_handler_detail::hasPrice(p, kNoUpperLimit)) {
    if (p > upLimitPrice || p < downLimitPrice) return;
    if ((bar.upLimitPrice != 0 && p > bar.upLimitPrice) || (bar.downLimitPrice != 0 && p < bar.downLimitPrice)) return;
    // No buy fills at the limit-up price, no sell at the limit-down price.
    if (order.isBuy && ((bar.upLimitPrice != 0 && p == bar.upLimitPrice) || p == upLimitPrice)) return;
    if (!order.isBuy && ((bar.downLimitPrice != 0 && p == bar.downLimitPrice) || p == downLimitPrice)) return;
  }
  if (order.isBuy ? w < p : w > p) return;
  Qty fill = derived().fillOnBar(bar, order);
  if (fill <= 0) return;
  int status = fill == order.openQty ? STATUS_FILLED : STATUS_PARTLY_FILLED;
  order.openQty -= fill;
  endMatchNanos = matchStamp();
  const Price& tradedAt = bar_handler_detail::hasPrice(w, kNoUpperLimit) ? w : p;
  report(order, t, tradedAt, fill, status, kNoMessage);
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::matchMarketOrderOnBar(const Bar& bar, Record& order, long long t,
                                                  long long q) {
  confirmIfAsked(order, t);
  if (q == 0) {
    refuse(order, t, "There are no available quotes earlier than the market order time when dataType is 4.");
    return;
  }
  order.workingPrice = order.isBuy ? kNoUpperLimit : 0;
  bar_handler_detail::takeBarPrice(order.limitPrice, bar.close);
  checkAndMatchOrder(bar, order, bar.close, t);
  if (order.openQty > 0) {
    report(order, t, 0, order.openQty, STATUS_CANCELLED, "");
    order.openQty = 0;
  }
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::matchOrderOnQuote(const Bar& bar, Record& order, long long t) {
  confirmIfAsked(order, t);
  if (quoteTime == 0) {
    refuse(order, t, "There are no available quotes earlier than the user order time when dataType is 0 or 1.");
    return;
  }
  const Price p = config->matchMode == 1 ? bar.close : bar.open;
  if (derived().isMarketType(order.orderType)) {
    order.workingPrice = order.isBuy ? kNoUpperLimit : 0;
    bar_handler_detail::takeBarPrice(order.limitPrice, p);
  }
  checkAndMatchOrder(bar, order, p, t);
  if (order.openQty > 0) {
    report(order, t, 0, order.openQty, STATUS_CANCELLED, "");
    order.openQty = 0;
  }
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::matchRestingOrders(Book& book, long long t) {
  bool buy = book.buySide();
  std::vector<typename Book::Key>& unchecked = buy ? uncheckedBuys : uncheckedSells;
  std::vector<Arrival>& arrivals = buy ? arrivingBuys : arrivingSells;
  // Day bars: orders never rest, so the books stay as they are.
  if (dayBarMode) {
    unchecked.clear();
    bookArrivals(arrivals);
    return;
  }
  bool everyOrder = derived().outsideTradingHours();
  std::vector<typename Book::iterator> visit;
  if (everyOrder) {
    // A bar outside trading hours refuses every order older than it: all are visited.
    for (auto it = book.begin(); it != book.end(); ++it) visit.push_back(it);
  } else {
    ordersToVisit(book, visit);
  }
  unchecked.clear();
  // The arrivals join the pass in book order, between the booked orders. They usually
  // come in that order already; when not, their positions are sorted (not the records).
  auto keyOf = [](const Arrival& a) {
    return typename Book::Key{a.order->workingPrice, a.order->arrivalTime, a.order->orderId};
  };
  auto before = [&](const Arrival& a, const Arrival& b) { return book.before(keyOf(a), keyOf(b)); };
  std::vector<Arrival*> ordered;
  if (!std::is_sorted(arrivals.begin(), arrivals.end(), before)) {
    // Sorted by copies of their keys, side by side, rather than through the records.
    std::vector<std::pair<typename Book::Key, Arrival*>> keyed;
    keyed.reserve(arrivals.size());
    for (Arrival& a : arrivals) keyed.emplace_back(keyOf(a), &a);
    sortRuns(keyed.begin(), keyed.end(),
                                 [&](const auto& a, const auto& b) { return book.before(a.first, b.first); });
    ordered.reserve(keyed.size());
    for (const auto& k : keyed) ordered.push_back(k.second);
  }
  auto arrivalAt = [&](size_t i) -> Arrival& { return ordered.empty() ? arrivals[i] : *ordered[i]; };
  size_t next = 0;
  // Passes over the arrivals that come before `limit` in the book (all: nullptr).
  auto passArrivals = [&](const typename Book::Key* limit) {
    for (; next < arrivals.size() && (!limit || book.before(keyOf(arrivalAt(next)), *limit)); ++next) {
      Arrival& a = arrivalAt(next);
      if (!a.checked || everyOrder || mustVisit(buy, a.order->workingPrice)) passOver(*a.order, t);
    }
  };
  for (typename Book::iterator it : visit) {
    passArrivals(&it->first);
    if (passOver(it->second, t)) book.erase(it);
  }
  passArrivals(nullptr);
  // This pass stands for every arrival's first check (as it does for the booked orders
  // it had to check), so what remains of them is booked as checked.
  bookArrivals(arrivals, true);
}

template <class Derived, class Base, class Bar>
bool BarHandler<Derived, Base, Bar>::mustVisit(bool buy, const Price& w) const {
  const Price p = buy ? currentBar.low : currentBar.high;
  Price up = upLimitPrice;
  if (currentBar.upLimitPrice != 0) up = std::min(up, currentBar.upLimitPrice);
  Price down = downLimitPrice;
  if (currentBar.downLimitPrice != 0) down = std::max(down, currentBar.downLimitPrice);
  return (buy ? w >= p : w <= p) || !bar_handler_detail::hasPrice(w, kNoUpperLimit) || w > up || w < down;
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::ordersToVisit(Book& book, std::vector<typename Book::iterator>& visit) {
  bool buy = book.buySide();
  // True on a prefix and a suffix of the book (prices are ordered), false between.
  auto needsVisit = [&](const Price& w) { return mustVisit(buy, w); };
  auto it = book.begin();
  for (; it != book.end() && needsVisit(it->second.workingPrice); ++it) visit.push_back(it);
  typename Book::iterator prefixEnd = it;
  std::vector<typename Book::iterator> suffix;
  for (auto back = book.end(); back != prefixEnd;) {
    --back;
    if (!needsVisit(back->second.workingPrice)) break;
    suffix.push_back(back);
  }
  std::vector<typename Book::iterator> middle;
  for (const typename Book::Key& key : buy ? uncheckedBuys : uncheckedSells) {
    if (needsVisit(key.price)) continue;  // in the prefix or the suffix already
    auto found = book.find(key);
    if (found != book.end()) middle.push_back(found);
  }
  std::sort(middle.begin(), middle.end(),
            [&](typename Book::iterator a, typename Book::iterator b) { return book.before(a->first, b->first); });
  middle.erase(std::unique(middle.begin(), middle.end()), middle.end());
  visit.insert(visit.end(), middle.begin(), middle.end());
  visit.insert(visit.end(), suffix.rbegin(), suffix.rend());
}

template <class Derived, class Base, class Bar>
bool BarHandler<Derived, Base, Bar>::passOver(Resting& resting, long long t) {
  // The resting record is matched in place: its own openQty stands for the open quantity
  // while it is matched.
  Record& order = resting;
  order.openQty = resting.restingQty;
  bool done = passOver(order, t);
  resting.restingQty = order.openQty;
  return done;
}

template <class Derived, class Base, class Bar>
bool BarHandler<Derived, Base, Bar>::passOver(Record& order, long long t) {
  if (order.openQty == 0) return true;
  // An order effective at or after the bar waits for a later one.
  if (order.arrivalTime >= quoteTime) return false;
  checkAndMatchOrder(currentBar, order, order.isBuy ? currentBar.low : currentBar.high, t);
  return order.openQty == 0;
}

template <class Derived, class Base, class Bar>
void BarHandler<Derived, Base, Bar>::resetState(bool cancelOrders) {
  if (cancelOrders) {
    for (Record& order : pendingOrders) {
      if (options->immediateOrderConfirmation && !order.confirmed && derived().isMarketType(order.orderType))
        order.workingPrice = 0;
      confirmIfAsked(order, quoteTime);
      report(order, quoteTime, 0, order.openQty, STATUS_CANCELLED, "");
    }
    for (Book* book : {&buyBook, &sellBook})
      for (auto& entry : *book) report(entry.second, quoteTime, 0, entry.second.restingQty, STATUS_CANCELLED, "");
  }
  appendMatchResults();
  derived().clearState();
  currentBar = Bar();
  tradeFlagIds.clear();
  uncheckedBuys.clear();
  uncheckedSells.clear();
}

template <class Derived, class Base, class Bar>
TablePtr BarHandler<Derived, Base, Bar>::getOpenOrders() {
  // Bars have no queue: the eight base columns.
  INDEX n = static_cast<INDEX>(buyBook.size() + sellBook.size() + pendingOrders.size());
  OpenOrderTable table = [&] {
    if constexpr (std::is_same_v<Price, int128>)
      return OpenOrderTable(symbol, false, n, this->decimalScale);
    else
      return OpenOrderTable(symbol, false, n);
  }();
  auto add = [&](const Record& order, const Qty& open, bool booked) {
    table.add(order.orderId, order.timestamp, derived().reportedPrice(order.limitPrice), order.orderQty, open,
              derived().directionCode(order), booked);
  };
  for (const auto& entry : buyBook) add(entry.second, entry.second.restingQty, true);
  for (const auto& entry : sellBook) add(entry.second, entry.second.restingQty, true);
  for (const Record& order : pendingOrders) add(order, order.openQty, false);
  return table.table();
}

}  // namespace vlm::MatchingEnginePlugin

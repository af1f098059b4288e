#include "plugins/matching_engine/stock_bar/mid_low_snapshot_handler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/plugin_bases/matching/simulator_manager.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace bar_handler_detail {

constexpr long long kBuyAnyPrice = std::numeric_limits<long long>::max();  // a market buy's price

// 0 and the largest value stand for "no price".
bool hasPrice(long long p) { return p != 0 && p != kBuyAnyPrice; }

}  // namespace bar_handler_detail

using namespace bar_handler_detail;

MidLowSnapshotHandler::MidLowSnapshotHandler(const std::string& symbolName, const HandlerContext& context)
    : StockHandler(symbolName, context), dayBarMode(context.config->dataType == STOCK_MINUTE_BAR ? 0 : 1) {}

void MidLowSnapshotHandler::reportOrderStatus(const std::string&, const StockUserOrderRecord& order, long long time,
                                              double tradePrice, long long tradeQty, int status, long long,
                                              const std::string& message, bool) {
  logRefusal(status, message);
  int tradeFlag;
  if (status == STATUS_ACCEPTED) {
    tradeFlag = 0;
  } else if (status == STATUS_PARTLY_FILLED || status == STATUS_FILLED) {
    tradeFlag = (dayBarMode || tradeFlagIds.erase(order.orderId)) ? 2 : 1;
  } else {
    tradeFlag = 3;
    tradeFlagIds.erase(order.orderId);
  }
  StockOrderDetail& detail = addBaseDetail(order, time, tradePrice, tradeQty, status, message);
  detail.extraInt = tradeFlag;
  if (status == STATUS_PARTLY_FILLED || status == STATUS_FILLED) {
    detail.startMatchTime = startMatchNanos;
    detail.endMatchTime = endMatchNanos;
  }
  detail.seqNum = options->takeSeqNum();
  // The next result's match starts where this one ended.
  startMatchNanos = matchStamp();
}

void MidLowSnapshotHandler::confirmIfAsked(StockUserOrderRecord& order, long long time) {
  if (!options->immediateOrderConfirmation || order.confirmed) return;
  reportOrderStatus(symbol, order, time, 0.0, 0, STATUS_ACCEPTED, LONG_NULL, "", false);
  order.confirmed = true;
}

void MidLowSnapshotHandler::refuse(StockUserOrderRecord& order, long long time, const char* message) {
  resetRefused(order);
  reportOrderStatus(symbol, order, time, 0.0, 0, STATUS_REJECTED, 0, message, true);
}

void MidLowSnapshotHandler::enterBook(const StockUserOrderRecord& order, bool checked) {
  StockRestingOrder resting(order, order.openQty, 0);
  (order.isBuy ? buyBook : sellBook).insert(resting);
  if (!checked) (order.isBuy ? uncheckedBuys : uncheckedSells).push_back(Book::keyOf(resting));
}

void MidLowSnapshotHandler::onBar(const StockBarQuote& bar) {
  startMatchNanos = matchStamp();
  if (dayBarMode) {
    currentBar = bar;
    quoteTime = bar.time;
  }
  advanceTime(bar.time);
  appendMatchResults();
  currentBar = bar;
  quoteTime = bar.time;
  matchRestingOrders(sellBook, bar.time);
  matchRestingOrders(buyBook, bar.time);
  appendMatchResults();
}

void MidLowSnapshotHandler::advanceTime(long long t) {
  if (dayBarMode) {
    while (!pendingOrders.empty()) {
      StockUserOrderRecord order = pendingOrders.front();
      pendingOrders.pop_front();
      matchOrderOnQuote(currentBar, order, t);
    }
    return;
  }
  while (!pendingOrders.empty() && t > pendingOrders.front().arrivalTime) {
    long long effective = pendingOrders.front().arrivalTime;
    bool applied = false;
    while (!pendingCancels.empty() && pendingCancels.front().arrivalTime < effective) {
      StockUserOrderRecord request = pendingCancels.front();
      pendingCancels.pop_front();
      cancelUserOrder(request, t, false);
      applied = true;
    }
    if (applied) continue;  // a cancel may have taken the first pending order: look again
    StockUserOrderRecord order = pendingOrders.front();
    pendingOrders.pop_front();
    if (isMarketKind(order.orderType)) {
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
    if (order.openQty > 0) enterBook(order, order.arrivalTime == quoteTime && config->matchMode == 2);
  }
  while (!pendingCancels.empty() && pendingCancels.front().arrivalTime <= t) {
    StockUserOrderRecord request = pendingCancels.front();
    pendingCancels.pop_front();
    cancelUserOrder(request, t, false);
  }
}

void MidLowSnapshotHandler::insertUserOrder(StockUserOrderRecord& order) {
  startMatchNanos = matchStamp();
  order.insertTime = quoteTime;
  // A latency of -1 is held as the largest INT, so such orders wait that long.
  order.arrivalTime = order.timestamp + static_cast<long long>(static_cast<unsigned>(config->latency));
  if (symbol.empty()) {
    const char* message = "The symbol for the user order must not be empty.";
    if (order.orderType == CANCEL_ORDER) {
      resetRefused(order);
      reportOrderStatus(symbol, order, quoteTime, 0.0, 0, STATUS_CANCEL_REJECTED, 0, message, true);
      return;
    }
    if (isMarketKind(order.orderType)) order.workingPrice = 0;
    confirmIfAsked(order, quoteTime);
    refuse(order, quoteTime, message);
    return;
  }
  if (order.orderType != MARKET_ORDER && order.orderType != LIMIT_ORDER && order.orderType != CANCEL_ORDER) {
    if (options->immediateOrderConfirmation && isMarketKind(order.orderType)) order.workingPrice = 0;
    confirmIfAsked(order, quoteTime);
    refuse(order, quoteTime, "order type must be 0, 5 or 6.");
    return;
  }
  if (order.orderType == CANCEL_ORDER) {
    if ((quoteTime != 0 && quoteTime >= order.arrivalTime) || config->dataType == STOCK_DAY_BAR)
      cancelUserOrder(order, quoteTime, false);
    else
      pendingCancels.push_back(order);
    return;
  }
  if (dayBarMode) {
    if (quoteTime == 0)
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

void MidLowSnapshotHandler::checkAndMatchOrder(const StockBarQuote& bar, StockUserOrderRecord& order, long long p,
                                               long long t) {
  if (const char* failure = orderRuleFailure(order)) {
    refuse(order, t, failure);
    return;
  }
  if (order.orderType != MARKET_ORDER && order.orderType != LIMIT_ORDER)
    throw RuntimeException("appendMsg:: UserOrder wrong order Type" + std::to_string(order.orderType));
  long long w = order.workingPrice;
  if (hasPrice(w) && (w > upLimitPrice || w < downLimitPrice || (bar.upLimitPrice != 0 && w > bar.upLimitPrice) ||
                      (bar.downLimitPrice != 0 && w < bar.downLimitPrice))) {
    refuse(order, t, PRICE_LIMIT_REFUSAL);
    return;
  }
  if (hasPrice(p)) {
    if (p > upLimitPrice || p < downLimitPrice) return;
    if ((bar.upLimitPrice != 0 && p > bar.upLimitPrice) || (bar.downLimitPrice != 0 && p < bar.downLimitPrice)) return;
    // No buy fills at the limit-up price, no sell at the limit-down price.
    if (order.isBuy && ((bar.upLimitPrice != 0 && p == bar.upLimitPrice) || p == upLimitPrice)) return;
    if (!order.isBuy && ((bar.downLimitPrice != 0 && p == bar.downLimitPrice) || p == downLimitPrice)) return;
  }
  if (order.isBuy ? w < p : w > p) return;
  // At most the bar's volume times the ratio; a null or negative volume fills nothing.
  double cap = std::trunc(static_cast<double>(bar.volume) * config->orderBookMatchingRatio);
  if (!(cap > 0)) return;
  long long fill = cap >= static_cast<double>(order.openQty) ? order.openQty : static_cast<long long>(cap);
  if (boardKind == 0 && order.isBuy) fill -= fill % 100;
  if (boardKind == 2) fill -= fill % 10;
  if (fill <= 0) return;
  int status = fill == order.openQty ? STATUS_FILLED : STATUS_PARTLY_FILLED;
  order.openQty -= fill;
  endMatchNanos = matchStamp();
  long long price = hasPrice(w) ? w : p;
  reportOrderStatus(symbol, order, t, static_cast<double>(price) / 1000.0, fill, status, 0, "", true);
}

void MidLowSnapshotHandler::matchMarketOrderOnBar(const StockBarQuote& bar, StockUserOrderRecord& order, long long t,
                                                  long long q) {
  confirmIfAsked(order, t);
  if (q == 0) {
    refuse(order, t, "There are no available quotes earlier than the market order time when dataType is 4.");
    return;
  }
  order.workingPrice = order.isBuy ? kBuyAnyPrice : 0;
  if (order.limitPrice == 0) order.limitPrice = bar.close;
  checkAndMatchOrder(bar, order, bar.close, t);
  if (order.openQty > 0) {
    reportOrderStatus(symbol, order, t, 0.0, order.openQty, STATUS_CANCELLED, 0, "", true);
    order.openQty = 0;
  }
}

void MidLowSnapshotHandler::matchOrderOnQuote(const StockBarQuote& bar, StockUserOrderRecord& order, long long t) {
  confirmIfAsked(order, t);
  if (quoteTime == 0) {
    refuse(order, t, "There are no available quotes earlier than the user order time when dataType is 0 or 1.");
    return;
  }
  long long p = config->matchMode == 1 ? bar.close : bar.open;
  if (isMarketKind(order.orderType)) {
    order.workingPrice = order.isBuy ? kBuyAnyPrice : 0;
    if (order.limitPrice == 0) order.limitPrice = p;
  }
  checkAndMatchOrder(bar, order, p, t);
  if (order.openQty > 0) {
    reportOrderStatus(symbol, order, t, 0.0, order.openQty, STATUS_CANCELLED, 0, "", true);
    order.openQty = 0;
  }
}

void MidLowSnapshotHandler::matchRestingOrders(Book& book, long long t) {
  std::vector<Book::Key>& unchecked = book.buySide() ? uncheckedBuys : uncheckedSells;
  // Day bars: orders never rest, so the books stay as they are.
  if (dayBarMode) {
    unchecked.clear();
    return;
  }
  std::vector<Book::iterator> visit;
  if (!options->mutualTrigger && !inStockTradingHours(quoteTime)) {
    // A bar outside trading hours refuses every order older than it: all are visited.
    for (auto it = book.begin(); it != book.end(); ++it) visit.push_back(it);
  } else {
    ordersToVisit(book, visit);
  }
  unchecked.clear();
  for (Book::iterator it : visit) matchRestingOrder(book, it, t);
}

void MidLowSnapshotHandler::ordersToVisit(Book& book, std::vector<Book::iterator>& visit) {
  bool buy = book.buySide();
  long long p = buy ? currentBar.low : currentBar.high;
  long long up = upLimitPrice;
  if (currentBar.upLimitPrice != 0) up = std::min(up, currentBar.upLimitPrice);
  long long down = downLimitPrice;
  if (currentBar.downLimitPrice != 0) down = std::max(down, currentBar.downLimitPrice);
  // True on a prefix and a suffix of the book (prices are ordered), false between.
  auto needsVisit = [&](long long w) { return (buy ? w >= p : w <= p) || !hasPrice(w) || w > up || w < down; };
  auto it = book.begin();
  for (; it != book.end() && needsVisit(it->second.workingPrice); ++it) visit.push_back(it);
  Book::iterator prefixEnd = it;
  std::vector<Book::iterator> suffix;
  for (auto back = book.end(); back != prefixEnd;) {
    --back;
    if (!needsVisit(back->second.workingPrice)) break;
    suffix.push_back(back);
  }
  std::vector<Book::iterator> middle;
  for (const Book::Key& key : buy ? uncheckedBuys : uncheckedSells) {
    if (needsVisit(key.price)) continue;  // in the prefix or the suffix already
    auto found = book.find(key);
    if (found != book.end()) middle.push_back(found);
  }
  std::sort(middle.begin(), middle.end(),
            [&](Book::iterator a, Book::iterator b) { return book.before(a->first, b->first); });
  middle.erase(std::unique(middle.begin(), middle.end()), middle.end());
  visit.insert(visit.end(), middle.begin(), middle.end());
  visit.insert(visit.end(), suffix.rbegin(), suffix.rend());
}

void MidLowSnapshotHandler::matchRestingOrder(Book& book, Book::iterator it, long long t) {
  StockRestingOrder& resting = it->second;
  if (resting.restingQty == 0) {
    book.erase(it);
    return;
  }
  // An order effective at or after the bar waits for a later one.
  if (resting.arrivalTime >= quoteTime) return;
  StockUserOrderRecord order = resting;
  order.openQty = resting.restingQty;
  checkAndMatchOrder(currentBar, order, resting.isBuy ? currentBar.low : currentBar.high, t);
  resting.restingQty = order.openQty;
  if (resting.restingQty == 0) book.erase(it);
}

void MidLowSnapshotHandler::resetState(bool cancelOrders) {
  if (cancelOrders) {
    for (StockUserOrderRecord& order : pendingOrders) {
      if (options->immediateOrderConfirmation && !order.confirmed && isMarketKind(order.orderType))
        order.workingPrice = 0;
      confirmIfAsked(order, quoteTime);
      reportOrderStatus(symbol, order, quoteTime, 0.0, order.openQty, STATUS_CANCELLED, LONG_NULL, "", true);
    }
    for (RestingOrderSet<StockRestingOrder>* book : {&buyBook, &sellBook})
      for (auto& entry : *book)
        reportOrderStatus(symbol, entry.second, quoteTime, 0.0, entry.second.restingQty, STATUS_CANCELLED, LONG_NULL,
                          "", true);
  }
  appendMatchResults();
  pendingOrders.clear();
  pendingCancels.clear();
  buyBook.clear();
  sellBook.clear();
  startMatchNanos = endMatchNanos = 0;
  quoteTime = 0;
  currentBar = StockBarQuote();
  upLimitPrice = kNoUpperLimit;
  downLimitPrice = 0;
  tradeFlagIds.clear();
  uncheckedBuys.clear();
  uncheckedSells.clear();
}

TablePtr MidLowSnapshotHandler::getOpenOrders() {
  INDEX n = static_cast<INDEX>(buyBook.size() + sellBook.size() + pendingOrders.size());
  VectorPtr ids = Util::createVector(DT_LONG, n);
  VectorPtr times = Util::createVector(DT_TIMESTAMP, n);
  VectorPtr symbols = Util::createVector(DT_STRING, n);
  VectorPtr prices = Util::createVector(DT_DOUBLE, n);
  VectorPtr totals = Util::createVector(DT_LONG, n);
  VectorPtr opens = Util::createVector(DT_LONG, n);
  VectorPtr directions = Util::createVector(DT_INT, n);
  VectorPtr inBook = Util::createVector(DT_BOOL, n);
  INDEX row = 0;
  auto add = [&](const StockUserOrderRecord& order, long long open, bool booked) {
    ids->setLong(row, order.orderId);
    times->setLong(row, order.timestamp);
    symbols->setString(row, symbol);
    prices->setDouble(row, static_cast<double>(order.limitPrice) / 1000.0);
    totals->setLong(row, order.orderQty);
    opens->setLong(row, open);
    directions->setInt(row, order.isBuy ? 1 : 2);
    inBook->setBool(row, booked ? 1 : 0);
    ++row;
  };
  for (const auto& entry : buyBook) add(entry.second, entry.second.restingQty, true);
  for (const auto& entry : sellBook) add(entry.second, entry.second.restingQty, true);
  for (const StockUserOrderRecord& order : pendingOrders) add(order, order.openQty, false);
  return Util::createTable(SimulatorManager::OPEN_ORDER_NAMES, {ids, times, symbols, prices, totals, opens, directions, inBook});
}

}  // namespace vlm::MatchingEnginePlugin

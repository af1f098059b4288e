#include "plugins/matching_engine/crypto/crypto_bar_handler.h"

#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace crypto_bar_detail {

// 0 and the largest value stand for "no price".
bool hasPrice(const int128& p) { return p != 0 && p != INT128_MAX_VALUE; }

}  // namespace crypto_bar_detail

using namespace crypto_bar_detail;

CryptoMidLowSnapshotHandler::CryptoMidLowSnapshotHandler(const std::string& symbolName, const HandlerContext& context)
    : CryptoHandler(symbolName, context), dayBarMode(context.config->dataType == CRYPTO_MINUTE_BAR ? 0 : 1) {}

void CryptoMidLowSnapshotHandler::reportOrderStatus(const UserOrderRecord& order, long long time,
                                                    const int128& tradePrice, const int128& tradeQty, int status,
                                                    const int128&, const std::string& message) {
  int tradeFlag;
  if (status == STATUS_ACCEPTED) {
    tradeFlag = 0;
  } else if (status == STATUS_PARTLY_FILLED || status == STATUS_FILLED) {
    tradeFlag = (dayBarMode || tradeFlagIds.erase(order.orderId)) ? 2 : 1;
  } else {
    tradeFlag = 3;
    tradeFlagIds.erase(order.orderId);
  }
  CryptoOrderDetail& d = addBaseDetail(order, time, tradePrice, tradeQty, status, message);
  d.extraInt = tradeFlag;
  if (status == STATUS_PARTLY_FILLED || status == STATUS_FILLED) {
    d.startMatchTime = startMatchNanos;
    d.endMatchTime = endMatchNanos;
  }
  startMatchNanos = matchStamp();
}

void CryptoMidLowSnapshotHandler::enterBook(const UserOrderRecord& order) {
  (order.isBuy ? buyBook : sellBook).insert(CryptoRestingOrder(order, order.openQty));
}

void CryptoMidLowSnapshotHandler::cancelRest(UserOrderRecord& order, long long t) {
  if (order.openQty == 0) return;
  reportOrderStatus(order, t, 0, order.openQty, STATUS_CANCELLED, 0, "");
  order.openQty = 0;
}

void CryptoMidLowSnapshotHandler::insertUserOrder(UserOrderRecord& order) {
  startMatchNanos = matchStamp();
  order.insertTime = quoteTime;
  order.arrivalTime = order.timestamp + static_cast<long long>(static_cast<unsigned>(config->latency));
  if (symbol.empty()) {
    resetRefused(order);
    reportOrderStatus(order, quoteTime, 0, 0, order.orderType == 6 ? STATUS_CANCEL_REJECTED : STATUS_REJECTED, 0,
                      "The symbol for the user order must not be empty.");
    return;
  }
  if (order.orderType != 0 && order.orderType != 5 && order.orderType != 6) {
    reportOrderStatus(order, quoteTime, 0, 0, STATUS_REJECTED, 0, "order type must be 0, 5 or 6.");
    return;
  }
  if (order.orderType == 6) {
    // Day bars never apply a waiting cancel, so it is applied at once there.
    if (dayBarMode || (quoteTime != 0 && order.arrivalTime <= quoteTime))
      cancelUserOrder(order, quoteTime);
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
  if (order.orderType == 0) {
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
  int128 reference = order.arrivalTime == quoteTime && mode == 2 ? currentBar.close
                     : order.isBuy                              ? currentBar.low
                                                                : currentBar.high;
  checkAndMatchOrder(currentBar, order, reference, quoteTime);
  if (order.openQty == 0)
    tradeFlagIds.erase(order.orderId);
  else
    enterBook(order);
}

void CryptoMidLowSnapshotHandler::checkAndMatchOrder(const CryptoBarQuote& bar, UserOrderRecord& order,
                                                     const int128& p, long long t) {
  const char* failure = nullptr;
  if (order.orderQty <= 0)
    failure = kQuantityRefusal;
  else if (order.orderType != 0 && (order.workingPrice > upLimitPrice || order.workingPrice < downLimitPrice))
    failure = kPriceLimitRefusal;
  if (failure) {
    refuse(order, t, failure);
    return;
  }
  if (order.orderType != 0 && order.orderType != 5)
    throw RuntimeException("appendMsg:: UserOrder wrong order Type " + std::to_string(order.orderType));
  const int128 w = order.workingPrice;
  if (hasPrice(w) && (w > upLimitPrice || w < downLimitPrice || (bar.upLimitPrice != 0 && w > bar.upLimitPrice) ||
                      (bar.downLimitPrice != 0 && w < bar.downLimitPrice))) {
    refuse(order, t, kPriceLimitRefusal);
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
  int128 cap = share(bar.volume, ratioPercentA);
  if (bar.volume <= 0 || cap <= 0 || order.openQty <= 0) return;
  int128 fill = order.openQty < cap ? order.openQty : cap;
  int status = fill == order.openQty ? STATUS_FILLED : STATUS_PARTLY_FILLED;
  order.openQty -= fill;
  endMatchNanos = matchStamp();
  reportOrderStatus(order, t, hasPrice(w) ? w : p, fill, status, 0, "");
}

void CryptoMidLowSnapshotHandler::matchMarketOrderOnBar(const CryptoBarQuote& bar, UserOrderRecord& order, long long t,
                                                        long long q) {
  if (q == 0) {
    refuse(order, t, "There are no available quotes earlier than the market order time when dataType is 4.");
    return;
  }
  order.workingPrice = order.isBuy ? INT128_MAX_VALUE : 0;
  if (order.limitPrice == 0) order.limitPrice = bar.close;
  checkAndMatchOrder(bar, order, bar.close, t);
  cancelRest(order, t);
}

void CryptoMidLowSnapshotHandler::matchOrderOnQuote(const CryptoBarQuote& bar, UserOrderRecord& order, long long t) {
  if (quoteTime == 0) {
    refuse(order, t, "There are no available quotes earlier than the user order time when dataType is 0 or 1.");
    return;
  }
  int128 p = config->matchMode == 1 ? bar.close : bar.open;
  if (order.orderType == 0) {
    order.workingPrice = order.isBuy ? INT128_MAX_VALUE : 0;
    if (order.limitPrice == 0) order.limitPrice = p;
  }
  checkAndMatchOrder(bar, order, p, t);
  cancelRest(order, t);
}

void CryptoMidLowSnapshotHandler::onBar(const CryptoBarQuote& bar) {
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

void CryptoMidLowSnapshotHandler::advanceTime(long long t) {
  if (dayBarMode) {
    while (!pendingOrders.empty()) {
      UserOrderRecord order = pendingOrders.front();
      pendingOrders.pop_front();
      matchOrderOnQuote(currentBar, order, t);
    }
    return;
  }
  while (!pendingOrders.empty() && pendingOrders.front().arrivalTime < t) {
    long long effective = pendingOrders.front().arrivalTime;
    while (!pendingCancels.empty() && pendingCancels.front().arrivalTime < effective) {
      UserOrderRecord request = pendingCancels.front();
      pendingCancels.pop_front();
      cancelUserOrder(request, t);
    }
    UserOrderRecord order = pendingOrders.front();
    pendingOrders.pop_front();
    if (order.arrivalTime == quoteTime && config->matchMode == 2) {
      checkAndMatchOrder(currentBar, order, currentBar.close, t);
    } else if (order.openQty <= 0) {
      // An order without quantity would never rest nor be reported: it is refused here.
      refuse(order, t, kQuantityRefusal);
      continue;
    }
    if (order.openQty > 0) enterBook(order);
  }
  while (!pendingCancels.empty() && pendingCancels.front().arrivalTime <= t) {
    UserOrderRecord request = pendingCancels.front();
    pendingCancels.pop_front();
    cancelUserOrder(request, t);
  }
}

void CryptoMidLowSnapshotHandler::matchRestingOrders(Book& book, long long t) {
  if (dayBarMode) return;
  for (auto it = book.begin(); it != book.end();) {
    CryptoRestingOrder& resting = it->second;
    if (resting.restingQty == 0) {
      it = book.erase(it);
      continue;
    }
    if (resting.arrivalTime < quoteTime) {
      UserOrderRecord order = resting;
      order.openQty = resting.restingQty;
      checkAndMatchOrder(currentBar, order, resting.isBuy ? currentBar.low : currentBar.high, t);
      resting.restingQty = order.openQty;
      if (resting.restingQty == 0) {
        it = book.erase(it);
        continue;
      }
    }
    ++it;
  }
}

void CryptoMidLowSnapshotHandler::resetState(bool cancelOrders) {
  if (cancelOrders) {
    for (UserOrderRecord& order : pendingOrders)
      reportOrderStatus(order, quoteTime, 0, order.openQty, STATUS_CANCELLED, 0, "");
    for (Book* book : {&buyBook, &sellBook})
      for (auto& entry : *book)
        reportOrderStatus(entry.second, quoteTime, 0, entry.second.restingQty, STATUS_CANCELLED, 0, "");
  }
  appendMatchResults();
  clearState();
  currentBar.time = 0;
  tradeFlagIds.clear();
}

}  // namespace vlm::MatchingEnginePlugin

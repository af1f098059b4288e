#include "plugins/matching_engine/core/futures_handler.h"

#include "engine/util/util.h"
#include "plugins/matching_engine/core/directed_order_rules.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::MatchingEnginePlugin {

namespace futures_handler_detail {

// The cancel-window refusal of an exchange kind at time of day `tod`, or nullptr.
const char* cancelWindowRefusal(int kind, int tod) {
  if (kind == COMMODITY_EXCHANGE && ((tod >= TOD_2059 && tod <= TOD_2100) || (tod >= TOD_0859 && tod <= TOD_0900)))
    return COMMODITY_CANCEL_WINDOW_REFUSAL;
  if (kind == EQUITY_EXCHANGE && ((tod >= 33600000 && tod <= 33900000) || (tod >= 53820000 && tod <= 54000000)))
    return STOCK_CANCEL_WINDOW_REFUSAL;
  return nullptr;
}

}  // namespace futures_handler_detail

using namespace futures_handler_detail;

int futuresExchangeKind(const std::string& exchange) {
  if (exchange == "commodity") return COMMODITY_EXCHANGE;
  if (exchange == "equity") return EQUITY_EXCHANGE;
  return OTHER_EXCHANGE;
}

FuturesHandler::FuturesHandler(const std::string& symbolName, const HandlerContext& context)
    : OrderHandlerBase(symbolName, context) {
  noLatency = config->latency == 0 || config->latency == LATENCY_UNTIL_RELEASED;
  exchangeKind = futuresExchangeKind(*exchange);
  priceScale = futuresPriceScale(exchangeKind);
}

void FuturesHandler::resetRefused(FuturesUserOrderRecord& record) { resetRefusedDirected(record); }

const char* FuturesHandler::orderRuleFailure(const FuturesUserOrderRecord& order) const {
  return quantityOrLimitFailure(order, upLimitPrice, downLimitPrice);
}

void FuturesHandler::confirmIfAsked(FuturesUserOrderRecord& order, long long time, bool inBook) {
  if (!config->ackFlag || order.confirmed) return;
  if (order.orderType == MARKET_ORDER) order.workingPrice = 0;
  reportOrderStatus(symbol, order, time, 0.0, 0, STATUS_ACCEPTED, LONG_NULL, "", inBook);
  order.confirmed = true;
}

void FuturesHandler::reportCancelled(const FuturesRestingOrder& order, long long time) {
  reportOrderStatus(symbol, order, time, 0.0, order.restingQty, STATUS_CANCELLED, order.queueAhead, "", true);
}

void FuturesHandler::refuseCancel(FuturesUserOrderRecord& request, long long time, const char* message) {
  resetRefused(request);
  reportOrderStatus(symbol, request, time, 0.0, 0, STATUS_CANCEL_REJECTED, 0, message, true);
}

void FuturesHandler::cancelUserOrder(FuturesUserOrderRecord& request, long long time) {
  const char* window = cancelWindowRefusal(exchangeKind, timeOfDay(request.arrivalTime));
  if (!window && quoteTime > request.arrivalTime) window = cancelWindowRefusal(exchangeKind, timeOfDay(quoteTime));
  if (window) {
    refuseCancel(request, time, window);
    return;
  }
  bool refused = false;
  if (!cancelBooked(request, time, refused)) refuseCancel(request, time, CANCEL_UNKNOWN_REFUSAL);
}

void FuturesHandler::expireOrders(long long time, bool all) {
  long long boundary = futuresDayBoundary(time);
  for (auto it = pendingOrders.begin(); it != pendingOrders.end();) {
    if (!all && it->arrivalTime >= boundary) {
      ++it;
      continue;
    }
    confirmIfAsked(*it, time, false);
    reportOrderStatus(symbol, *it, time, 0.0, it->openQty, STATUS_CANCELLED, LONG_NULL, "", true);
    it = pendingOrders.erase(it);
  }
  for (Book* book : {&buyBook, &sellBook}) {
    for (auto it = book->begin(); it != book->end();) {
      if (!all && it->second.arrivalTime >= boundary) {
        ++it;
        continue;
      }
      reportOrderStatus(symbol, it->second, time, 0.0, it->second.restingQty, STATUS_CANCELLED, LONG_NULL, "", true);
      it = book->erase(it);
    }
  }
}

void FuturesHandler::expireAtDayStart(long long t) {
  if (exchangeKind != COMMODITY_EXCHANGE) return;
  const long long boundary = futuresSessionDayStart(t);  // the lowest value outside the sessions
  if (boundary <= expiredBoundary) return;
  expiredBoundary = boundary;
  expireOrders(t, false);
}

FuturesOrderDetail& FuturesHandler::addBaseDetail(const FuturesUserOrderRecord& order, int direction, long long time,
                                                  double tradePrice, long long tradeQty, int status,
                                                  const std::string& message) {
  logOrderRefusal(status, message);
  FuturesOrderDetail& d = appendBaseDetail(pendingResults, order, symbol, direction, reported(order.limitPrice), time,
                                           tradePrice, tradeQty, status, message);
  return d;
}

void FuturesHandler::clearState() {
  clearOrdersAndClock();
  expiredBoundary = std::numeric_limits<long long>::min();
}

}  // namespace vlm::MatchingEnginePlugin

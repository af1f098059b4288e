/*
 * Handles one symbol's stock orders on the paths where they end without a trade: checking input,
 * cancelling on request and clearing the pending queues at the close. A cancel request passes the
 * time window, then the book, then in some modes the pending queue, and each outcome goes out
 * through reportOrderStatus. Refused records first pass through resetRefused, so their reports
 * carry cleared fields. The handler's pendingOrders and pendingCancels are the state shared by
 * these steps.
 */
#include "plugins/matching_engine/core/stock_handler.h"

#include "engine/util/util.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::MatchingEnginePlugin {

namespace stock_handler_detail {

// Both windows include their end points, so a time equal to TOD_0925 or TOD_1500 still counts as
// inside.
bool inCancelWindow(long long t) {
  int tod = timeOfDay(t);
  return (tod >= TOD_0920 && tod <= TOD_0925) || (tod >= TOD_1457 && tod <= TOD_1500);
}

// The first two characters decide: "68" on XSHG gives 1, while "12" gives 2 on any other exchange
// but 0 on XSHG. A symbol shorter than two characters falls through to 0.
int boardKindOf(const std::string& exchange, const std::string& symbol, int dataType) {
  if (dataType == XBOND_SNAPSHOT) return 0;
  std::string head = symbol.substr(0, 2);
  if (exchange == "XSHG") return head == "68" ? 1 : head == "11" ? 2 : 0;
  return head == "12" ? 2 : 0;
}

}  // namespace stock_handler_detail

using namespace stock_handler_detail;

StockHandler::StockHandler(const std::string& symbolName, const HandlerContext& context)
    : OrderHandlerBase(symbolName, context) {
  noLatency = config->latency == 0 || config->latency == LATENCY_UNTIL_RELEASED;
  boardKind = boardKindOf(*exchange, symbol, config->dataType);
  exchangeCode = *exchange == "XSHG" ? 0 : 2;
  isDayBar = config->dataType == STOCK_DAY_BAR;
}

// A refused cancel loses its quantity and price and shows as a buy. A refused order keeps orderQty
// and, unless it is of a market kind, its price; only the open quantity is cleared.
void StockHandler::resetRefused(StockUserOrderRecord& record) {
  if (record.orderType == CANCEL_ORDER) {
    record.orderQty = 0;
    record.workingPrice = 0;
    record.isBuy = true;
    return;
  }
  record.openQty = 0;
  if (isMarketKind(record.orderType)) record.workingPrice = 0;
}

// Null means the input is acceptable. Direction is tested before price, so an order failing both
// reports the direction.
const char* StockHandler::orderInputFailure(const StockUserOrderRecord& order) {
  if (order.orderType == CANCEL_ORDER) return nullptr;
  if (order.unknownDirection) return DIRECTION_REFUSAL;
  bool priced = order.orderType == LIMIT_ORDER || (order.orderType >= 7 && order.orderType <= 10);
  return priced && order.workingPrice <= 0 ? NO_LIMIT_PRICE_REFUSAL : nullptr;
}

void StockHandler::reportCancelled(const StockRestingOrder& order, long long time) {
  reportOrderStatus(symbol, order, time, 0.0, order.restingQty, STATUS_CANCELLED, order.queueAhead, kNoMessage, true);
}

void StockHandler::refuseCancel(StockUserOrderRecord& request, long long time, const char* message) {
  resetRefused(request);
  reportOrderStatus(symbol, request, time, 0.0, 0, STATUS_CANCEL_REJECTED, 0, message, true);
}

void StockHandler::cancelUserOrder(StockUserOrderRecord& request, long long time, bool force) {
  if (!options->mutualTrigger && !isDayBar) {
    // A request that arrived before a window is still refused when the latest quote is later and
    // already inside it.
    if (inCancelWindow(request.arrivalTime) || (quoteTime > request.arrivalTime && inCancelWindow(quoteTime))) {
      refuseCancel(request, time, STOCK_CANCEL_WINDOW_REFUSAL);
      return;
    }
  }
  bool refused = false;
  bool foundInBook = cancelBooked(request, time, refused);
  bool pendingCounts =
      config->latency == LATENCY_UNTIL_RELEASED || force || options->mutualTrigger;
  // This runs even after a hit in the book, so a pending order with the same id is cancelled too.
  if (pendingCounts) {
    for (auto it = pendingOrders.begin(); it != pendingOrders.end(); ++it) {
      if (it->orderId != request.orderId) continue;
      if (!cancelFollows(request, *it, true)) {
        refuseCancel(request, time, CANCEL_TOO_EARLY_REFUSAL);
        return;
      }
      // Works on a copy, which stays valid for both reports until the queue entry is erased.
      StockUserOrderRecord order = *it;
      if (isMarketKind(order.orderType)) order.workingPrice = 0;
      // An order not yet confirmed is reported as accepted first, so that its cancellation never
      // precedes its acceptance.
      if (config->ackFlag && !order.confirmed) {
        reportOrderStatus(symbol, order, time, 0.0, 0, STATUS_ACCEPTED, LONG_NULL, kNoMessage, false);
        order.confirmed = true;
      }
      reportOrderStatus(symbol, order, time, 0.0, order.openQty, STATUS_CANCELLED, 0, kNoMessage, true);
      pendingOrders.erase(it);
      return;
    }
  }
  if (!foundInBook) refuseCancel(request, time, CANCEL_UNKNOWN_REFUSAL);
}

void StockHandler::processPendingOrdersAtClose(long long time) {
  // Cancels are drained before the orders, so none of them can reach an order rested below.
  while (!pendingCancels.empty()) {
    StockUserOrderRecord request = pendingCancels.front();
    pendingCancels.pop_front();
    resetRefused(request);
    reportOrderStatus(symbol, request, time, 0.0, 0, STATUS_CANCEL_REJECTED, 0,
                      "In mutualTrigger mode, user orders cannot be canceled after the quote at 15:00. ", true);
  }
  while (!pendingOrders.empty()) {
    StockUserOrderRecord order = pendingOrders.front();
    pendingOrders.pop_front();
    bool marketGroup = isMarketGroup(order.orderType);
    if (config->ackFlag) {
      if (isMarketKind(order.orderType)) order.workingPrice = 0;
      if (!order.confirmed) {
        reportOrderStatus(symbol, order, time, 0.0, 0, STATUS_ACCEPTED, LONG_NULL, kNoMessage, false);
        order.confirmed = true;
      }
    }
    if (marketGroup) {
      resetRefused(order);
      reportOrderStatus(symbol, order, time, 0.0, 0, STATUS_REJECTED, 0,
                        "In mutualTrigger mode, market orders cannot be handled after the quote at 15:00. ", true);
      continue;
    }
    if (const char* failure = orderRuleFailure(order)) {
      resetRefused(order);
      reportOrderStatus(symbol, order, time, 0.0, 0, STATUS_REJECTED, 0, failure, true);
      continue;
    }
    // Only orders that are not in the market group and pass orderRuleFailure get here, with their
    // whole open quantity.
    rest(StockRestingOrder(order, order.openQty, 0));
  }
}

void StockHandler::logRefusal(int status, const std::string& message) { logOrderRefusal(status, message); }

}  // namespace vlm::MatchingEnginePlugin

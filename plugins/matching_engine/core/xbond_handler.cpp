/*
 * Carries out bond cancel requests and reports refusals. cancelUserOrder lets the base class go
 * through the booked orders first, then walks pendingOrders itself, and refuses the request if
 * neither place held the id. Refusals pass through refuse, and every event ends in the derived
 * handler's reportOrderStatus.
 */
#include "plugins/matching_engine/core/xbond_handler.h"

#include "engine/util/util.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::MatchingEnginePlugin {

XBondHandler::XBondHandler(const std::string& symbolName, const HandlerContext& context)
    : OrderHandlerBase(symbolName, context), bondFlags(context.bondFlags), isCffex(context.isCffex) {
  latencySet = config->latency != LATENCY_UNTIL_RELEASED;
}

void XBondHandler::refuse(XBondUserOrderRecord& order, long long time, const std::string& message) {
  bool cancel = order.orderType == 6;
  // The report is built from the record itself, so its fields are reset before the call.
  if (cancel) {
    order.qty = 0;
    order.workingPrice = 0;
    order.isBuy = true;
  } else {
    order.remainingQty = 0;
    if (isMarket(order.orderType)) order.workingPrice = 0;
  }
  reportOrderStatus(order, time, 0.0, 0, cancel ? STATUS_CANCEL_REJECTED : STATUS_REJECTED, 0, message, "", true);
}

void XBondHandler::reportCancelled(const XBondRestingOrder& order, long long time) {
  reportOrderStatus(order, time, 0.0, order.restingQty, STATUS_CANCELLED, order.queueAhead, "", "", true);
}

void XBondHandler::refuseCancel(XBondUserOrderRecord& request, long long time, const char* message) {
  refuse(request, time, message);
}

void XBondHandler::cancelUserOrder(XBondUserOrderRecord& request, long long time) {
  bool refused = false;
  bool found = cancelBooked(request, time, refused);
  // The scan goes on after a match, because both legs of a two-sided order carry the same id.
  for (auto it = pendingOrders.begin(); it != pendingOrders.end();) {
    if (it->orderId != request.orderId) {
      ++it;
      continue;
    }
    // Set before the time check, so a request that comes too early is not also refused as unknown.
    found = true;
    if (!cancelFollows(request, *it, true)) {
      // The flag is shared with the booked pass, so two pending legs that are too new give one
      // refusal, not two.
      if (!refused) refuse(request, time, CANCEL_TOO_EARLY_REFUSAL);
      refused = true;
      ++it;
      continue;
    }
    reportOrderStatus(*it, time, 0.0, it->remainingQty, STATUS_CANCELLED, 0, "", "", true);
    it = pendingOrders.erase(it);
  }
  if (!found) refuse(request, time, CANCEL_UNKNOWN_REFUSAL);
}

}  // namespace vlm::MatchingEnginePlugin

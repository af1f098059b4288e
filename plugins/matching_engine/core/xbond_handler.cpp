#include "plugins/matching_engine/core/xbond_handler.h"

#include "engine/util/util.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::MatchingEnginePlugin {

XBondHandler::XBondHandler(const std::string& symbolName, const HandlerContext& context)
    : symbol(symbolName),
      config(context.config),
      options(context.options),
      outputs(context.outputs),
      orderDetails(context.outputs.orderDetails,
                   orderDetailLayout(*context.config, *context.options, context.config->dataType, *context.exchange),
                   0, context.config->compositeOutputEnabled ? context.outputs.composite : TablePtr()),
      bondFlags(context.bondFlags),
      isCffex(context.isCffex) {
  latencySet = config->latency != LATENCY_UNTIL_RELEASED;
  long long now = Util::getNanoEpochTime();
  localOffsetNanos = Util::toLocalNanoTimestamp(now) - now;
}

XBondHandler::~XBondHandler() = default;

long long XBondHandler::localNanos() const { return Util::getNanoEpochTime() + localOffsetNanos; }

void XBondHandler::refuse(XBondUserOrderRecord& order, long long time, const std::string& message) {
  bool cancel = order.orderType == 6;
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

void XBondHandler::cancelUserOrder(XBondUserOrderRecord& request, long long time) {
  bool found = false;
  bool refused = false;
  auto tooEarly = [&](long long orderTime) {
    if (request.orderTime > orderTime) return false;
    if (!refused) refuse(request, time, CANCEL_TOO_EARLY_REFUSAL);
    refused = true;
    return true;
  };
  for (Book* book : {&buyBook, &sellBook}) {
    auto it = book->findById(request.orderId);
    if (it == book->end()) continue;
    found = true;
    if (tooEarly(it->second.orderTime)) continue;
    reportOrderStatus(it->second, time, 0.0, it->second.restingQty, STATUS_CANCELLED, it->second.queueAhead, "", "",
                      true);
    book->erase(it);
  }
  for (auto it = pendingOrders.begin(); it != pendingOrders.end();) {
    if (it->orderId != request.orderId) {
      ++it;
      continue;
    }
    found = true;
    if (tooEarly(it->orderTime)) {
      ++it;
      continue;
    }
    reportOrderStatus(*it, time, 0.0, it->remainingQty, STATUS_CANCELLED, 0, "", "", true);
    it = pendingOrders.erase(it);
  }
  if (!found) refuse(request, time, CANCEL_UNKNOWN_REFUSAL);
}

}  // namespace vlm::MatchingEnginePlugin

#include "plugins/matching_engine/core/crypto_handler.h"

#include <cmath>

#include "engine/util/util.h"
#include "plugins/matching_engine/core/directed_order_rules.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::MatchingEnginePlugin {

namespace crypto_handler_detail {

// ratio × 100 rounded to the nearest integer, halves away from zero.
long long ratioPercent(double ratio) {
  double percent = std::round(ratio * 100.0);
  if (!(percent > -9.2e18 && percent < 9.2e18)) return percent > 0 ? 9200000000000000000LL : 0;
  return static_cast<long long>(percent);
}

}  // namespace crypto_handler_detail

using namespace crypto_handler_detail;

CryptoHandler::CryptoHandler(const std::string& symbolName, const HandlerContext& context)
    : OrderHandlerBase(symbolName, context, context.decimalScale), decimalScale(context.decimalScale) {
  noLatency = !config->latencyConfigured || config->latency == 0;
  ratioPercentA = ratioPercent(config->orderBookMatchingRatio);
  ratioPercentB = ratioPercent(config->matchingRatio);
}

int128 CryptoHandler::share(const int128& quantity, long long percent) {
  int128 product;
  if (!__builtin_mul_overflow(quantity, static_cast<int128>(percent), &product)) return product / 100;
  return quantity / 100 * percent;
}

void CryptoHandler::resetRefused(UserOrderRecord& record) { resetRefusedDirected(record); }

const char* CryptoHandler::orderRuleFailure(const UserOrderRecord& order) const {
  return quantityOrLimitFailure(order, upLimitPrice, downLimitPrice);
}

void CryptoHandler::refuse(UserOrderRecord& order, long long time, const char* message) {
  resetRefused(order);
  reportOrderStatus(order, time, 0, 0, STATUS_REJECTED, 0, message);
}

void CryptoHandler::reportCancelled(const CryptoRestingOrder& order, long long time) {
  reportOrderStatus(order, time, 0, order.restingQty, STATUS_CANCELLED, order.queueAhead, "");
}

void CryptoHandler::confirmBeforeCancel(UserOrderRecord& order, long long time) {
  if (order.confirmed) return;
  reportOrderStatus(order, time, 0, 0, STATUS_ACCEPTED, 0, "");
  order.confirmed = true;
}

void CryptoHandler::refuseCancel(UserOrderRecord& request, long long time, const char* message) {
  resetRefused(request);
  reportOrderStatus(request, time, 0, 0, STATUS_CANCEL_REJECTED, 0, message);
}

void CryptoHandler::cancelUserOrder(UserOrderRecord& request, long long time) {
  bool refused = false;
  if (!cancelBooked(request, time, refused)) refuseCancel(request, time, CANCEL_UNKNOWN_REFUSAL);
}

CryptoOrderDetail& CryptoHandler::addBaseDetail(const UserOrderRecord& order, long long time, const int128& tradePrice,
                                                const int128& tradeQty, int status, const std::string& message) {
  logOrderRefusal(status, message);
  return appendBaseDetail(pendingResults, order, symbol, order.direction, order.limitPrice, time, tradePrice, tradeQty,
                          status, message);
}

}  // namespace vlm::MatchingEnginePlugin

#include "plugins/matching_engine/core/crypto_handler.h"

#include <cmath>

#include "engine/util/util.h"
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
    : symbol(symbolName),
      exchange(context.exchange),
      config(context.config),
      options(context.options),
      outputs(context.outputs),
      orderDetails(context.outputs.orderDetails,
                   orderDetailLayout(*context.config, *context.options, context.config->dataType, *context.exchange),
                   context.decimalScale, context.config->compositeOutputEnabled ? context.outputs.composite : TablePtr()),
      decimalScale(context.decimalScale) {
  noLatency = !config->latencyConfigured || config->latency == 0;
  long long now = Util::getNanoEpochTime();
  localOffsetNanos = Util::toLocalNanoTimestamp(now) - now;
  ratioPercentA = ratioPercent(config->orderBookMatchingRatio);
  ratioPercentB = ratioPercent(config->matchingRatio);
}

CryptoHandler::~CryptoHandler() = default;

long long CryptoHandler::localNanos() const { return Util::getNanoEpochTime() + localOffsetNanos; }

int128 CryptoHandler::share(const int128& quantity, long long percent) {
  int128 product;
  if (!__builtin_mul_overflow(quantity, static_cast<int128>(percent), &product)) return product / 100;
  return quantity / 100 * percent;
}

void CryptoHandler::resetRefused(UserOrderRecord& record) {
  if (record.orderType == 6) {
    record.orderQty = 0;
    record.workingPrice = 0;
    record.isBuy = true;
    record.direction = 1;
    return;
  }
  record.openQty = 0;
  if (record.orderType == 0) record.workingPrice = 0;
}

const char* CryptoHandler::orderRuleFailure(const UserOrderRecord& order) const {
  if (order.orderQty <= 0) return QUANTITY_REFUSAL;
  if (order.orderType != 0 && (order.workingPrice > upLimitPrice || order.workingPrice < downLimitPrice))
    return PRICE_LIMIT_REFUSAL;
  return nullptr;
}

void CryptoHandler::refuse(UserOrderRecord& order, long long time, const char* message) {
  resetRefused(order);
  reportOrderStatus(order, time, 0, 0, STATUS_REJECTED, 0, message);
}

void CryptoHandler::cancelUserOrder(UserOrderRecord& request, long long time) {
  bool found = false;
  for (Book* book : {&buyBook, &sellBook}) {
    auto it = book->findById(request.orderId);
    if (it == book->end()) continue;
    found = true;
    CryptoRestingOrder& order = it->second;
    if (request.timestamp <= order.timestamp) {
      resetRefused(request);
      reportOrderStatus(request, time, 0, 0, STATUS_CANCEL_REJECTED, 0, CANCEL_TOO_EARLY_REFUSAL);
      continue;
    }
    reportOrderStatus(order, time, 0, order.restingQty, STATUS_CANCELLED, order.queueAhead, "");
    book->erase(it);
  }
  if (!found) {
    resetRefused(request);
    reportOrderStatus(request, time, 0, 0, STATUS_CANCEL_REJECTED, 0, CANCEL_UNKNOWN_REFUSAL);
  }
}

CryptoOrderDetail& CryptoHandler::addBaseDetail(const UserOrderRecord& order, long long time, const int128& tradePrice,
                                                const int128& tradeQty, int status, const std::string& message) {
  logOrderRefusal(status, message);
  CryptoOrderDetail& d = pendingResults.emplace_back();
  d.orderId = order.orderId;
  d.symbol = symbol;
  d.direction = order.direction;
  d.sendingTime = order.timestamp;
  bool reportsLimit = status == STATUS_REJECTED || status == STATUS_PARTLY_FILLED || status == STATUS_FILLED ||
                      status == STATUS_CANCELLED || status == STATUS_ACCEPTED;
  d.limitPrice = reportsLimit ? order.limitPrice : 0;
  d.orderQty = order.orderQty;
  d.tradeTime = time;
  d.tradePrice = tradePrice;
  d.tradeQty = tradeQty;
  d.status = status;
  d.receiveTime = order.receiveTime;
  d.extraLong = order.userOrderId;
  d.rejectInfo = message;
  d.openVolumeWithBetterPrice = d.openVolumeWithWorsePrice = d.openVolumeAtOrderPrice =
      d.priorOpenVolumeAtOrderPrice = DECIMAL128_NULL;
  d.depthWithBetterPrice = LONG_NULL;
  d.insertTime = order.insertTime;
  d.startMatchTime = d.endMatchTime = LONG_NULL;
  return d;
}

void CryptoHandler::clearState() {
  pendingOrders.clear();
  pendingCancels.clear();
  buyBook.clear();
  sellBook.clear();
  startMatchNanos = endMatchNanos = 0;
  quoteTime = 0;
  upLimitPrice = kNoUpperLimit;
  downLimitPrice = 0;
}

}  // namespace vlm::MatchingEnginePlugin

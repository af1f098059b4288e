// The per-symbol handler of the futures minute-bar and day-bar simulators: the bar rules
// (bar_handler.h) with the futures rules: the only order checks are a positive quantity
// and, for limit orders, the symbol's price limits; fills are not truncated to lots; the
// exchange's cancel windows; on "commodity" the first bar of each day session ends the
// previous trading day's orders; prices at the engine's price scale. Results show
// Direction 1 buy / 2 sell; open orders the user's direction code.
#pragma once

#include "plugins/matching_engine/core/directed_order_rules.h"
#include "plugins/matching_engine/core/futures_handler.h"
#include "plugins/matching_engine/futures/futures_bar_quote.h"
#include "plugins/matching_engine/stock_bar/bar_handler.h"

namespace vlm::MatchingEnginePlugin {

class FuturesMidLowSnapshotHandler
    : public BarHandler<FuturesMidLowSnapshotHandler, FuturesHandler, FuturesBarQuote> {
 public:
  FuturesMidLowSnapshotHandler(const std::string& symbol, const HandlerContext& context);

  void reportOrderStatus(const std::string& symbol, const FuturesUserOrderRecord& order, long long time, double tradePrice,
                         long long tradeQty, int status, long long queueAhead, const std::string& message,
                         bool inBook) override;

 private:
  friend class BarHandler<FuturesMidLowSnapshotHandler, FuturesHandler, FuturesBarQuote>;
  void applyCancel(FuturesUserOrderRecord& request, long long t) { cancelUserOrder(request, t); }
  long long fillOnBar(const FuturesBarQuote& bar, const FuturesUserOrderRecord& order) const {
    return volumeCappedFill(order.openQty, bar.volume, config->orderBookMatchingRatio);
  }
  double reportedPrice(long long price) const { return reported(price); }
  [[noreturn]] static void wrongOrderType(int type);
  static int directionCode(const FuturesUserOrderRecord& order) { return order.direction; }
  static bool isMarketType(int orderType) { return orderType == MARKET_ORDER; }
  void beforeBar(const FuturesBarQuote& bar) { expireAtDayStart(bar.time); }
  static const char* inputFailure(const FuturesUserOrderRecord& order) { return directedInputFailure(order); }
  // clearState is FuturesHandler's: a reset forgets the expiry day too.
  static bool outsideTradingHours() { return false; }
  // 1 buy / 2 sell; an order refused for an unknown direction shows its code as given.
  static int resultDirection(const FuturesUserOrderRecord& order) {
    return isDirectedCode(order.direction) ? (order.isBuy ? 1 : 2) : order.direction;
  }
  double resultLimitPrice(const FuturesUserOrderRecord& order) const { return reported(order.limitPrice); }
  FuturesOrderDetail& addDetail(const FuturesUserOrderRecord& order, long long time, double tradePrice,
                                long long tradeQty, int status, const std::string& message) {
    return addBaseDetail(order, resultDirection(order), time, tradePrice, tradeQty, status, message);
  }
};

extern template class BarHandler<FuturesMidLowSnapshotHandler, FuturesHandler, FuturesBarQuote>;

}  // namespace vlm::MatchingEnginePlugin

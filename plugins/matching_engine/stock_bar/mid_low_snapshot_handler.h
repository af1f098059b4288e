// The per-symbol handler of the stock minute-bar and day-bar simulators: the bar rules
// (bar_handler.h) with the stock rules: trading hours and lot sizes in the order checks,
// fills truncated to lots, the stock cancel windows, prices ×1000, Direction 1 buy / 2
// sell.
#pragma once

#include "plugins/matching_engine/core/stock_handler.h"
#include "plugins/matching_engine/stock_bar/bar_handler.h"
#include "plugins/matching_engine/stock_bar/stock_bar_quote.h"

namespace vlm::MatchingEnginePlugin {

class MidLowSnapshotHandler : public BarHandler<MidLowSnapshotHandler, StockHandler, StockBarQuote> {
 public:
  MidLowSnapshotHandler(const std::string& symbol, const HandlerContext& context);

  void reportOrderStatus(const std::string& symbol, const StockUserOrderRecord& order, long long time, double tradePrice,
                         long long tradeQty, int status, long long queueAhead, const std::string& message,
                         bool inBook) override;

 private:
  friend class BarHandler<MidLowSnapshotHandler, StockHandler, StockBarQuote>;
  void applyCancel(StockUserOrderRecord& request, long long t) { cancelUserOrder(request, t, false); }
  // The volume cap, truncated to whole lots (buys of 100 on the ordinary boards, 10 on
  // the bond boards).
  long long fillOnBar(const StockBarQuote& bar, const StockUserOrderRecord& order) const {
    return roundToLot(volumeCappedFill(order.openQty, bar.volume, config->orderBookMatchingRatio), order.isBuy);
  }
  static double reportedPrice(long long price) { return static_cast<double>(price) / 1000.0; }
  [[noreturn]] static void wrongOrderType(int type);
  static int directionCode(const StockUserOrderRecord& order) { return order.isBuy ? 1 : 2; }
  static bool isMarketType(int orderType) { return isMarketKind(orderType); }
  void beforeBar(const StockBarQuote&) {}
  static const char* inputFailure(const StockUserOrderRecord& order) { return orderInputFailure(order); }
  void clearState() { clearOrdersAndClock(); }
  // A bar outside trading hours refuses every resting order older than it.
  bool outsideTradingHours() const { return !options->mutualTrigger && !inStockTradingHours(quoteTime); }
  static int resultDirection(const StockUserOrderRecord& order) { return reportedDirection(order); }
  static double resultLimitPrice(const StockUserOrderRecord& order) { return reportedLimitPrice(order); }
  StockOrderDetail& addDetail(const StockUserOrderRecord& order, long long time, double tradePrice,
                              long long tradeQty, int status, const std::string& message) {
    if (status == STATUS_REJECTED || status == STATUS_CANCEL_REJECTED) logRefusal(status, message);
    return addBaseDetail(order, time, tradePrice, tradeQty, status, message);
  }
};

extern template class BarHandler<MidLowSnapshotHandler, StockHandler, StockBarQuote>;

}  // namespace vlm::MatchingEnginePlugin

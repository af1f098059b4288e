// The per-symbol handler of the crypto minute-bar (data type 14) and day-bar (15)
// simulators: the bar rules (stock_bar/bar_handler.h) with the crypto rules: the order
// checks are a positive quantity and, for limit orders, the symbol's price limits;
// prices and quantities are 128-bit decimals at the engine's scale, reported as they
// are; the volume cap is the bar's volume times the orderBookMatchingRatio percentage,
// in integers (no lots); cancels are applied to booked orders only; Direction and the
// open orders show the user's direction code.
#pragma once

#include "plugins/matching_engine/core/crypto_handler.h"
#include "plugins/matching_engine/core/directed_order_rules.h"
#include "plugins/matching_engine/crypto/crypto_quotes.h"
#include "plugins/matching_engine/stock_bar/bar_handler.h"

namespace vlm::MatchingEnginePlugin {

class CryptoMidLowSnapshotHandler
    : public BarHandler<CryptoMidLowSnapshotHandler, CryptoHandler, CryptoBarQuote> {
 public:
  CryptoMidLowSnapshotHandler(const std::string& symbol, const HandlerContext& context);

  void reportOrderStatus(const UserOrderRecord& order, long long time, const int128& tradePrice,
                         const int128& tradeQty, int status, const int128& priorQueue,
                         const std::string& message) override;

 private:
  friend class BarHandler<CryptoMidLowSnapshotHandler, CryptoHandler, CryptoBarQuote>;
  void applyCancel(UserOrderRecord& request, long long t) { cancelUserOrder(request, t); }
  // The bar's volume × the ratio percentage / 100, truncated (a null or negative volume
  // gives nothing).
  int128 fillOnBar(const CryptoBarQuote& bar, const UserOrderRecord& order) const {
    int128 cap = share(bar.volume, ratioPercentA);
    if (bar.volume <= 0 || cap <= 0) return 0;
    return order.openQty < cap ? order.openQty : cap;
  }
  static int128 reportedPrice(const int128& price) { return price; }
  [[noreturn]] static void wrongOrderType(int type);
  static int directionCode(const UserOrderRecord& order) { return order.direction; }
  static bool isMarketType(int orderType) { return orderType == MARKET_ORDER; }
  void beforeBar(const CryptoBarQuote&) {}
  static const char* inputFailure(const UserOrderRecord& order) { return directedInputFailure(order); }
  void clearState() { clearOrdersAndClock(); }
  static bool outsideTradingHours() { return false; }
  CryptoOrderDetail& addDetail(const UserOrderRecord& order, long long time, const int128& tradePrice,
                               const int128& tradeQty, int status, const std::string& message) {
    return addBaseDetail(order, time, tradePrice, tradeQty, status, message);
  }
};

extern template class BarHandler<CryptoMidLowSnapshotHandler, CryptoHandler, CryptoBarQuote>;

}  // namespace vlm::MatchingEnginePlugin

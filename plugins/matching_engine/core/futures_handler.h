// The base of the per-symbol futures handlers (snapshots and bars). On the state every
// market's handler holds (OrderHandlerBase) it gives the shared futures rules: the cancel
// rule with the exchange's cancel windows and the expiry of the previous trading day's
// orders on commodity exchanges.
//
// Exchange kinds: 1 "commodity", 2 "equity" (price scale 1000), 3 any other exchange
// name (price scale 100,000). Prices are integers holding the price times the scale,
// times are ms since the epoch. A handler runs under its engine's mutex (or on the
// backtester's thread that owns it) and has no lock of its own.
#pragma once

#include <limits>
#include <string>

#include "engine/plugin_bases/matching/time_of_day.h"
#include "plugins/matching_engine/core/order_handler_base.h"

namespace vlm::MatchingEnginePlugin {

// Times of day (ms) of the futures trading day.
constexpr int TOD_0855 = 32100000;
constexpr int TOD_0859 = 32340000;
constexpr int TOD_0900 = 32400000;
constexpr int TOD_2055 = 75300000;
constexpr int TOD_2059 = 75540000;
constexpr int TOD_2100 = 75600000;

constexpr int COMMODITY_EXCHANGE = 1;
constexpr int EQUITY_EXCHANGE = 2;
constexpr int OTHER_EXCHANGE = 3;

// The exchange kind of an exchange name, and the price scale of a kind.
int futuresExchangeKind(const std::string& exchange);
inline double futuresPriceScale(int exchangeKind) { return exchangeKind == OTHER_EXCHANGE ? 100000.0 : 1000.0; }
// The latest 08:55 at or before `t`: the start of the trading day whose orders expire.
inline long long futuresDayBoundary(long long t) { return dayStartOf(t - TOD_0855) + TOD_0855; }
// For a quote of `t` in a day session (08:55 to 20:55), the start of its trading day: on
// commodity exchanges the first such quote of a day ends the orders of the day before
// (expireAtDayStart). LLONG_MIN for a quote outside the day sessions.
inline long long futuresSessionDayStart(long long t) {
  const int tod = timeOfDay(t);
  return tod < TOD_0855 || tod >= TOD_2055 ? std::numeric_limits<long long>::min() : futuresDayBoundary(t);
}

class FuturesHandler : public OrderHandlerBase<FuturesUserOrderRecord, FuturesRestingOrder, FuturesOrderDetail> {
 public:
  FuturesHandler(const std::string& symbol, const HandlerContext& context);

  // Reports one event of `order` as an order-result record in pendingResults.
  // `queueAhead` is the order's queue-ahead quantity (LONG null when none); `inBook`
  // tells whether queue-position values apply.
  virtual void reportOrderStatus(const std::string& symbol, const FuturesUserOrderRecord& order, long long time,
                                 double tradePrice, long long tradeQty, int status, long long queueAhead,
                                 const std::string& message, bool inBook) = 0;

  // ---- shared rules ----------------------------------------------------------------------
  // Applies one cancel request at `time`: refused inside the exchange's cancel windows,
  // else the order is looked up in both books (orders still pending cannot be cancelled).
  void cancelUserOrder(FuturesUserOrderRecord& request, long long time);
  // Reports cancelled (status 2) and removes every pending and resting order that took
  // effect before the trading day of `time` began (08:55), or every one when `all`.
  void expireOrders(long long time, bool all);
  // Commodity exchanges: the first quote of each day session (08:55 to 20:55) ends the
  // orders of the previous trading day. Runs once per trading day.
  void expireAtDayStart(long long quoteTime);
  // Whether the previous day's orders were expired for the trading day of `t`.
  bool expiredForDayOf(long long t) const { return expiredBoundary == futuresDayBoundary(t); }
  // The first failing check of an order (a positive quantity; a limit order's price
  // within the symbol's limits), or nullptr when it passes.
  const char* orderRuleFailure(const FuturesUserOrderRecord& order) const;
  // A refused record before its report: a cancel request gets quantity 0, price 0, the
  // buy flag and direction code 1; an order gets remaining quantity 0 and, for a market
  // order, price 0.
  static void resetRefused(FuturesUserOrderRecord& record);

  // ---- what the engine frame uses ------------------------------------------------------------
  double getPriceScale() const noexcept { return priceScale; }
  long long getQuoteTime() const noexcept { return quoteTime; }

 protected:
  void reportCancelled(const FuturesRestingOrder& order, long long time) override;
  void refuseCancel(FuturesUserOrderRecord& request, long long time, const char* message) override;
  double reported(long long price) const { return static_cast<double>(price) / priceScale; }
  // A new record at the end of pendingResults with the fields every futures report
  // shares; its Direction is `direction`.
  FuturesOrderDetail& addBaseDetail(const FuturesUserOrderRecord& order, int direction, long long time,
                                    double tradePrice, long long tradeQty, int status, const std::string& message);
  // The order's status-4 report when confirmation is on and it was not confirmed yet;
  // a market order's price is reset to 0 first.
  void confirmIfAsked(FuturesUserOrderRecord& order, long long time, bool inBook);
  // Forgets orders, clock, limits and the expiry day (the state after construction);
  // nothing reported.
  void clearState();

  bool noLatency = true;  // latency 0 or -1
  int exchangeKind = OTHER_EXCHANGE;
  double priceScale = 100000.0;
  // The trading-day start (08:55) for which the previous day's orders were expired last.
  long long expiredBoundary = std::numeric_limits<long long>::min();
};

}  // namespace vlm::MatchingEnginePlugin

// The base of every per-symbol stock handler (ticks, snapshots, bars). On the state every
// market's handler holds (OrderHandlerBase) it gives the shared stock rules: the order
// checks (trading hours, lot sizes, price limits), the cancel rule and the close pass.
//
// A handler runs under its engine's mutex (or on the backtester's thread that owns it)
// and has no lock of its own. Times are ms since the epoch, prices ×1000.
#pragma once

#include <string>

#include "engine/plugin_bases/matching/time_of_day.h"
#include "plugins/matching_engine/core/order_handler_base.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::MatchingEnginePlugin {

// Times of day (ms) of the stock trading day.
constexpr int TOD_0915 = 33300000;
constexpr int TOD_0920 = 33600000;
constexpr int TOD_0925 = 33900000;
constexpr int TOD_0930 = 34200000;
constexpr int TOD_1457 = 53820000;
constexpr int TOD_1500 = 54000000;

// After 9:15:00.000 and before 15:00:00.000.
inline bool inStockTradingHours(long long t) {
  int tod = timeOfDay(t);
  return tod > TOD_0915 && tod <= TOD_1500 - 1;
}

class StockHandler : public OrderHandlerBase<StockUserOrderRecord, StockRestingOrder, StockOrderDetail> {
 public:
  StockHandler(const std::string& symbol, const HandlerContext& context);

  // Reports one event of `order` as an order-result record in pendingResults.
  // `queueAhead` is the order's queue-ahead quantity (LONG null for acceptances);
  // `inBook` tells whether queue-position values apply.
  virtual void reportOrderStatus(const std::string& symbol, const StockUserOrderRecord& order, long long time,
                                 double tradePrice, long long tradeQty, int status, long long queueAhead,
                                 const std::string& message, bool inBook) = 0;

  // ---- shared rules ----------------------------------------------------------------------
  // Applies one cancel request at `time`. `force` lets it cancel an order still pending
  // whatever the latency.
  void cancelUserOrder(StockUserOrderRecord& request, long long time, bool force);
  // The close pass of the tick handlers at 15:00 in mutual-trigger mode.
  void processPendingOrdersAtClose(long long time);
  // The first failing check of an order (trading hours, quantity by board, price
  // within the symbol's limits), or nullptr when it passes. A time in [hoursFrom,
  // hoursTo), a span the caller knows lies within the trading hours of its day, passes
  // the hours without the time-of-day division.
  const char* orderRuleFailure(const StockUserOrderRecord& order, long long hoursFrom = 0,
                               long long hoursTo = 0) const;
  // The refusal of an order no market could execute, made when it is inserted: a
  // direction other than 1 or 2, or a price that is not positive on a limit order or
  // on a Shanghai protected order (types 7 to 10, bounded by their price). Cancel
  // requests pass. nullptr when the order passes.
  static const char* orderInputFailure(const StockUserOrderRecord& order);
  // A refused record before its report: a cancel request gets quantity 0, price 0 and
  // the buy flag; an order gets remaining quantity 0 and, for market kinds, price 0.
  static void resetRefused(StockUserOrderRecord& record);
  // `fill` rounded down to whole lots: buys to 100 shares on the ordinary boards, every
  // fill to 10 on the "11"/"12" boards. Rounding applies to what one order takes in one
  // matching step (its total over the levels it walks), never to each level alone.
  long long roundToLot(long long fill, bool isBuy) const {
    if (boardKind == 0 && isBuy) return fill - fill % 100;
    if (boardKind == 2) return fill - fill % 10;
    return fill;
  }

 protected:
  void reportCancelled(const StockRestingOrder& order, long long time) override;
  void refuseCancel(StockUserOrderRecord& request, long long time, const char* message) override;
  // The Direction and LimitPrice an order's results show.
  static int reportedDirection(const StockUserOrderRecord& order) {
    return order.unknownDirection ? *order.unknownDirection : order.isBuy ? 1 : 2;
  }
  static double reportedLimitPrice(const StockUserOrderRecord& order) {
    return static_cast<double>(order.limitPrice) / 1000.0;
  }
  // A new record at the end of pendingResults with the fields every stock report shares.
  StockOrderDetail& addBaseDetail(const StockUserOrderRecord& order, long long time, double tradePrice,
                                  long long tradeQty, int status, const std::string& message);
  // Logs a refusal at DEBUG level ("reject user order: " / "reject cancel user order: ").
  static void logRefusal(int status, const std::string& message);

  bool noLatency = true;  // latency 0 or -1
  int boardKind = 0;     // 1: XSHG "68"; 2: XSHG "11" or other exchanges "12"; 0 otherwise
  int exchangeCode = 2;  // 0 for XSHG
  bool isDayBar = false;
};

// Inline: the bar and tick passes check every order they may fill.
inline const char* StockHandler::orderRuleFailure(const StockUserOrderRecord& order, long long hoursFrom,
                                                 long long hoursTo) const {
  if (!options->mutualTrigger && !isDayBar) {
    auto inHours = [&](long long t) { return (t >= hoursFrom && t < hoursTo) || inStockTradingHours(t); };
    if (!inHours(order.arrivalTime)) return TRADING_HOURS_REFUSAL;
    if (quoteTime > order.arrivalTime && !inHours(quoteTime)) return TRADING_HOURS_REFUSAL;
  }
  long long q = order.orderQty;
  bool quantityOk = q > 0;
  if (quantityOk && boardKind == 1) {
    long long maximum = order.orderType == LIMIT_ORDER ? 100000 : 50000;
    quantityOk = q >= 200 && (config->dataType == STOCK_DAY_BAR || q <= maximum);
  } else if (quantityOk && boardKind == 2) {
    quantityOk = q % 10 == 0;
  } else if (quantityOk && order.isBuy) {
    quantityOk = q % 100 == 0;
  }
  if (!quantityOk) return QUANTITY_REFUSAL;
  if (order.orderType >= LIMIT_ORDER && (order.workingPrice > upLimitPrice || order.workingPrice < downLimitPrice))
    return PRICE_LIMIT_REFUSAL;
  return nullptr;
}

// Inline: a result of the matching passes is built where it is reported.
inline StockOrderDetail& StockHandler::addBaseDetail(const StockUserOrderRecord& order, long long time,
                                                     double tradePrice, long long tradeQty, int status,
                                                     const std::string& message) {
  return appendBaseDetail(pendingResults, order, symbol, reportedDirection(order), reportedLimitPrice(order), time,
                          tradePrice, tradeQty, status, message);
}

}  // namespace vlm::MatchingEnginePlugin

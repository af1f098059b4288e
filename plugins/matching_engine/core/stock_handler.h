// The base of every per-symbol stock handler (ticks, snapshots, bars). It owns the
// symbol's books, pending lists, price limits and pending order results, and gives the
// shared stock rules: the order checks (trading hours, lot sizes, price limits), the
// cancel rule, the close pass and the writing of order results.
//
// A handler runs under its engine's mutex (or on the backtester's thread that owns it)
// and has no lock of its own. Times are ms since the epoch, prices ×1000.
#pragma once

#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "plugins/matching_engine/core/handler_context.h"
#include "plugins/matching_engine/core/order_details.h"
#include "plugins/matching_engine/core/refusal_messages.h"
#include "plugins/matching_engine/core/resting_order_set.h"
#include "plugins/matching_engine/core/stock_records.h"

namespace vlm::MatchingEnginePlugin {

// Times of day (ms) of the stock trading day.
constexpr int TOD_0915 = 33300000;
constexpr int TOD_0920 = 33600000;
constexpr int TOD_0925 = 33900000;
constexpr int TOD_0930 = 34200000;
constexpr int TOD_1457 = 53820000;
constexpr int TOD_1500 = 54000000;


// The time of day of an epoch time in ms (the remainder keeps the sign of t).
inline int timeOfDay(long long t) { return static_cast<int>(t % 86400000LL); }
// After 9:15:00.000 and before 15:00:00.000.
inline bool inStockTradingHours(long long t) {
  int tod = timeOfDay(t);
  return tod > TOD_0915 && tod <= TOD_1500 - 1;
}

class StockHandler {
 public:
  using Price = long long;
  using OrderRecord = StockUserOrderRecord;
  using RestingOrder = StockRestingOrder;
  static constexpr Price kNoUpperLimit = std::numeric_limits<long long>::max();

  StockHandler(const std::string& symbol, const HandlerContext& context);
  virtual ~StockHandler();
  StockHandler(const StockHandler&) = delete;
  StockHandler& operator=(const StockHandler&) = delete;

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
  // within the symbol's limits), or nullptr when it passes.
  const char* orderRuleFailure(const StockUserOrderRecord& order) const;
  // A refused record before its report: a cancel request gets quantity 0, price 0 and
  // the buy flag; an order gets remaining quantity 0 and, for market kinds, price 0.
  static void resetRefused(StockUserOrderRecord& record);
  // Writes pendingResults as rows of the order-details table (see
  // OrderDetailWriter::flush).
  void appendMatchResults() { orderDetails.flush(pendingResults); }

  // ---- what the engine frame uses ------------------------------------------------------------
  const std::string& getSymbol() const noexcept { return symbol; }
  void setLimitPrices(Price up, Price down) {
    upLimitPrice = up;
    downLimitPrice = down;
  }
  Price getUpLimitPrice() const noexcept { return upLimitPrice; }
  Price getDownLimitPrice() const noexcept { return downLimitPrice; }

 protected:
  // The local wall clock in ns (for the latency columns).
  long long localNanos() const;
  // The stamp a match records: the local clock when the latency columns are written,
  // else 0.
  long long matchStamp() const { return config->latencyColumnsEnabled ? localNanos() : 0; }
  // A new record at the end of pendingResults with the fields every stock report shares.
  StockOrderDetail& addBaseDetail(const StockUserOrderRecord& order, long long time, double tradePrice,
                                  long long tradeQty, int status, const std::string& message);
  // Forgets the pending orders and cancels, both books, the match stamps, the quote
  // time and the symbol's price limits (what a reset clears in every stock handler).
  void clearOrdersAndClock();
  // Logs a refusal at DEBUG level ("reject user order: " / "reject cancel user order: ").
  static void logRefusal(int status, const std::string& message);

  std::string symbol;
  const std::string* exchange;
  const Config* config;
  SimulatorOptions* options;
  OutputTables outputs;
  OrderDetailWriter orderDetails;
  RestingOrderSet<StockRestingOrder> buyBook{true};
  RestingOrderSet<StockRestingOrder> sellBook{false};
  std::deque<StockUserOrderRecord> pendingOrders;
  std::deque<StockUserOrderRecord> pendingCancels;
  long long quoteTime = 0;  // the time of the latest quote; 0 before the first
  bool noLatency = true;    // latency 0 or -1
  long long startMatchNanos = 0;
  long long endMatchNanos = 0;
  Price upLimitPrice = kNoUpperLimit;
  Price downLimitPrice = 0;
  long long localOffsetNanos = 0;  // local time minus UTC
  int boardKind = 0;     // 1: XSHG "68"; 2: XSHG "11" or other exchanges "12"; 0 otherwise
  int exchangeCode = 2;  // 0 for XSHG
  bool isDayBar = false;
  std::vector<StockOrderDetail> pendingResults;
};

}  // namespace vlm::MatchingEnginePlugin

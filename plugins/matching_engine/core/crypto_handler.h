// The base of the per-symbol crypto handlers (snapshots, minute and day bars). It owns
// the symbol's books, pending lists, price limits and pending order results, and gives
// the shared crypto rules: the cancel rule, the order checks, the refusal of a record,
// the ratio percentages and the writing of order results.
//
// Prices and quantities are 128-bit decimals at the engine's one decimal scale; nothing
// is ever rescaled. A handler runs under its engine's mutex and has no lock of its own.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "plugins/matching_engine/core/crypto_records.h"
#include "plugins/matching_engine/core/handler_context.h"
#include "plugins/matching_engine/core/order_details.h"
#include "plugins/matching_engine/core/queue_position.h"
#include "plugins/matching_engine/core/resting_order_set.h"

namespace vlm::MatchingEnginePlugin {

// The queue figures of a resting order against the latest snapshot's levels of its side.
using CryptoQueuePosition = BasicQueuePosition<int128>;

class CryptoHandler {
 public:
  using Price = int128;
  using OrderRecord = UserOrderRecord;
  using RestingOrder = CryptoRestingOrder;
  static constexpr Price kNoUpperLimit = INT128_MAX_VALUE;
  using Book = RestingOrderSet<CryptoRestingOrder>;

  CryptoHandler(const std::string& symbol, const HandlerContext& context);
  virtual ~CryptoHandler();
  CryptoHandler(const CryptoHandler&) = delete;
  CryptoHandler& operator=(const CryptoHandler&) = delete;

  // Reports one event of `order` as an order-result record in pendingResults.
  // `priorQueue` is the order's queue-ahead quantity.
  virtual void reportOrderStatus(const UserOrderRecord& order, long long time, const int128& tradePrice,
                                 const int128& tradeQty, int status, const int128& priorQueue,
                                 const std::string& message) = 0;

  // Applies one cancel request at `time`: the order is looked up in both books (a
  // pending order is not found); the request must be later than the order.
  void cancelUserOrder(UserOrderRecord& request, long long time);
  // A refused record before its report: a cancel request gets quantity 0, price 0,
  // the buy flag and direction 1; an order gets remaining quantity 0 and, for a market
  // order, price 0.
  static void resetRefused(UserOrderRecord& record);
  // The first failing check of an order (a positive quantity; a limit order's price
  // within the symbol's limits), or nullptr when it passes.
  const char* orderRuleFailure(const UserOrderRecord& order) const;
  // Writes pendingResults as rows of the order-details table.
  void appendMatchResults() { orderDetails.flush(pendingResults); }

  // ---- what the engine frame uses -----------------------------------------------------------
  const std::string& getSymbol() const noexcept { return symbol; }
  void setLimitPrices(Price up, Price down) {
    upLimitPrice = up;
    downLimitPrice = down;
  }
  Price getUpLimitPrice() const noexcept { return upLimitPrice; }
  Price getDownLimitPrice() const noexcept { return downLimitPrice; }

 protected:
  long long localNanos() const;
  // The stamp a match records: the local clock when the time columns are written, else 0.
  long long matchStamp() const { return config->latencyColumnsEnabled ? localNanos() : 0; }
  // A new record at the end of pendingResults with the fields every crypto report shares
  // (queue fields null, start and end of match null; the sequence number is the
  // report's).
  CryptoOrderDetail& addBaseDetail(const UserOrderRecord& order, long long time, const int128& tradePrice,
                                   const int128& tradeQty, int status, const std::string& message);
  // Refuses `order` (-1) with `message` at `time`.
  void refuse(UserOrderRecord& order, long long time, const char* message);
  // Forgets orders, stamps, the market time and the symbol's limits.
  void clearState();
  // `quantity` × `percent` / 100, truncated toward zero (saturating instead of
  // overflowing).
  static int128 share(const int128& quantity, long long percent);

  std::string symbol;
  const std::string* exchange;
  const Config* config;
  SimulatorOptions* options;
  OutputTables outputs;
  OrderDetailWriter orderDetails;
  Book buyBook{true};
  Book sellBook{false};
  std::deque<UserOrderRecord> pendingOrders;
  std::deque<UserOrderRecord> pendingCancels;
  long long quoteTime = 0;  // the time of the latest quote; 0 before the first
  bool noLatency = true;    // latency 0 or not configured
  long long startMatchNanos = 0;
  long long endMatchNanos = 0;
  Price upLimitPrice = kNoUpperLimit;
  Price downLimitPrice = 0;
  long long localOffsetNanos = 0;  // local time minus UTC
  int decimalScale = 0;
  long long ratioPercentA = 100;  // orderBookMatchingRatio × 100, rounded
  long long ratioPercentB = 100;  // matchingRatio × 100, rounded
  std::vector<CryptoOrderDetail> pendingResults;
};

}  // namespace vlm::MatchingEnginePlugin

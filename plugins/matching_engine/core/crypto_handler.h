// The base of the per-symbol crypto handlers (snapshots, minute and day bars). On the
// state every market's handler holds (OrderHandlerBase) it gives the shared crypto
// rules: the cancel rule, the order checks, the refusal of a record and the ratio
// percentages.
//
// Prices and quantities are 128-bit decimals at the engine's one decimal scale; nothing
// is ever rescaled. A handler runs under its engine's mutex and has no lock of its own.
#pragma once

#include <string>

#include "plugins/matching_engine/core/order_handler_base.h"
#include "plugins/matching_engine/core/queue_position.h"

namespace vlm::MatchingEnginePlugin {

// The queue figures of a resting order against the latest snapshot's levels of its side.
using CryptoQueuePosition = BasicQueuePosition<int128>;

class CryptoHandler : public OrderHandlerBase<UserOrderRecord, CryptoRestingOrder, CryptoOrderDetail> {
 public:
  CryptoHandler(const std::string& symbol, const HandlerContext& context);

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

 protected:
  void reportCancelled(const CryptoRestingOrder& order, long long time) override;
  // An order cancelled in the moment it was sent has not been accepted yet: its
  // acceptance (status 4) comes first.
  void confirmBeforeCancel(UserOrderRecord& order, long long time) override;
  void refuseCancel(UserOrderRecord& request, long long time, const char* message) override;
  // A new record at the end of pendingResults with the fields every crypto report shares
  // (queue fields null, start and end of match null; the sequence number is the
  // report's).
  CryptoOrderDetail& addBaseDetail(const UserOrderRecord& order, long long time, const int128& tradePrice,
                                   const int128& tradeQty, int status, const std::string& message);
  // Refuses `order` (-1) with `message` at `time`.
  void refuse(UserOrderRecord& order, long long time, const char* message);
  // `quantity` × `percent` / 100, truncated toward zero (saturating instead of
  // overflowing).
  static int128 share(const int128& quantity, long long percent);

  bool noLatency = true;  // latency 0 or not configured
  int decimalScale = 0;
  long long ratioPercentA = 100;  // orderBookMatchingRatio × 100, rounded
  long long ratioPercentB = 100;  // matchingRatio × 100, rounded
};

}  // namespace vlm::MatchingEnginePlugin

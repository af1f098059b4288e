// The records of crypto user orders. Prices and quantities are 128-bit integers holding
// the value times 10^decimalScale (the engine's DECIMAL128 representation, whose most
// negative value is null); times are milliseconds since the epoch, receive times
// nanoseconds.
#pragma once

#include "engine/types/data_type.h"

namespace vlm::MatchingEnginePlugin {

// The largest 128-bit value: no upper price limit, and the working price of a market
// buy that has no limit to work at.
constexpr int128 INT128_MAX_VALUE = static_cast<int128>((static_cast<uint128>(1) << 127) - 1);

// One crypto user order or cancel request, of either crypto engine. The engine fills the
// order's own fields; the handler sets insertTime, quotesBefore and arrivalTime and, for a market
// order, workingPrice and limitPrice.
struct UserOrderRecord {
  long long orderId = 0;   // a cancel request: the id of the order to cancel
  bool isBuy = false;      // direction 1 (buy to open) or 4 (buy to close)
  int orderType = 0;       // 0 market, 5 limit, 6 cancel request
  int128 orderQty = 0;
  int128 openQty = 0;       // remaining quantity
  int128 workingPrice = 0;  // the price matched with; 0 for a null price
  int direction = 0;        // 1-4, reported as is
  int timeInForce = 0;      // snapshots: 0 rest, 1 fill or kill, other fill and kill
  long long timestamp = 0;
  long long insertTime = 0;   // the handler's market time when the order arrived
  long long quotesBefore = 0;  // as StockUserOrderRecord::quotesBefore
  long long arrivalTime = 0;  // when the order takes effect
  long long receiveTime = 0;  // ns
  long long userOrderId = 0;  // the user's own id (LONG null for a cancel request)
  int128 limitPrice = 0;      // reported as LimitPrice
  bool confirmed = false;     // status 4 was reported
};

// A crypto order resting in a book: the order, its quantity still open in the book and
// its queue-ahead quantity (held at 0).
struct CryptoRestingOrder : UserOrderRecord {
  CryptoRestingOrder() = default;
  CryptoRestingOrder(const UserOrderRecord& order, int128 resting, int128 ahead = 0)
      : UserOrderRecord(order), restingQty(resting), queueAhead(ahead) {}
  int128 restingQty = 0;
  int128 queueAhead = 0;
};

}  // namespace vlm::MatchingEnginePlugin

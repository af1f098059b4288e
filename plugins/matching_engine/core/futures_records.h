// The records of futures orders: the stock order record (prices are integers holding
// the price times the engine's price scale) with the user's direction code and
// time-in-force.
#pragma once

#include "plugins/matching_engine/core/stock_records.h"

namespace vlm::MatchingEnginePlugin {

// One futures user order or cancel request. `isBuy` is set for direction codes 1 and 4;
// `direction` keeps the user's code (1 to 4), which the open-order table shows.
struct FuturesUserOrderRecord : StockUserOrderRecord {
  int direction = 0;
  // Snapshots only. 0: the unfilled rest stays in the book; 1: fill or kill against the
  // depth; other values: fill what the depth allows and cancel the rest.
  int timeInForce = 0;
};

// A futures order resting in a book, with its quantity still open in the book and its
// queue-ahead quantity.
struct FuturesRestingOrder : FuturesUserOrderRecord {
  FuturesRestingOrder() = default;
  FuturesRestingOrder(const FuturesUserOrderRecord& order, long long resting, long long ahead = 0)
      : FuturesUserOrderRecord(order), restingQty(resting), queueAhead(ahead) {}
  long long restingQty = 0;
  long long queueAhead = 0;
};

}  // namespace vlm::MatchingEnginePlugin

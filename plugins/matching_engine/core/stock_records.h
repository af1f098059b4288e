// The records of stock orders. Prices are integers holding the price times 1000, times
// are milliseconds since the epoch, receive times nanoseconds.
#pragma once

#include <optional>

namespace vlm::MatchingEnginePlugin {

// User order types the shared rules test: 0-4 are market orders (their price is reset
// to 0 when they are refused or cancelled), 5 a limit order, 6 a cancel request; the
// close pass also treats 7-10 as market orders.
constexpr int MARKET_ORDER = 0;
constexpr int LIMIT_ORDER = 5;
constexpr int CANCEL_ORDER = 6;
inline bool isMarketKind(int orderType) { return orderType >= 0 && orderType <= 4; }
// The market kinds and the protected market kinds of Shanghai (7-10): the orders the
// no-quote, opening and closing rules treat as market orders.
inline bool isMarketGroup(int orderType) { return isMarketKind(orderType) || (orderType >= 7 && orderType <= 10); }

// One stock user order or cancel request. The engine fills the order's own fields; the
// handler sets insertTime, quotesBefore, arrivalTime and confirmed.
struct StockUserOrderRecord {
  long long orderId = 0;       // a cancel request: the id of the order to cancel
  bool isBuy = false;
  int orderType = 0;
  long long orderQty = 0;
  long long openQty = 0;       // remaining quantity
  long long workingPrice = 0;  // the price the books order by; 0 when none
  long long timestamp = 0;     // the user's order time
  long long insertTime = 0;    // the handler's market time when the order arrived
  // The quotes the handler had taken when the record came; for an order in a book, those
  // taken before the first quote that reached it (OrderHandlerBase::cancelFollows).
  long long quotesBefore = 0;
  long long arrivalTime = 0;   // order time plus latency: when the order takes effect
  long long receiveTime = 0;   // ns
  long long userOrderId = 0;   // the user's own id, reported as extraLong
  long long limitPrice = 0;    // the price reported as LimitPrice
  bool confirmed = false;      // status 4 was reported
  // Set when the row's direction code is neither 1 nor 2 (the INT null included): the
  // code as given. Such an order is refused and reported with that code.
  std::optional<int> unknownDirection;
};

// A stock order resting in a book: the order, its quantity still open in the book (the
// order's own openQty is not kept up to date while it rests) and its queue-ahead
// quantity.
struct StockRestingOrder : StockUserOrderRecord {
  StockRestingOrder() = default;
  StockRestingOrder(const StockUserOrderRecord& order, long long resting, long long ahead = 0)
      : StockUserOrderRecord(order), restingQty(resting), queueAhead(ahead) {}
  long long restingQty = 0;
  long long queueAhead = 0;
};

}  // namespace vlm::MatchingEnginePlugin

// The Shanghai exchange order book of one symbol (see TickOrderBook). It takes limit
// orders only, applies a trade to whichever of its two orders it holds (the order that
// traded on arrival is usually not in the book), and has no price cage.
#pragma once

#include "plugins/matching_engine/stock_tick/tick_order_book.h"

namespace vlm::MatchingEnginePlugin {

class XSHGOrderBook : public TickOrderBook {
 public:
  explicit XSHGOrderBook(const std::string& symbol);

  // A limit order (type 2); any other type raises "XSHG Stock Tick Mode: the order
  // type must be LIMIT_ORDER(2)" before any change.
  void addOrder(long long orderNo, long long seqNum, long long time, long long price, long long qty, int orderType,
                bool isBuy);
  // The named order's remaining quantity leaves the book; a missing order is ignored.
  void cancelTrade(long long seqNum, long long time, long long qty, long long orderNo);
  // Each named order that is in the book loses `qty`; the totals count every trade.
  void addTrade(long long seqNum, long long time, long long price, long long qty, long long buyNo, long long sellNo);
  // Whether the book lacks either order of a trade (its incoming order).
  bool isAnyOrderMissing(long long buyNo, long long sellNo) const;
};

}  // namespace vlm::MatchingEnginePlugin

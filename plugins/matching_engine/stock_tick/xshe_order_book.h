// The Shenzhen exchange order book of one symbol (see TickOrderBook). It takes market
// orders (priced from the best price of a side) and, for symbols starting with "3", a
// price cage: from 9:30 a limit order more than 2% beyond the cage reference price
// enters the book without setting the best price, and depth leaves such levels out
// until the reference moves.
#pragma once

#include "plugins/matching_engine/stock_tick/tick_order_book.h"

namespace vlm::MatchingEnginePlugin {

class XSHEOrderBook : public TickOrderBook {
 public:
  // `prevClose` (x1000) is the last fallback of the cage reference.
  XSHEOrderBook(const std::string& symbol, long long prevClose);

  // An order tick of type 1 (market: the other side's best price), 2 (limit) or 3 (own
  // side's best price). A market order that finds no price on the other side stays out
  // of the levels and best prices until a trade gives it one.
  void addOrder(long long orderNo, long long seqNum, long long time, long long price, long long qty, int orderType,
                bool isBuy);
  // The named order's whole remaining quantity leaves the book (qty is only logged).
  void cancelTrade(long long seqNum, long long time, long long qty, long long orderNo);
  // A deal of `qty` at `price` between two orders of the book.
  void addTrade(long long seqNum, long long time, long long price, long long qty, long long buyNo, long long sellNo);

 private:
  // After a trade moved a best price: levels the cage held back come into play.
  void catchUpCage(int buyLevel, int sellLevel, bool askMoved, bool bidMoved);
};

}  // namespace vlm::MatchingEnginePlugin

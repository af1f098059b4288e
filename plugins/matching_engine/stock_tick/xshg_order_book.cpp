/*
 * Keeps the Shanghai book in step with the ticks. New orders join their price level and may
 * improve the best price; cancellations and trades find their order by number and reduce its
 * level, and a trade then refreshes bestBid_ or bestAsk_ where needed. An unknown order number is
 * passed over silently, while a known order without a price level is logged and ends the call.
 */
#include "plugins/matching_engine/stock_tick/xshg_order_book.h"

#include <string>

#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

XSHGOrderBook::XSHGOrderBook(const std::string& symbol) : TickOrderBook(symbol, false, 0) {}

void XSHGOrderBook::addOrder(long long orderNo, long long, long long time, long long price, long long qty,
                             int orderType, bool isBuy) {
  if (orderType != TICK_LIMIT_ORDER) throw RuntimeException("XSHG Stock Tick Mode: the order type must be LIMIT_ORDER(2)");
  appendOrder(orderNo, price, qty, time, isBuy, true);
  improveBest(price, isBuy);
}

void XSHGOrderBook::cancelTrade(long long, long long, long long qty, long long orderNo) {
  int pos = findOrder(orderNo);
  if (pos < 0) return;
  BookOrder& order = orders_[static_cast<size_t>(pos)];
  if (order.level < 0) {
    logError("cancelTrade Fail security = ", symbol_, " orderNo = ", std::to_string(orderNo), " qty = ",
             std::to_string(qty), " Can't find price entry.");
    return;
  }
  cancelAtLevel(order);
}

void XSHGOrderBook::addTrade(long long seqNum, long long, long long price, long long qty, long long buyNo,
                             long long sellNo) {
  int b = findOrder(buyNo);
  if (b >= 0) {
    BookOrder& buy = orders_[static_cast<size_t>(b)];
    if (buy.level < 0) {
      logError("addTrade symbol = ", symbol_, " seq ", std::to_string(seqNum), " buyPrice =", std::to_string(buy.price),
               " qty = ", std::to_string(qty), " Can't find price entry.");
      return;
    }
    BookPriceLevel& level = levelOf(buy);
    tradeAtLevel(level, buy, qty);
    // Only a trade at or above the best bid can change it, and the new best is derived from the
    // traded order's rank. With bestBid_ at 10000, a fill at level 9990 leaves it alone.
    if (level.price >= bestBid_) bestBid_ = bidFrom(rankOf(buy));
  }
  int s = findOrder(sellNo);
  if (s >= 0) {
    BookOrder& sell = orders_[static_cast<size_t>(s)];
    if (sell.level < 0) {
      logError("addTrade symbol = ", symbol_, " seq ", std::to_string(seqNum), " sellPrice = ",
               std::to_string(sell.price), " qty = ", std::to_string(qty), " Can't find price entry.");
      return;
    }
    BookPriceLevel& level = levelOf(sell);
    tradeAtLevel(level, sell, qty);
    if (level.price <= bestAsk_) bestAsk_ = askFrom(rankOf(sell));
  }
  // Also reached when neither order is in the book, so such a trade is still recorded.
  recordTrade(price, qty, buyNo, sellNo);
}

// With both orders present this is false, and the Shanghai handler then starts no walk for the
// trade.
bool XSHGOrderBook::isAnyOrderMissing(long long buyNo, long long sellNo) const {
  return findOrder(buyNo) < 0 || findOrder(sellNo) < 0;
}

}  // namespace vlm::MatchingEnginePlugin

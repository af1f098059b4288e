/*
 * Applies order, cancel and trade ticks to the shared book by the Shenzhen rules. An arriving
 * order is priced, stored and may improve the best price; a trade takes quantity from both orders
 * it names, then works out the best prices again. Cancels and trades find orders by number, so an
 * order must be added first, or the tick is logged and dropped. With the cage on, a limit order
 * outside it rests in its level without becoming the best price until a trade moves the bound past
 * it.
 */
#include "plugins/matching_engine/stock_tick/xshe_order_book.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "engine/plugin_bases/matching/time_of_day.h"

namespace vlm::MatchingEnginePlugin {

namespace xshe_book_detail {

// The comparisons are strict, so 34200000 is the first time that passes.
constexpr long long kContinuousFrom = 34199999;  // from 9:30:00.000 the cage applies

bool symbolHasCage(const std::string& symbol) { return !symbol.empty() && symbol[0] == '3'; }

}  // namespace xshe_book_detail

using namespace xshe_book_detail;

XSHEOrderBook::XSHEOrderBook(const std::string& symbol, long long prevClose)
    : TickOrderBook(symbol, symbolHasCage(symbol), prevClose) {}

void XSHEOrderBook::addOrder(long long orderNo, long long, long long time, long long price, long long qty,
                             int orderType, bool isBuy) {
  bool priced = true;
  // A market order takes the opposite best price of this moment; with that side empty it joins no
  // level until a trade prices it.
  if (orderType == TICK_MARKET_ORDER) {
    price = isBuy ? bestAsk_ : bestBid_;
    priced = isBuy ? bestAsk_ != NO_ASK : bestBid_ != 0;
  } else if (orderType == TICK_OWN_BEST_ORDER) {
    price = isBuy ? bestBid_ : bestAsk_;
  }
  // Decided before improveBest, so the order is not measured against a best price it set itself.
  bool caged = orderType == TICK_LIMIT_ORDER && priceCage_ && timeOfDay(time) > kContinuousFrom &&
               isOutsideCage(price, isBuy);
  appendOrder(orderNo, price, qty, time, isBuy, priced);
  if (priced && !caged && orderType > 0) improveBest(price, isBuy);
}

void XSHEOrderBook::cancelTrade(long long seqNum, long long, long long qty, long long orderNo) {
  int pos = findOrder(orderNo);
  if (pos < 0) {
    logError("cancelTrade Fail symbol = ", symbol_, " seq ", std::to_string(seqNum), " orderNo = ",
             std::to_string(orderNo), " qty = ", std::to_string(qty), " Can't find order.");
    return;
  }
  BookOrder& order = orders_[static_cast<size_t>(pos)];
  // Such an order is in no level, so no level quantity or best price changes with it.
  if (order.unpriced) {
    order.qty = 0;
    return;
  }
  if (order.level < 0) {
    logError("cancelTrade Fail security =", symbol_, " orderNo =", std::to_string(orderNo), " qty = ",
             std::to_string(qty), " Can't find price entry.");
    return;
  }
  cancelAtLevel(order);
}

void XSHEOrderBook::addTrade(long long seqNum, long long time, long long price, long long qty, long long buyNo,
                             long long sellNo) {
  int b = findOrder(buyNo);
  int s = findOrder(sellNo);
  if (b < 0 || s < 0) {
    logError("addTrade Fail symbol = ", symbol_, " seq ", std::to_string(seqNum), " buyOrderNo = ",
             std::to_string(buyNo), " sellOrderNo = ", std::to_string(sellNo), " qty = ", std::to_string(qty),
             " Can't find order.");
    return;
  }
  BookOrder& buy = orders_[static_cast<size_t>(b)];
  BookOrder& sell = orders_[static_cast<size_t>(s)];
  if ((!buy.unpriced && rankOf(buy) < 0) || (!sell.unpriced && rankOf(sell) < 0)) {
    logError("addTrade symbol = ", symbol_, " seq ", std::to_string(seqNum), " buyPrice =", std::to_string(buy.price),
             " sellPrice = ", std::to_string(sell.price), " qty = ", std::to_string(qty), " Can't find price entry.");
    return;
  }
  // A market order that entered without a price trades here: what remains of it rests
  // at the trade's price from now on.
  bool buyTaken = false, sellTaken = false;
  // A market buy of 500 that trades 200 at 1000 enters that level with 300; its flag then keeps
  // tradeAtLevel from taking the 200 twice. One that trades whole enters no level.
  for (auto [order, pos, taken] : {std::tuple{&buy, b, &buyTaken}, std::tuple{&sell, s, &sellTaken}}) {
    if (!order->unpriced) continue;
    *taken = true;
    order->qty -= qty;
    if (order->qty <= 0) {
      order->qty = std::max(order->qty, 0LL);
      continue;
    }
    order->price = price;
    enterLevel(pos);
    improveBest(price, order->isBuy);
  }
  // Ranks are read after enterLevel, which may create a level and shift the ranks above it.
  int bl = buy.unpriced ? -1 : rankOf(buy);
  int sl = sell.unpriced ? -1 : rankOf(sell);
  if (!buyTaken) tradeAtLevel(levelAt(bl), buy, qty);
  if (!sellTaken) tradeAtLevel(levelAt(sl), sell, qty);
  bool bidMoved = false, askMoved = false;
  // A trade below the best bid leaves it alone; otherwise the search starts at the traded level,
  // which may still hold quantity.
  if (bl >= 0 && levelAt(bl).price >= bestBid_) {
    long long before = bestBid_;
    bestBid_ = bidFrom(bl);
    bidMoved = bestBid_ != 0 && bestBid_ != before;
  }
  if (sl >= 0 && levelAt(sl).price <= bestAsk_) {
    long long before = bestAsk_;
    bestAsk_ = askFrom(sl);
    askMoved = bestAsk_ != before;
  }
  if (priceCage_ && timeOfDay(time) > kContinuousFrom) catchUpCage(bl, sl, askMoved, bidMoved);
  recordTrade(price, qty, buyNo, sellNo);
}

// A moved best price shifts the other side's cage bound, so resting orders that were outside may
// now count. With the ask at 1000 the buy bound is 1020: buys at 1010 and 1020 raise the best bid
// in turn, and a level at 1030 ends the walk.
void XSHEOrderBook::catchUpCage(int buyLevel, int sellLevel, bool askMoved, bool bidMoved) {
  int n = static_cast<int>(levelPrices_.size());
  if (askMoved && buyLevel >= 0) {
    long long a = bestAsk_;
    for (int i = buyLevel + 1; i < n; ++i) {
      const BookPriceLevel& level = levelAt(i);
      long long bound = a == NO_ASK ? buyCageBound() : cageAbove(a);
      if (level.price > bound) break;
      if (level.buyQty > 0) bestBid_ = level.price;
    }
  }
  if (bidMoved && sellLevel >= 0) {
    for (int i = sellLevel - 1; i >= 0; --i) {
      const BookPriceLevel& level = levelAt(i);
      // The bound is asked for again at each level, as bestAsk_ may have changed in the step
      // before.
      if (level.price < sellCageBound()) break;
      if (level.sellQty > 0) bestAsk_ = level.price;
    }
  }
}

}  // namespace vlm::MatchingEnginePlugin

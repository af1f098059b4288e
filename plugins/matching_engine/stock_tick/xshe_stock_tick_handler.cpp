/*
 * Matches user orders against Shenzhen ticks. matchIncomingOrder turns an exchange order or trade
 * into a priorityWalk over the user orders; a market order tick is only stored, and the trades
 * after it walk at their own prices on its behalf. activateBeforeTick ends that hold at the next
 * tick that is not a trade and feeds the rest back into matchIncomingOrder. executeOrder works the
 * other way and sweeps a user order through the depth. marketOrderHeld_ and heldMarketOrder carry
 * state between ticks, so ticks must come in sequence.
 */
#include "plugins/matching_engine/stock_tick/xshe_stock_tick_handler.h"

#include <limits>

namespace vlm::MatchingEnginePlugin {

XSHEStockTickHandler::XSHEStockTickHandler(const std::string& symbolName, const HandlerContext& context,
                                           long long prevClose)
    : StockTickHandler(symbolName, context, book), book(symbolName, prevClose) {}

void XSHEStockTickHandler::activateBeforeTick(const StockTickQuote& tick, long long prev) {
  if (marketOrderHeld_) {
    // Trades go on filling the held market order; the next order tick ends the hold.
    if (tick.isTrade()) return;
    // Cleared before the nested matchIncomingOrder call, so the rest takes the path of an ordinary
    // limit order. A held order of 500 followed by trades of 300 leaves 200 to match at the last
    // price.
    marketOrderHeld_ = false;
    if (heldMarketOrder.qty > 0) {
      StockTickQuote rest = heldMarketOrder;
      rest.price = book.lastPrice();
      arrivalPhase = false;
      matchIncomingOrder(rest);
    }
  }
  StockTickHandler::activateBeforeTick(tick, prev);
}

void XSHEStockTickHandler::matchIncomingOrder(const StockTickQuote& tick) {
  if (tick.isTrade() && tick.orderType == TICK_CANCEL_TRADE) {
    // A cancellation drops the held rest unmatched, because activateBeforeTick looks at its
    // quantity only while this flag is set.
    marketOrderHeld_ = false;
    return;
  }
  if (tick.isOrder() && tick.orderType == TICK_MARKET_ORDER) {
    heldMarketOrder = tick;
    heldMarketOrder.orderType = TICK_LIMIT_ORDER;
    marketOrderHeld_ = true;
    return;
  }
  // Subtracted before the early returns below, so the rest stays right even when there are no user
  // orders to fill.
  if (tick.isTrade() && marketOrderHeld_) heldMarketOrder.qty -= tick.qty;
  if (noUserOrdersToFill() || !fillsInContinuousTrading(tick)) return;
  if (!tick.isOrder() && !marketOrderHeld_) return;
  bool incomingBuy = tick.isOrder() ? tick.isBuy : heldMarketOrder.isBuy;
  if (nothingToWalk(incomingBuy)) return;
  startMatchNanos = matchStamp();
  long long price =
      tick.isOrder() && tick.orderType == TICK_OWN_BEST_ORDER ? book.firstDepthPrice(incomingBuy) : tick.price;
  // (A walk that reaches no user order and finds nothing displaced does nothing.)
  if (price == 0 || !mayWalk(price, incomingBuy) || book.isOutsideCage(price, incomingBuy)) return;
  // A held market order's trades and its remainder are one incoming order.
  long long incomingNo = tick.isOrder() ? tick.ownOrderNo() : heldMarketOrder.ownOrderNo();
  priorityWalk(incomingNo, price, tick.qty, incomingBuy, tick.isTrade());
}

void XSHEStockTickHandler::executeOrder(StockUserOrderRecord& order, long long time) {
  switch (order.orderType) {
    case 0:
    case 1:
    case 4: {
      if (!hasOppositeQuotes(order)) {
        order.workingPrice = 0;
        confirm(order, time, true);
        cancelRest(order, time, false);
        return;
      }
      confirm(order, time, true);
      if (order.orderType == 4) {
        // Fill or kill: a trial on copies, fetching further levels as the sweep does.
        DepthBook trialDepth = bookDepth;
        StockUserOrderRecord trial = order;
        sweepDepth(std::numeric_limits<int>::max(), trialDepth, trial, time, false, false, true);
        // A rest in the trial cancels the whole order before the real sweep over bookDepth starts.
        if (trial.openQty > 0) {
          cancelRest(order, time, true);
          return;
        }
      }
      int levels = order.orderType == 0 ? 5 : std::numeric_limits<int>::max();
      sweepDepth(levels, bookDepth, order, time, true, false, true);
      cancelRest(order, time, true);
      return;
    }
    case LIMIT_ORDER:
      confirm(order, time, true);
      sweepDepth(std::numeric_limits<int>::max(), bookDepth, order, time, true, true, true);
      return;
    default:
      raiseWrongType(order.orderType);
  }
}

}  // namespace vlm::MatchingEnginePlugin

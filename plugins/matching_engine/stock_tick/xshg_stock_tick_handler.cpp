#include "plugins/matching_engine/stock_tick/xshg_stock_tick_handler.h"

#include <algorithm>
#include <limits>

namespace vlm::MatchingEnginePlugin {

XSHGStockTickHandler::XSHGStockTickHandler(const std::string& symbolName, const HandlerContext& context)
    : StockTickHandler(symbolName, context, book), book(symbolName) {}

void XSHGStockTickHandler::matchIncomingOrder(const StockTickQuote& tick) {
  // Cancellations never fill.
  if (tick.orderType == (tick.isOrder() ? TICK_CANCEL_ORDER : TICK_CANCEL_TRADE) || noUserOrdersToFill()) return;
  bool incomingBuy = tick.isOrder() ? tick.isBuy : tick.buyNo > tick.sellNo;
  if (!fillsInContinuousTrading(tick)) return;
  if (!mayWalk(tick.price, incomingBuy)) return;
  // A trade takes part only when its incoming order is not in the book. Such an order
  // shows its trades first and then its rest as an order tick: one incoming order.
  if (tick.isTrade() && !book.isAnyOrderMissing(tick.buyNo, tick.sellNo)) return;
  startMatchNanos = matchStamp();
  if (tick.price == 0) return;
  long long incomingNo = tick.isOrder() ? tick.ownOrderNo() : incomingBuy ? tick.buyNo : tick.sellNo;
  priorityWalk(incomingNo, tick.price, tick.qty, incomingBuy, tick.isTrade());
}

void XSHGStockTickHandler::executeOrder(StockUserOrderRecord& order, long long time) {
  constexpr int kAllLevels = std::numeric_limits<int>::max();
  switch (order.orderType) {
    case 0:
    case 7:
      if (!hasOppositeQuotes(order)) {
        if (order.orderType <= 4) order.workingPrice = 0;
        confirm(order, time, true);
        cancelRest(order, time, false);
        return;
      }
      confirm(order, time, true);
      sweepDepth(5, bookDepth, order, time, true, true, false);
      cancelRest(order, time, true);
      return;
    case 1:
    case 8: {
      confirm(order, time, true);
      long long lastFill = sweepDepth(5, bookDepth, order, time, true, true, false);
      if (order.openQty <= 0) return;
      // The rest becomes a limit order at the last fill price, else at the own side's
      // best price; without either it is cancelled. admitOrder rests it.
      long long ownBest = order.isBuy ? bookDepth.bids.firstPrice() : bookDepth.asks.firstPrice();
      long long price = lastFill;
      if (price == 0 && ownBest != 0)
        price = order.isBuy ? std::min(order.workingPrice, bookDepth.bestBid)
                            : std::max(order.workingPrice, bookDepth.bestAsk);
      if (price == 0) {
        cancelRest(order, time, false);
        return;
      }
      order.orderType = LIMIT_ORDER;
      order.workingPrice = order.limitPrice = price;
      return;
    }
    case LIMIT_ORDER:
      confirm(order, time, true);
      sweepDepth(kAllLevels, bookDepth, order, time, true, true, true);
      return;
    default:
      raiseWrongType(order.orderType);
  }
}

}  // namespace vlm::MatchingEnginePlugin

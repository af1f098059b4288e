// The Shanghai stock tick handler. Its book takes limit orders only and has no price
// cage; a trade whose incoming order is not in the book acts as an incoming order. User
// order types: 0 market over the best five levels (rest cancelled), 1 the same with the
// rest resting as a limit order, 2 own-side best, 3 counterparty best, 5 limit, 6 cancel
// request, and 7 to 10 as 0, 1, 2, 3 with the order's price as protection limit.
#pragma once

#include "plugins/matching_engine/stock_tick/stock_tick_handler.h"
#include "plugins/matching_engine/stock_tick/xshg_order_book.h"

namespace vlm::MatchingEnginePlugin {

class XSHGStockTickHandler : public StockTickHandler {
 public:
  XSHGStockTickHandler(const std::string& symbol, const HandlerContext& context);

 protected:
  void applyTick(const StockTickQuote& tick) override { applyTickToBook(book, tick); }
  void matchIncomingOrder(const StockTickQuote& tick) override;
  void executeOrder(StockUserOrderRecord& order, long long time) override;
  bool handlesOrderType(int orderType) const override {
    return orderType >= 0 && orderType <= 10 && orderType != 4 && orderType != CANCEL_ORDER;
  }
  bool convertsToLimit(int orderType) const override {
    return orderType == 2 || orderType == 3 || orderType == 9 || orderType == 10;
  }
  bool confirmsBeforeCheckRefusal() const override { return false; }
  bool needsQuoteBeforeExecution() const override { return true; }

 private:
  XSHGOrderBook book;
};

}  // namespace vlm::MatchingEnginePlugin

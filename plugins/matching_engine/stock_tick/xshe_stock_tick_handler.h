// The Shenzhen stock tick handler. Its book takes market orders and the price cage; an
// exchange market order is held until the next order tick, the trades that follow it
// act as incoming orders, and its remainder is matched at the last price. User order
// types: 0 market over the best five levels, 1 market over all levels, 2 own-side best
// price, 3 counterparty best price, 4 fill or kill, 5 limit, 6 cancel request.
#pragma once

#include "plugins/matching_engine/stock_tick/stock_tick_handler.h"
#include "plugins/matching_engine/stock_tick/xshe_order_book.h"

namespace vlm::MatchingEnginePlugin {

class XSHEStockTickHandler : public StockTickHandler {
 public:
  // `prevClose` (x1000, 0 when none) is the book's last cage reference.
  XSHEStockTickHandler(const std::string& symbol, const HandlerContext& context, long long prevClose);

 protected:
  void applyTick(const StockTickQuote& tick) override { applyTickToBook(book, tick); }
  void matchIncomingOrder(const StockTickQuote& tick) override;
  void executeOrder(StockUserOrderRecord& order, long long time) override;
  bool handlesOrderType(int orderType) const override { return orderType >= 0 && orderType <= 5; }
  bool convertsToLimit(int orderType) const override { return orderType == 2 || orderType == 3; }
  bool confirmsBeforeCheckRefusal() const override { return true; }
  bool needsQuoteBeforeExecution() const override { return false; }
  void activateBeforeTick(const StockTickQuote& tick, long long prev) override;

 private:
  XSHEOrderBook book;
  StockTickQuote heldMarketOrder;
};

}  // namespace vlm::MatchingEnginePlugin

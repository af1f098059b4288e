// The per-symbol handler of the stock minute-bar and day-bar simulators. A bar carries
// no order book: an order fills at one price taken from the bar (a limit order at its
// own limit price), for at most a share (orderBookMatchingRatio) of the bar's volume.
//
// Minute bars: limit orders rest in the books and are matched at each later bar against
// its low (buys) or high (sells); market orders fill at the latest bar's close and the
// rest is cancelled. Day bars: every order is filled or cancelled against one bar, at
// its close (matchingMode 1) or open.
#pragma once

#include <unordered_set>
#include <vector>

#include "plugins/matching_engine/core/stock_handler.h"
#include "plugins/matching_engine/stock_bar/stock_bar_quote.h"

namespace vlm::MatchingEnginePlugin {

class MidLowSnapshotHandler : public StockHandler {
 public:
  MidLowSnapshotHandler(const std::string& symbol, const HandlerContext& context);

  void reportOrderStatus(const std::string& symbol, const StockUserOrderRecord& order, long long time,
                         double tradePrice, long long tradeQty, int status, long long queueAhead,
                         const std::string& message, bool inBook) override;

  // One bar: activates the orders due, writes results, matches the books against it.
  void onBar(const StockBarQuote& bar);
  // One user order or cancel request.
  void insertUserOrder(StockUserOrderRecord& order);
  // insertUserOrder, then the results are written.
  void insertAndFlush(StockUserOrderRecord& order) {
    insertUserOrder(order);
    appendMatchResults();
  }
  void advanceTime(long long time);
  // Reports every open order cancelled when asked, writes the results, then forgets
  // orders, bars and limits.
  void resetState(bool cancelOrders);
  // Buy book, sell book, then pending orders (isMatching false).
  TablePtr getOpenOrders();

  // ---- the matching rules ---------------------------------------------------------------
  // The checks and the fill of one order at match price `p` of `bar`, at time `t`.
  void checkAndMatchOrder(const StockBarQuote& bar, StockUserOrderRecord& order, long long p, long long t);
  // A market order on minute bars: filled at the bar's close, the rest cancelled. `q` is
  // the quote time (0: no bar yet, refused).
  void matchMarketOrderOnBar(const StockBarQuote& bar, StockUserOrderRecord& order, long long t, long long q);
  // Any order on day bars: filled at the bar's close (matchingMode 1) or open, the rest
  // cancelled.
  void matchOrderOnQuote(const StockBarQuote& bar, StockUserOrderRecord& order, long long t);
  // The pass of a bar over one book.
  void matchRestingOrders(RestingOrderSet<StockRestingOrder>& book, long long t);

 private:
  void confirmIfAsked(StockUserOrderRecord& order, long long time);
  void refuse(StockUserOrderRecord& order, long long time, const char* message);
  using Book = RestingOrderSet<StockRestingOrder>;
  // Books an order; `checked` tells whether it passed the order checks already.
  void enterBook(const StockUserOrderRecord& order, bool checked);
  // The orders of `book` a bar pass must look at, in book order: those that cross the
  // bar's price or lie beyond a price limit (a prefix and a suffix of the book) and those
  // not checked yet. Every other order would pass its checks and not fill.
  void ordersToVisit(Book& book, std::vector<Book::iterator>& visit);
  // The bar pass over one resting order.
  void matchRestingOrder(Book& book, Book::iterator it, long long t);

  StockBarQuote currentBar;
  int dayBarMode;  // 0 minute bars, 1 day bars
  std::unordered_set<long long> tradeFlagIds;  // orders whose next fill counts as "on arrival"
  // Orders booked without a check yet, by side (their first bar pass checks them).
  std::vector<Book::Key> uncheckedBuys;
  std::vector<Book::Key> uncheckedSells;
};

}  // namespace vlm::MatchingEnginePlugin

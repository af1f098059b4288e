// The bar matching rules the stock and futures bar handlers share. A bar carries no order
// book: an order fills at one price taken from the bar (a limit order at its own limit
// price), for at most a share ("orderBookMatchingRatio") of the bar's volume.
//
// Minute bars: limit orders rest in the books and are matched at each later bar against
// its low (buys) or high (sells); market orders fill at the latest bar's close and the
// rest is cancelled. Day bars: every order is filled or cancelled against one bar, at
// its close (matchingMode 1) or open.
//
// `Base` is the market's handler base (StockHandler, FuturesHandler), `Bar` its bar
// record. `Derived` supplies the market's rules:
//   applyCancel(request, t), lotTruncated(fill, isBuy), reportedPrice(price),
//   wrongOrderType(type) (the exception text), directionCode(order) (open orders),
//   beforeBar(bar), outsideTradingHours() (a bar outside hours refuses resting orders),
//   addDetail(order, time, price, qty, status, message) (the report's shared fields).
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "plugins/matching_engine/core/handler_context.h"
#include "plugins/matching_engine/core/resting_order_set.h"

namespace vlm::MatchingEnginePlugin {

template <class Derived, class Base, class Bar>
class BarHandler : public Base {
 public:
  using Record = typename Base::OrderRecord;
  using Resting = typename Base::RestingOrder;
  using Book = RestingOrderSet<Resting>;
  using Base::kNoUpperLimit;

  BarHandler(const std::string& symbol, const HandlerContext& context, bool dayBars);

  void reportOrderStatus(const std::string& symbol, const Record& order, long long time, double tradePrice,
                         long long tradeQty, int status, long long queueAhead, const std::string& message,
                         bool inBook) override;

  // One bar: activates the orders due, writes results, matches the books against it.
  void onBar(const Bar& bar);
  // One user order or cancel request.
  void insertUserOrder(Record& order);
  // insertUserOrder, then the results are written.
  void insertAndFlush(Record& order) {
    insertUserOrder(order);
    this->appendMatchResults();
  }
  void advanceTime(long long time);
  // Reports every open order cancelled when asked, writes the results, then forgets
  // orders, bars and limits.
  void resetState(bool cancelOrders);
  // Buy book, sell book, then pending orders (isMatching false).
  TablePtr getOpenOrders();

  // ---- the matching rules ---------------------------------------------------------------
  // The checks and the fill of one order at match price `p` of `bar`, at time `t`.
  void checkAndMatchOrder(const Bar& bar, Record& order, long long p, long long t);
  // A market order on minute bars: filled at the bar's close, the rest cancelled. `q` is
  // the quote time (0: no bar yet, refused).
  void matchMarketOrderOnBar(const Bar& bar, Record& order, long long t, long long q);
  // Any order on day bars: filled at the bar's close (matchingMode 1) or open, the rest
  // cancelled.
  void matchOrderOnQuote(const Bar& bar, Record& order, long long t);
  // The pass of a bar over one book.
  void matchRestingOrders(Book& book, long long t);

 protected:
  using Base::appendMatchResults;
  using Base::buyBook;
  using Base::config;
  using Base::downLimitPrice;
  using Base::endMatchNanos;
  using Base::matchStamp;
  using Base::options;
  using Base::orderRuleFailure;
  using Base::pendingCancels;
  using Base::pendingOrders;
  using Base::quoteTime;
  using Base::resetRefused;
  using Base::sellBook;
  using Base::startMatchNanos;
  using Base::symbol;
  using Base::upLimitPrice;

  Derived& derived() { return static_cast<Derived&>(*this); }
  const Derived& derived() const { return static_cast<const Derived&>(*this); }

  Bar currentBar;
  int dayBarMode;  // 0 minute bars, 1 day bars

 private:
  void confirmIfAsked(Record& order, long long time);
  void refuse(Record& order, long long time, const char* message);
  // Books an order; `checked` tells whether it passed the order checks already.
  void enterBook(const Record& order, bool checked);
  // The orders of `book` a bar pass must look at, in book order: those that cross the
  // bar's price or lie beyond a price limit (a prefix and a suffix of the book) and those
  // not checked yet. Every other order would pass its checks and not fill.
  void ordersToVisit(Book& book, std::vector<typename Book::iterator>& visit);
  // The bar pass over one resting order.
  void matchRestingOrder(Book& book, typename Book::iterator it, long long t);

  std::unordered_set<long long> tradeFlagIds;  // orders whose next fill counts as "on arrival"
  // Orders booked without a check yet, by side (their first bar pass checks them).
  std::vector<typename Book::Key> uncheckedBuys;
  std::vector<typename Book::Key> uncheckedSells;
};

}  // namespace vlm::MatchingEnginePlugin

// The bar matching rules the stock and futures bar handlers share. A bar carries no order
// book: an order fills at one price taken from the bar (a limit order at its own limit
// price), for at most a share ("orderBookMatchingRatio") of the bar's volume.
//
// Minute bars: limit orders rest in the books and are matched at each later bar against
// its low (buys) or high (sells); market orders fill at the latest bar's close and the
// rest is cancelled. Day bars: every order is filled or cancelled against the first bar
// at or after it, at its close (matchingMode 1) or open.
//
// `Base` is the market's handler base (StockHandler, FuturesHandler, CryptoHandler), `Bar`
// its bar record; prices and quantities are the base's integers (int128 for crypto).
// `Derived` supplies the market's rules:
//   applyCancel(request, t), fillOnBar(bar, order) (the quantity an order may take from
//   the bar's volume, after lot rules; 0 or less: none), reportedPrice(price) (the
//   price as results show it), wrongOrderType(type) (the exception text),
//   directionCode(order) (open orders), isMarketType(type), beforeBar(bar),
//   outsideTradingHours() (a bar outside hours refuses resting orders),
//   inputFailure(order) (the refusal of an order no bar can fill, checked when it is
//   inserted: a limit order without a usable price, a stock order of unknown direction),
//   clearState() (forgets orders, clock, limits and any day state of the market: what a
//   reset clears, leaving the handler as constructed),
//   addDetail(order, time, price, qty, status, message) (the report's shared fields),
//   and, for DOUBLE prices, resultDirection(order) and resultLimitPrice(order) (the
//   Direction and LimitPrice addDetail gives, for results kept as StagedResults),
// and overrides the base's reportOrderStatus with a call of recordResult.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "plugins/matching_engine/core/handler_context.h"
#include "plugins/matching_engine/core/resting_order_set.h"
#include "plugins/matching_engine/core/stock_records.h"

namespace vlm::MatchingEnginePlugin {

// The part of a bar's volume one order may take: `openQty`, at most the volume times
// `ratio` truncated; 0 when the volume is null, negative or the cap is not positive.
inline long long volumeCappedFill(long long openQty, long long volume, double ratio) {
  double cap = std::trunc(static_cast<double>(volume) * ratio);
  if (!(cap > 0)) return 0;
  return cap >= static_cast<double>(openQty) ? openQty : static_cast<long long>(cap);
}

template <class Derived, class Base, class Bar>
class BarHandler : public Base {
 public:
  using Record = typename Base::OrderRecord;
  using Resting = typename Base::RestingOrder;
  using Book = RestingOrderSet<Resting>;
  using Price = typename Base::Price;
  using Qty = decltype(Record::openQty);
  using Base::kNoUpperLimit;

  BarHandler(const std::string& symbol, const HandlerContext& context, bool dayBars);

  // The body of the markets' reportOrderStatus: appends one result with the order-trade
  // flag and the match stamps of a fill. `tradePrice` as results show it. A result of
  // DOUBLE prices goes into the staged columns when the writer takes them and no record
  // waits before it, else it becomes a record.
  template <class TradePrice>
  void recordResult(const Record& order, long long time, const TradePrice& tradePrice, const Qty& tradeQty,
                    int status, const std::string& message);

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
  void checkAndMatchOrder(const Bar& bar, Record& order, const Price& p, long long t);
  // A market order on minute bars: filled at the bar's close, the rest cancelled. `q` is
  // the quote time (0: no bar yet, refused).
  void matchMarketOrderOnBar(const Bar& bar, Record& order, long long t, long long q);
  // Any order on day bars: filled at the bar's close (matchingMode 1) or open, the rest
  // cancelled.
  void matchOrderOnQuote(const Bar& bar, Record& order, long long t);
  // The pass of a bar over one book and the orders arriving on its side.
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
  // One result of `order`; `price` is the base's integer price.
  void report(const Record& order, long long time, const Price& price, const Qty& qty, int status,
              const std::string& message) {
    recordResult(order, time, derived().reportedPrice(price), qty, status, message);
  }
  void confirmIfAsked(Record& order, long long time);
  void refuse(Record& order, long long time, const char* message);
  // An order that takes effect at the bar being processed and has not been booked yet:
  // it is matched where it waits in pendingOrders (its openQty is what stays open);
  // `checked` tells whether it passed the order checks already.
  struct Arrival {
    Record* order;
    bool checked;
  };
  // Books an order; `checked` tells whether it passed the order checks already.
  void enterBook(const Record& order, bool checked);
  // Books the order, or, while a bar is processed, keeps it as an arrival of that bar.
  void admit(Record& order, bool checked);
  // Books what remains open of the arrivals of one side, and forgets them. `passed`: a
  // bar pass went over all of them, which stands for the first check of each.
  void bookArrivals(std::vector<Arrival>& arrivals, bool passed = false);
  // Books the arrivals of both sides, then lets the pending orders the bar has taken
  // leave the queue.
  void bookArrivals() {
    bookArrivals(arrivingBuys);
    bookArrivals(arrivingSells);
    pendingOrders.erase(pendingOrders.begin(), pendingOrders.begin() + static_cast<std::ptrdiff_t>(takenPending));
    takenPending = 0;
  }
  // Whether a bar pass must look at a checked order of this side at working price `w`:
  // it crosses the bar's price or lies beyond a price limit. Every other checked order
  // would pass its checks and not fill.
  bool mustVisit(bool buy, const Price& w) const;
  // The orders of `book` a bar pass must look at, in book order: those mustVisit names
  // (a prefix and a suffix of the book) and those not checked yet.
  void ordersToVisit(Book& book, std::vector<typename Book::iterator>& visit);
  // Day bars: a cancel request for an order still waiting for its bar cancels it (or is
  // refused when not later than the order). False when no such order waits.
  bool cancelWaitingOrder(Record& request);
  // The bar pass over one booked order: true when nothing of it remains open.
  bool passOver(Resting& resting, long long t);
  // The same over an order whose openQty is what remains open of it (an arrival).
  bool passOver(Record& order, long long t);

  std::unordered_set<long long> tradeFlagIds;  // orders whose next fill counts as "on arrival"
  // Orders booked without a check yet, by side (their first bar pass checks them).
  std::vector<typename Book::Key> uncheckedBuys;
  std::vector<typename Book::Key> uncheckedSells;
  // The orders taking effect at the bar being processed, by side (minute bars). They
  // join the bar's pass in book order and are booked only when something of them remains
  // open, so an order filled at the bar it arrives for never enters a book.
  std::vector<Arrival> arrivingBuys;
  std::vector<Arrival> arrivingSells;
  bool collectingArrivals = false;
  // While a bar is processed: how many orders at the front of pendingOrders the bar has
  // taken (matched, refused or kept as arrivals). They leave the queue together when the
  // arrivals are booked, so that the arrivals can be matched where they are.
  size_t takenPending = 0;
};

}  // namespace vlm::MatchingEnginePlugin

// The per-symbol handler of the stock tick simulators: what the Shenzhen and Shanghai
// handlers share. It rebuilds the exchange's order book from the symbol's order and
// trade ticks and keeps the user's orders apart from it: orders waiting for their
// arrival time (pendingOrders, pendingCancels) and orders resting in the handler's own
// buy and sell books. User orders are executed against the book's depth when they are
// admitted; resting ones are filled, in price-time priority with the exchange's orders,
// by the exchange orders and trades that reach them. Every acceptance, fill, cancel and
// refusal is reported as an order-result row.
//
// The work is split by concern: admission of user orders (stock_tick_admission.cpp),
// pending orders and the clock (stock_tick_pending.cpp), ticks, matching and reports
// (stock_tick_matching.cpp). The exchange handlers supply the book operations, the
// order kinds they execute and their refusal rules.
//
// A handler runs under its engine's mutex and has no lock of its own. Times are ms
// since the epoch, prices x1000.
#pragma once

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "engine/tables/table.h"
#include "plugins/matching_engine/core/lot_fill_plan.h"
#include "plugins/matching_engine/core/stock_handler.h"
#include "plugins/matching_engine/stock_tick/snapshot_rows.h"
#include "plugins/matching_engine/stock_tick/tick_order_book.h"

namespace vlm::MatchingEnginePlugin {

class StockTickHandler : public StockHandler {
 public:
  StockTickHandler(const std::string& symbol, const HandlerContext& context, TickOrderBook& book);
  ~StockTickHandler() override;

  void reportOrderStatus(const std::string& symbol, const StockUserOrderRecord& order, long long time,
                         double tradePrice, long long tradeQty, int status, long long queueAhead,
                         const std::string& message, bool withQueue) override;

  // ---- what the engine (and the backtester) call ------------------------------------------
  // One tick of the symbol: waiting orders due before it, the user's resting orders it
  // fills, the tick applied to the book, snapshot rows due.
  void onTick(const StockTickQuote& tick);
  // One user order or cancel request.
  void insertUserOrder(StockUserOrderRecord& order);
  void insertAndFlush(StockUserOrderRecord& order) {
    insertUserOrder(order);
    appendMatchResults();
  }
  // Moves the clock to `t` without a tick of this symbol (mutual-trigger mode).
  void advanceTime(long long t, bool admitArrived);
  // Reports every open order cancelled when asked, then returns to the state after
  // construction (the book keeps its last, high and low prices).
  void resetState(bool cancelOrders);
  // Resting buys, resting sells, then pending orders.
  TablePtr getOpenOrders();
  // The book's snapshot row at the handler's market time.
  void getSnapshotRow(SnapshotRows& rows);
  const TickOrderBook& orderBook() const { return book_; }

 protected:
  // ---- what each exchange supplies ------------------------------------------------------
  virtual void applyTick(const StockTickQuote& tick) = 0;
  // Fills the user's resting orders that the tick reaches (before it is applied).
  virtual void matchIncomingOrder(const StockTickQuote& tick) = 0;
  // Executes an admitted order of a kind the exchange handles against the depth.
  virtual void executeOrder(StockUserOrderRecord& order, long long time) = 0;
  // The user order types executeOrder takes (2 and 3, converted before, included).
  virtual bool handlesOrderType(int orderType) const = 0;
  // Order types turned into limit orders at a best price before execution.
  virtual bool convertsToLimit(int orderType) const = 0;
  // Shenzhen confirms an order before refusing it for a failed check.
  virtual bool confirmsBeforeCheckRefusal() const = 0;
  // Shanghai refuses orders admitted before any tick.
  virtual bool needsQuoteBeforeExecution() const = 0;
  // The activation of waiting orders before a tick (Shenzhen: around its held market
  // order). `prev` is the market time before the tick.
  virtual void activateBeforeTick(const StockTickQuote& tick, long long prev);
  // Whether an exchange market order is held (Shenzhen): a flag, not a virtual call, as
  // every admission asks.
  bool holdingMarketOrder() const { return marketOrderHeld_; }
  void clearHeldMarketOrder() { marketOrderHeld_ = false; }

  // ---- admission --------------------------------------------------------------------------
  // The market time, or the engine's latest quote time when later (mutual trigger).
  long long now() const {
    return options->mutualTrigger ? std::max(quoteTime, options->latestQuoteTime) : quoteTime;
  }
  void confirm(StockUserOrderRecord& order, long long time, bool withQueue = false);
  void refuse(StockUserOrderRecord& order, const char* text, long long time);
  // Status 2 for what is left open of an order.
  void cancelRest(StockUserOrderRecord& order, long long time, bool withQueue);
  // Reads the first level of each side of the book into bookDepth after a tick (an
  // admission asks several times; only the first reads).
  void refreshDepth() {
    if (depthDirty) readFirstLevels();
  }
  void readFirstLevels();
  // Reads the rest of the side `order` trades with (config depth levels), when the order
  // reaches its first level.
  void completeOppositeSide(const StockUserOrderRecord& order);
  bool depthCrossed() {
    refreshDepth();
    return bookDepth.crossed();
  }
  // An order may be admitted now: a tick was seen, `t` is outside the call auction and
  // the close, no exchange market order is held and the depth is not crossed.
  bool canAdmitAt(long long t);
  static bool isOpeningCallAuction(long long t);
  void checkAndExecute(StockUserOrderRecord& order, long long time);
  void admitOrder(StockUserOrderRecord& order, long long time);
  // Admits the waiting order `orderId` (when it arrived before `arrivalLimit`, -1 for
  // any); `cursor` (an index into pendingOrders, or null) keeps pointing at the same
  // order or at the one after the removed one.
  void activatePendingOrder(long long orderId, long long arrivalLimit, long long time, size_t* cursor);
  // Puts an order in pendingOrders (confirmed first when confirmFirst). An order of a
  // type the exchange does not handle raises here instead of waiting.
  void queueOrder(StockUserOrderRecord& order, bool confirmFirst, long long time);
  void insertCancelRequest(StockUserOrderRecord& request, long long time);
  void insertMutualTriggerOrder(StockUserOrderRecord& order, long long time);
  void insertMutualTriggerCancel(StockUserOrderRecord& request, long long time);
  [[noreturn]] static void raiseWrongType(int orderType);

  // ---- pending orders and the clock ------------------------------------------------------------
  void activatePendingOrders(long long t);
  void runOpeningCallBatch(long long t);
  void runClosePass(long long t);

  // ---- matching ---------------------------------------------------------------------------------
  // Matches one tick of the incoming exchange order `incomingNo` (`qty` at limit `price`)
  // against the user's opposite resting orders and the exchange orders of the depth, in
  // price-time order. An incoming order may reach the handler in several ticks (a
  // Shanghai order's trades and then its rest, a Shenzhen market order's trades and then
  // its remainder); each unit of its quantity fills user orders at most once. `traded`
  // tells that the tick is one of its trades, which took `qty` from the exchange orders at
  // the front of the book: what of that the walk gave to user orders ahead of them stays
  // in the simulated queue (displaced) for the order's later ticks.
  void priorityWalk(long long incomingNo, long long price, long long qty, bool incomingBuy, bool traded);
  // Whether a tick of the incoming side has nothing to do: no user order on the other side
  // and no displaced quantity left by an earlier tick of the same incoming order.
  // Whether no tick can fill a user order: no resting user order and no displaced quantity.
  bool noUserOrdersToFill() const { return buyBook.empty() && sellBook.empty() && displaced_.empty(); }
  // Writes the results of the tick, if any (most ticks have none).
  void flushResults() {
    if (!pendingResults.empty()) appendMatchResults();
  }
  bool nothingToWalk(bool incomingBuy) const {
    return (incomingBuy ? sellBook : buyBook).empty() && displaced_.empty();
  }
  // Whether a tick of the incoming side at `price` gives priorityWalk anything to do: a
  // user order on the other side that it crosses, or displaced quantity.
  bool mayWalk(long long price, bool incomingBuy) const {
    return !displaced_.empty() || usersCrossAt(price, incomingBuy);
  }
  void fillAtClosingAuction(const StockTickQuote& trade, bool buys);
  // The time rules of an incoming tick: from the close a trade fills by the closing
  // auction; in the call auction and from 14:57 nothing fills. True when the tick may
  // fill resting orders in continuous trading.
  bool fillsInContinuousTrading(const StockTickQuote& tick) {
    // Most ticks fall in the day's continuous session (9:30 to 14:57), known from the last.
    if (tick.timestamp >= continuousFrom_ && tick.timestamp < continuousTo_) return true;
    return fillsOutsideKnownSession(tick);
  }
  bool fillsOutsideKnownSession(const StockTickQuote& tick);
  // Fills `order` from the opposite levels of `depth`: at most `levelLimit` levels, not
  // beyond its working price when `bounded`, fetching further levels when the last one
  // is reached and `extend`; reports fills when `reporting`. Each level offers its
  // quantity times the matching ratio; the order's total is rounded to lots and taken
  // from the best levels. Returns the price of the last level that filled (0 when none).
  long long sweepDepth(int levelLimit, DepthBook& depth, StockUserOrderRecord& order, long long time, bool reporting,
                       bool bounded, bool extend) {
    // Most orders that rest do not reach the first level: nothing to plan (told here,
    // without the call).
    const DepthSide& side = order.isBuy ? depth.asks : depth.bids;
    if (order.openQty <= 0 || levelLimit <= 0 || side.empty() || side[0].price == 0 ||
        (bounded && beyondOrderPrice(order, side[0].price)))
      return 0;
    return sweepReachedDepth(levelLimit, depth, order, time, reporting, bounded, extend);
  }
  // A level price the order does not reach at its working price.
  static bool beyondOrderPrice(const StockUserOrderRecord& order, long long price) {
    return order.isBuy ? price > order.workingPrice : price < order.workingPrice;
  }
  // sweepDepth of an order that reaches the first level.
  long long sweepReachedDepth(int levelLimit, DepthBook& depth, StockUserOrderRecord& order, long long time,
                              bool reporting, bool bounded, bool extend);
  void outputSnapshotIfDue(long long t) {
    if (config->snapshotOutputRequired && outputs.snapshot) writeSnapshotIfDue(t);
  }
  void writeSnapshotIfDue(long long t);
  bool hasOppositeQuotes(const StockUserOrderRecord& order) const {
    return (order.isBuy ? bookDepth.asks.firstPrice() : bookDepth.bids.firstPrice()) != 0;
  }
  // The closing-auction boundary (14:57, or 15:00 in mutual-trigger mode).
  int closeTime() const;

  TickOrderBook& book_;
  // The time of the next order-book row; none before the first tick (every time, 0 and
  // those before 1970 too, may be a boundary).
  static constexpr long long NO_SNAPSHOT_YET = LLONG_MIN;
  long long nextSnapshotTime = NO_SNAPSHOT_YET;
  // The depth admitted orders execute against, read after each tick: the first level of
  // each side, a side completed to the configured depth once an order reaches it
  // (sideComplete_, by bid side), less what orders took since the tick.
  DepthBook bookDepth;
  bool sideComplete_[2] = {false, false};
  bool marketOrderHeld_ = false;  // (only a Shenzhen handler holds one)
  bool depthDirty = true;
  bool tickApplied = false;
  bool arrivalPhase = false;
  StockTickQuote lastTick;
  SnapshotRows snapshotRows;

 private:
  using Book = RestingOrderSet<StockRestingOrder>;
  // Exchange quantity at one price and order time.
  struct QueuedQty {
    long long price;
    long long time;
    long long qty;
  };
  // The walk over the levels (best first) of one incoming tick; returns the quantity it
  // filled of user orders.
  // A level's queue left to read is read when the walk meets a user order at its price that
  // not every exchange order there arrived before.
  long long walkLevels(DepthSide& levels, long long price, long long qty, bool incomingBuy);
  // The opposite levels of the depth with the displaced quantity added at its prices and
  // times (in mergedSide_). A level of `levels` whose queue was left to read is read here
  // when displaced quantity shares its price; the others stay left to read in the copy.
  DepthSide& withDisplaced(DepthSide& levels, bool incomingBuy);
  // After a trade of `qty` of which the walk gave `userFilled` to user orders: the exchange
  // quantity still ahead in the simulated queue that the book no longer holds. Reads the
  // queues of `levels` left to read as far as the trade reached.
  void updateDisplaced(DepthSide& levels, long long qty, long long userFilled, bool incomingBuy);
  void fillRestingOrder(Book& book, Book::iterator& c, long long& qty);
  // Reports a fill of the resting order at `c` at `price`, takes it from the order and
  // from `qty`, and moves `c` on (erasing a filled order).
  void fillResting(Book& book, Book::iterator& c, long long fill, long long price, long long& qty);
  void restOrder(const StockUserOrderRecord& order);
  // Whether the best user order on the other side of an incoming order at `price` crosses it.
  bool usersCrossAt(long long price, bool incomingBuy) const {
    const Book& book = incomingBuy ? sellBook : buyBook;
    return !book.empty() && (incomingBuy ? book.bestPrice() <= price : book.bestPrice() >= price);
  }

  // The incoming exchange order whose ticks are being walked, and the exchange quantity
  // its earlier trades took from the book while the simulated queue still holds it
  // (behind user orders that those trades filled), best first.
  long long displacedFor_ = 0;
  std::vector<QueuedQty> displaced_;
  // The continuous session of the day of the last tick met in it, in ms since the epoch
  // (empty before the first).
  long long continuousFrom_ = 0;
  long long continuousTo_ = 0;
  // Scratch space of the walks and sweeps, kept for its storage.
  DepthSide walkSide_;
  DepthSide mergedSide_;
  std::vector<QueuedQty> nextDisplaced_;
  LotFillPlan fillPlan_;
};

// The book operation of a tick: add an order, cancel one, or trade.
template <class ExchangeBook>
void applyTickToBook(ExchangeBook& book, const StockTickQuote& tick) {
  if (tick.isOrder()) {
    if (tick.orderType == TICK_CANCEL_ORDER)
      book.cancelTrade(tick.seqNum, tick.timestamp, tick.qty, tick.cancelledOrderNo());
    else
      book.addOrder(tick.ownOrderNo(), tick.seqNum, tick.timestamp, tick.price, tick.qty, tick.orderType, tick.isBuy);
  } else if (tick.isTrade()) {
    if (tick.orderType == TICK_DEAL)
      book.addTrade(tick.seqNum, tick.timestamp, tick.price, tick.qty, tick.buyNo, tick.sellNo);
    else if (tick.orderType == TICK_CANCEL_TRADE)
      book.cancelTrade(tick.seqNum, tick.timestamp, tick.qty, tick.cancelledOrderNo());
  }
}

}  // namespace vlm::MatchingEnginePlugin

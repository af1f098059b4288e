// What every per-symbol handler base (StockHandler, FuturesHandler, CryptoHandler,
// XBondHandler) holds and does alike: the symbol's books of resting orders, the pending
// orders and cancels, the price limits, the quote time and match stamps, the order
// results and their writing, and the cancel of booked orders.
//
// `Record` is the market's user-order record, `Resting` its resting-order record and
// `Detail` its order-result record; prices are `Record::workingPrice` integers (int128
// for crypto). The four markets' instances are compiled once in order_handler_base.cpp.
#pragma once

#include <deque>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "plugins/matching_engine/core/crypto_records.h"
#include "plugins/matching_engine/core/futures_records.h"
#include "plugins/matching_engine/core/handler_context.h"
#include "plugins/matching_engine/core/order_details.h"
#include "plugins/matching_engine/core/queue_block_allocator.h"
#include "plugins/matching_engine/core/refusal_messages.h"
#include "plugins/matching_engine/core/resting_order_set.h"
#include "plugins/matching_engine/core/stock_records.h"
#include "plugins/matching_engine/core/xbond_records.h"

namespace vlm::MatchingEnginePlugin {

// The largest price of a price type.
template <class Price>
constexpr Price largestPrice() {
  if constexpr (std::is_same_v<Price, int128>)
    return INT128_MAX_VALUE;
  else
    return std::numeric_limits<Price>::max();
}

template <class Record, class Resting, class Detail>
class OrderHandlerBase {
 public:
  using Price = decltype(Record::workingPrice);
  using OrderRecord = Record;
  using RestingOrder = Resting;
  using Book = RestingOrderSet<Resting>;
  // No upper limit, and the working price of a market buy that has no limit to work at.
  static constexpr Price kNoUpperLimit = largestPrice<Price>();

  // `decimalScale`: the scale of the crypto engines' DECIMAL128 result columns.
  OrderHandlerBase(const std::string& symbol, const HandlerContext& context, int decimalScale = 0);
  virtual ~OrderHandlerBase();
  OrderHandlerBase(const OrderHandlerBase&) = delete;
  OrderHandlerBase& operator=(const OrderHandlerBase&) = delete;

  // Writes pendingResults as rows of the order-details table (OrderDetailWriter::flush).
  // Writing a row may call back into the table's reader, which may insert an order into
  // this very handler (a backtest strategy answering a fill): that order is taken at once,
  // and its results wait in pendingResults until this call has written the rows before
  // them (a nested call writes nothing).
  void appendMatchResults() {
    if ((!pendingResults.empty() || !stagedResults.empty()) && !writingResults) writeResults();
  }

  // ---- what the engine frame uses --------------------------------------------------------
  const std::string& getSymbol() const noexcept { return symbol; }
  void setLimitPrices(Price up, Price down) {
    upLimitPrice = up;
    downLimitPrice = down;
  }
  Price getUpLimitPrice() const noexcept { return upLimitPrice; }
  Price getDownLimitPrice() const noexcept { return downLimitPrice; }

 protected:
  // The market's report of a booked order cancelled at `time` (status 2, its resting
  // quantity), and of a cancel request refused with `message` (status -2).
  virtual void reportCancelled(const Resting& order, long long time) = 0;
  virtual void refuseCancel(Record& request, long long time, const char* message) = 0;
  // Before an order (booked or waiting) is reported cancelled by a request of its own
  // time (see cancelFollows): the market's acceptance of the order, where it reports one
  // (none by default).
  virtual void confirmBeforeCancel(Record&, long long) {}
  // Whether `request` may cancel `order`: sent after it (`sendingTime`), or at the very
  // same time while no quote has reached the order since it came: both sent in one
  // moment, the cancel second. A quote reaches an order when it puts the order in a book
  // (a quote that leaves it waiting, such as one stamped before the order's time, does
  // not) and, once the order is booked, every later quote. An order still waiting
  // (`waiting`) has not been reached. Any other request is not later than the order.
  bool cancelFollows(const Record& request, const Record& order, bool waiting = false) const;
  // Applies `request` to the booked orders of its id in both books (the two legs of a
  // two-sided bond order share one id): an order the request does not follow refuses it,
  // once (`refused` is set); any other is reported cancelled and removed. Answers whether
  // an order of that id was booked.
  bool cancelBooked(Record& request, long long time, bool& refused);

  // The local wall clock in ns (for the time columns).
  long long localNanos() const;
  // The stamp a match records: the local clock when the time columns are written, else 0.
  long long matchStamp() const { return config->latencyColumnsEnabled ? localNanos() : 0; }
  // Forgets the pending orders and cancels, both books, the match stamps, the quote time
  // and the symbol's price limits (what a reset clears in every handler).
  void clearOrdersAndClock();

  // Called first by every quote the handler takes: counts it.
  void beginQuote() { ++quotesTaken; }
  // Stamps a user order or cancel request as it comes: the quote time and the quotes
  // taken so far.
  void stampArrival(Record& order) const {
    order.insertTime = quoteTime;
    order.quotesBefore = quotesTaken;
  }
  // Puts `order` in its side's book. An order that enters a book under a later quote
  // than the one it came under is put there by that quote, which so reached it: its
  // `quotesBefore` becomes the quotes taken before that one.
  void rest(Resting order) {
    if (order.quotesBefore != quotesTaken) order.quotesBefore = quotesTaken - 1;
    (order.isBuy ? buyBook : sellBook).insert(order);
  }

  // What every quote reads comes first, on as few cache lines as the types allow.
  const Config* config;
  SimulatorOptions* options;
  long long quoteTime = 0;  // the time of the latest quote; 0 before the first
  long long quotesTaken = 0;  // the quotes taken (beginQuote)
  long long startMatchNanos = 0;
  long long endMatchNanos = 0;
  std::vector<Detail> pendingResults;
  // Results kept column by column (markets of DOUBLE prices and LONG quantities, when the
  // writer takes them: see takesStagedRows), all reported after those in
  // pendingResults: a result is staged only while pendingResults is empty.
  StagedResults stagedResults;
  Book buyBook{true};
  Book sellBook{false};
  std::deque<Record, QueueBlockAllocator<Record>> pendingOrders;
  std::deque<Record, QueueBlockAllocator<Record>> pendingCancels;
  std::string symbol;
  const std::string* exchange;
  OutputTables outputs;
  OrderDetailWriter orderDetails;
  Price upLimitPrice = kNoUpperLimit;
  Price downLimitPrice = 0;
  long long localOffsetNanos = 0;  // local time minus UTC

 private:
  // Whether this market's results may be staged.
  static constexpr bool kStagesResults =
      std::is_same_v<Detail, StockOrderDetail> || std::is_same_v<Detail, FuturesOrderDetail>;

  // The loop of appendMatchResults: pendingResults (then stagedResults) is moved to
  // resultsBeingWritten (stagedBeingWritten) before each write, so that results reported
  // meanwhile neither move nor join the rows being written; they form the next write.
  void writeResults();

  std::vector<Detail> resultsBeingWritten;
  StagedResults stagedBeingWritten;
  bool writingResults = false;
};

// The time a user sent an order: the one a cancel request must follow.
inline long long sendingTime(const StockUserOrderRecord& r) { return r.timestamp; }
inline long long sendingTime(const UserOrderRecord& r) { return r.timestamp; }
inline long long sendingTime(const XBondUserOrderRecord& r) { return r.orderTime; }

extern template class OrderHandlerBase<StockUserOrderRecord, StockRestingOrder, StockOrderDetail>;
extern template class OrderHandlerBase<FuturesUserOrderRecord, FuturesRestingOrder, FuturesOrderDetail>;
extern template class OrderHandlerBase<UserOrderRecord, CryptoRestingOrder, CryptoOrderDetail>;
extern template class OrderHandlerBase<XBondUserOrderRecord, XBondRestingOrder, XBondOrderDetail>;

}  // namespace vlm::MatchingEnginePlugin

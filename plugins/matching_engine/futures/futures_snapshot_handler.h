// The per-symbol handler of the futures snapshot simulator (data type 6). Orders wait
// until their arrival time (order time plus latency) is reached by a snapshot, are then
// checked and matched against the snapshot's depth at the median of their price, the
// last price and the level price, and rest with the unfilled rest. On each later
// snapshot resting orders fill, in book order, from the traded volume when the last
// price reaches them, from the depth, on a new low (buys) or high (sells), and when
// the best price of their own side moved past them.
#pragma once

#include "plugins/matching_engine/core/futures_handler.h"
#include "plugins/matching_engine/futures/futures_snapshot_quote.h"

namespace vlm::MatchingEnginePlugin {

class FuturesSnapshotHandler : public FuturesHandler {
 public:
  FuturesSnapshotHandler(const std::string& symbol, const HandlerContext& context);

  void reportOrderStatus(const std::string& symbol, const FuturesUserOrderRecord& order, long long time,
                         double tradePrice, long long tradeQty, int status, long long queueAhead,
                         const std::string& message, bool inBook) override;

  // The next snapshot of the symbol (snapshots come in time order).
  void onSnapshot(const FuturesSnapshotQuote& quote);
  // One user order or cancel request. An order type other than 0 (market), 5 (limit)
  // or 6 (cancel) raises "appendMsg:: UserOrder wrong order Type <type>".
  void insertUserOrder(FuturesUserOrderRecord& order);
  void insertAndFlush(FuturesUserOrderRecord& order) {
    insertUserOrder(order);
    appendMatchResults();
  }
  // Admits the pending orders and cancel requests whose arrival time has come.
  void advanceTime(long long time);
  // Checks an order that has arrived and matches it against `quote` at `time`.
  void checkUserOrder(FuturesSnapshotQuote& quote, FuturesUserOrderRecord& order, long long time);
  // Buy book, sell book, then pending orders (isMatching false).
  TablePtr getOpenOrders();
  // Reports every open order cancelled when asked, writes the results, then forgets
  // orders, quotes and limits.
  void resetState(bool cancelOrders);

 private:
  void refuse(FuturesUserOrderRecord& order, long long time, const char* message);
  // Fills the order against the opposite side of `quote` within its price; with
  // `report` false nothing is reported (the fill-or-kill trial on copies).
  void matchAgainstDepth(FuturesSnapshotQuote& quote, FuturesUserOrderRecord& order, long long time, bool report);
  // Books the open rest of an admitted order.
  void book(const FuturesUserOrderRecord& order);
  // The pass of the current snapshot over one book.
  void matchRestingOrders(RestingOrderSet<FuturesRestingOrder>& book, long long time);
  // Fills a resting order from a quantity budget (scaled by `ratio`) at `price`; true
  // when it filled anything.
  bool fillFromQuantity(long long& budget, double ratio, long long price, FuturesRestingOrder& entry, long long time);

  // The last snapshot (its depth and volumes consumed by fills) and the one before it; a
  // new snapshot takes the older one's place.
  FuturesSnapshotQuote quotes_[2];
  FuturesSnapshotQuote* current_ = &quotes_[0];
  FuturesSnapshotQuote* previous_ = &quotes_[1];
  FuturesSnapshotQuote statsQuote;  // unconsumed copy for queue positions
  bool arriving = false;            // orders are being admitted (fills flag 2), else resting fills (1)
};

}  // namespace vlm::MatchingEnginePlugin

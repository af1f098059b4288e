// The base of the per-symbol handlers of the stock level-2 snapshot simulators
// (XSHEStockSnapshotHandler, XSHGStockSnapshotHandler). Orders wait until their arrival
// time (order time plus latency) is reached by a snapshot, are then checked and executed
// against the snapshot by the exchange's order-type rules (matchUserOrders) and rest as
// limit orders. On each later snapshot the resting orders fill against its trades
// (matching mode 2), its traded volume (matching mode 1) and its depth, in book order.
// A snapshot after 15:00 fixes the close price; later ones change nothing (unless
// "mutualTrigger").
#pragma once

#include "plugins/matching_engine/core/queue_position.h"
#include "plugins/matching_engine/core/stock_handler.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_quote.h"

namespace vlm::MatchingEnginePlugin {

class StockSnapshotHandler : public StockHandler {
 public:
  StockSnapshotHandler(const std::string& symbol, const HandlerContext& context);

  void reportOrderStatus(const std::string& symbol, const StockUserOrderRecord& order, long long time,
                         double tradePrice, long long tradeQty, int status, long long queueValue,
                         const std::string& message, bool queueColumns) override;

  // One user order or cancel request. An order of a type the exchange does not take
  // raises "appendMsg:: UserOrder wrong order Type <type>".
  void insertUserOrder(StockUserOrderRecord& order);
  void insertAndFlush(StockUserOrderRecord& order) {
    insertUserOrder(order);
    appendMatchResults();
  }
  // The next snapshot of the symbol. The handler takes over its levels and leaves older
  // ones in `quote` (their storage is reused by the next snapshot); in matching mode 2 it
  // walks the trades of `quote` (moving their cursor) and keeps none. A snapshot after the
  // close that the handler no longer takes stays as it was.
  void onSnapshot(StockSnapshotQuote& quote);
  // Brings the pending orders and cancel requests up to `time`; with `activate` the
  // arrived orders are booked, else only confirmed (other symbols' clocks in
  // mutual-trigger mode).
  void advanceTime(long long time, bool activate);
  TablePtr getOpenOrders();
  void resetState(bool cancelOrders);
  // Whether its latest snapshots still read their levels from an inserted table (see
  // StockSnapshotQuote::tableLevels), and the copy of those levels into the handler's
  // own blocks (the engine has every such handler make it before the table goes).
  bool holdsTableLevels() const { return snapshots_[0].tableLevels.held || snapshots_[1].tableLevels.held; }
  void keepTableLevels() {
    snapshots_[0].keepLevels();
    snapshots_[1].keepLevels();
  }

 protected:
  // Whether the exchange takes this order type (cancel requests aside).
  virtual bool takesOrderType(int orderType) const = 0;
  // Executes an admitted order against `snapshot` by its type; leaves openQty 0 when it
  // finished the order, or a limit order (type 5) to rest at its workingPrice.
  virtual void matchUserOrders(StockSnapshotQuote& snapshot, StockUserOrderRecord& order, long long time) = 0;

  // Fills an arriving order against the opposite levels of `snapshot`, best first: at
  // most `limit` levels (-1: all), not beyond its working price. Each level offers its
  // quantity times the matching ratio; the order's total is rounded to lots and taken
  // from the best levels. Fills are reported (at the level's price, or the close price
  // once fixed) when `report`. Returns the price of the last level that filled, 0 when none.
  long long sweepLevels(StockSnapshotQuote& snapshot, long long time, StockUserOrderRecord& order, int limit,
                        bool report, long long queueValue);
  // Reports the rest of an order cancelled (when there is a rest).
  void cancelRest(StockUserOrderRecord& order, long long time, long long queueValue, bool queueColumns);
  void confirm(StockUserOrderRecord& order, long long time, long long queueValue, bool queueColumns);
  // The quantity shown at `price` on the order's own side of the current snapshot in
  // queue mode, else the LONG null.
  long long queueValueOf(const StockUserOrderRecord& order) const;
  bool isMarketVariant(int orderType) const { return isMarketKind(orderType) || (orderType >= 7 && orderType <= 10); }

  // The last snapshot processed (its depth, volumes and trade cursor consumed by matching)
  // and the one before it; a new snapshot takes the older one's place.
  StockSnapshotQuote& currentSnapshot() { return *current_; }
  const StockSnapshotQuote& currentSnapshot() const { return *current_; }
  StockSnapshotQuote& previousSnapshot() { return *previous_; }
  // (The fields every snapshot reads share a line: these three, current_ and previous_.)
  long long closePrice = 0;
  bool arrivalPhase = false;
  bool queueMode = false;

 private:
  StockSnapshotQuote* current_ = &snapshots_[0];
  StockSnapshotQuote* previous_ = &snapshots_[1];
  StockSnapshotQuote snapshots_[2];

 protected:
  StockSnapshotQuote queueSnapshot;  // each snapshot as it arrived (queue positions)

 private:
  void reject(StockUserOrderRecord& order, long long time, const char* message);
  void checkUserOrder(StockSnapshotQuote& snapshot, StockUserOrderRecord& order, long long time);
  void addToBook(StockSnapshotQuote& snapshot, StockUserOrderRecord& order, long long time);
  // Books the pending order of that id (when the cancel arrived after it); returns the
  // index it had in pendingOrders, or -1.
  long long activatePendingOrder(long long orderId, long long cancelArrival, long long time);
  void applyCancel(StockUserOrderRecord& request, long long time, size_t* cursor);
  void releasePendingOrders(long long time);
  void releaseAtClose(long long time);
  void matchRestingOrders(RestingOrderSet<StockRestingOrder>& book, long long time);
  // Whether `snap` may fill a resting order at `price`: its best opposite level reaches
  // the price, or (matching mode 1) its traded volume may. When it cannot fill the best
  // order of a book, the pass over the book changes nothing (a booked order always has
  // a quantity left: every fill that empties one erases it), so it is skipped without
  // reading more of the book than its best key.
  bool mayFill(const StockSnapshotQuote& snap, bool buy, long long price) const;
  // What the traded volume of the snapshot offers a resting order in matching mode 1,
  // before lot rounding: at its price from the volume beyond the queue ahead of it (the
  // quantity at its price in the previous snapshot), through its price from the whole
  // volume, times "matchingRatio". After the close only an order priced through the close
  // price takes it, at that price.
  struct VolumeOffer {
    long long qty = 0;
    long long price = 0;
    bool offered = false;  // the volume reached the order (also when the close rule kept it out)
  };
  VolumeOffer volumeOffer(const StockSnapshotQuote& snapshot, const StockUserOrderRecord& order, long long open) const;
  // The trade walk of matching mode 2 over the trades of the snapshot just arrived.
  void matchAgainstTrades(SnapshotTradeGroup& trades, long long time);
  void tradePass(RestingOrderSet<StockRestingOrder>& book, const SnapshotTradeGroup& trades, long long first,
                 long long time);
  QueuePosition computeQueuePosition(bool isBuy, long long price) const;
  bool pricedThroughClose(const StockUserOrderRecord& order) const;
};

}  // namespace vlm::MatchingEnginePlugin

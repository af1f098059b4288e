// The per-symbol handler of the crypto snapshot simulator (data type 13). A new order
// walks the depth of the latest snapshot (each fill at the median of the level price,
// its own price and the last price); what is left rests (time in force 0), is killed
// whole unless it can fill whole (1), or is cancelled (any other value). Resting orders
// trade at later snapshots against the depth, the totals at the last price, and the
// moves of the best levels, each share bounded by the configured ratios.
#pragma once

#include "plugins/matching_engine/core/crypto_handler.h"
#include "plugins/matching_engine/crypto/crypto_quotes.h"

namespace vlm::MatchingEnginePlugin {

class CryptoSnapshotHandler : public CryptoHandler {
 public:
  CryptoSnapshotHandler(const std::string& symbol, const HandlerContext& context);

  void reportOrderStatus(const UserOrderRecord& order, long long time, const int128& tradePrice,
                         const int128& tradeQty, int status, const int128& priorQueue,
                         const std::string& message) override;

  // One snapshot; its level lists are taken over (the caller's record is left emptied).
  void onSnapshot(CryptoSnapshotQuote& snapshot);
  void insertUserOrder(UserOrderRecord& order);
  void insertAndFlush(UserOrderRecord& order) {
    insertUserOrder(order);
    appendMatchResults();
  }
  // Activates the pending orders and cancels due at `time`.
  void processPending(long long time);
  void resetState(bool cancelOrders);
  // Buy book, sell book, then pending orders (isMatching false); with
  // outputQueuePosition, the queue columns against the latest snapshot.
  TablePtr getOpenOrders();

  // The admission checks and the immediate matching of an order that takes effect.
  void checkUserOrder(CryptoSnapshotQuote& snapshot, UserOrderRecord& order, long long time);
  // Walks the opposite side of `snapshot` (consuming its quantities when `report`).
  void matchAgainstDepth(CryptoSnapshotQuote& snapshot, long long time, UserOrderRecord& order, bool report);

 private:
  CryptoQueuePosition computeQueuePosition(bool isBuy, const int128& price) const;
  void enterBook(const UserOrderRecord& order);
  // The pass of a new snapshot over one book.
  void matchRestingOrders(Book& book, long long time);
  // Fills the order at `it` from `available` (its share by `percent`) at `price`;
  // answers true ("go on") when the order is done and `it` moved past it, or at the end.
  bool fillRestingOrder(int128& available, long long percent, const int128& price, Book& book, Book::iterator& it,
                        long long time);

  CryptoSnapshotQuote currentSnapshot;
  CryptoSnapshotQuote queueSnapshot;
  CryptoSnapshotQuote previousSnapshot;
  bool orderEntry = false;  // set while orders are activated, clear while resting orders trade
  bool traded = false;      // the order visited traded
};

}  // namespace vlm::MatchingEnginePlugin

// The per-symbol, per-channel bond handler: user orders against a stream of bond quotes.
// A new order walks the opposite levels of the current quote (of its own settlement
// type); resting orders take part in a quote's trades once the traded volume at their
// price has used up the quantity ahead of them, and cross the new quote's levels at their
// own price. Admission and the first matching by order type are the virtual operations
// checkUserOrder and matchUserOrders (XSHEXBondSnapshotHandler).
#pragma once

#include "plugins/matching_engine/core/queue_position.h"
#include "plugins/matching_engine/core/xbond_handler.h"

namespace vlm::MatchingEnginePlugin {

class XBondSnapshotHandler : public XBondHandler {
 public:
  XBondSnapshotHandler(const std::string& symbol, const HandlerContext& context);

  void reportOrderStatus(const XBondUserOrderRecord& order, long long time, double price, long long qty, int status,
                         long long queueAhead, const std::string& message, const std::string& party,
                         bool withStats) override;
  // Admission of an order that takes effect; calls matchUserOrders when it passes.
  virtual void checkUserOrder(XBondQuote& quote, XBondUserOrderRecord& order, long long time) = 0;
  // The first matching of an admitted order by its type; leaves what the caller books in
  // remainingQty.
  virtual void matchUserOrders(XBondQuote& quote, XBondUserOrderRecord& order, long long time) = 0;

  void onSnapshot(const XBondQuote& quote);
  // The same, taking the quote's lists instead of copying them: `quote` is left holding
  // the previous quote's storage, for the caller to clear and fill again.
  void onSnapshot(XBondQuote&& quote);
  void insertUserOrder(XBondUserOrderRecord& order);
  void insertAndFlush(XBondUserOrderRecord& order) {
    insertUserOrder(order);
    appendMatchResults();
  }
  void advanceTime(long long time);
  void resetState(bool cancelOrders);
  TablePtr getOpenOrders();
  // No resting entry and no pending order holds the other leg of `order`.
  bool isOrderComplete(const XBondUserOrderRecord& order) const;
  // Queue figures of a price on one side of the statistics quote, among the levels of
  // the order's settlement type.
  QueuePosition computeQueuePosition(bool isBuy, long long price, int settlType) const;

  // ---- quote matching ---------------------------------------------------------------------
  // Walks the opposite side for an order with a price bound. `resting`: fills at the
  // order's own price, else at the level price. Without `report` only remainingQty moves.
  void matchLimitAgainstDepth(XBondQuote& quote, long long time, XBondUserOrderRecord& order, bool resting,
                              long long queueAhead, bool report);
  // Walks the opposite side without a price bound; `lastFillPrice` gets each fill's level.
  void matchMarketAgainstDepth(XBondQuote& quote, long long time, XBondUserOrderRecord& order,
                               long long& lastFillPrice, bool report, long long queueAhead);
  void matchBookAgainstQuote(Book& book, long long time);
  // The trade pass: once for every settlement type present among the quote's trades.
  void matchTradesBySettlType(XBondQuote& quote, long long time);

 protected:
  // The quantity of the current quote's level on the order's own side at its price and
  // settlement type (0 when none).
  long long ownSideQuantity(const XBondQuote& quote, const XBondUserOrderRecord& order) const;
  // A fill cut to the quantity rule (0: no fill).
  long long cutToRule(const XBondUserOrderRecord& order, long long fill) const;
  // The status of a fill of `fill` out of `open`.
  int fillStatus(const XBondUserOrderRecord& order, long long fill, long long open) const;
  // Whether `qty` meets the quantity rule of an order.
  bool quantityAllowed(const XBondUserOrderRecord& order) const;
  // A status-4 row (price 0, quantity 0).
  void confirm(XBondUserOrderRecord& order, long long time, long long queueAhead, bool withStats);

  XBondQuote currentQuote;
  XBondQuote statsQuote;
  bool active = false;  // set while orders are inserted or activated

 private:
  struct TradeWalk {
    Book* book = nullptr;
    Book::iterator entry;
    long long levelPrice = 0;
    long long filledAtLevel = 0;
    long long countedAtLevel = 0;
  };
  // The steps of onSnapshot before and after the quote becomes the current one; the
  // first tells whether it is the handler's first quote.
  bool beginSnapshot(const XBondQuote& quote);
  void applySnapshot(bool first);
  void enterBook(XBondUserOrderRecord& order);
  void matchBooksAgainstTrades(XBondQuote& quote, long long time, int settlType);
  void matchBookAgainstTrade(TradeWalk& walk, long long time, const XBondQuote& trades, long long& quantity,
                             int settlType);
  long long tradedVolumeThrough(const XBondQuote& trades, const XBondRestingOrder& entry) const;
  bool wouldWait(const XBondUserOrderRecord& order) const;
};

}  // namespace vlm::MatchingEnginePlugin

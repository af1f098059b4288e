// The records of the bond engine (data type 3). Prices and yields are 64-bit integers
// holding the value times 100,000 (rounded halves away from zero when filled); a quote's
// price or yield of 0 ends its side. Times are ms since the epoch, receive times ns.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vlm::MatchingEnginePlugin {

// The scale of bond prices and yields.
constexpr double XBOND_PRICE_FACTOR = 100000.0;

// One bond quote of one symbol on one channel: quoted levels per side (each with its
// settlement type and, on exchange "CFFEX", its party) and the trades since the previous
// quote. The bond engine fills the quote fields; the backtester also fills the book
// state fields (accrued interest, clean and dirty prices and yields per level), which the
// handlers only copy.
struct XBondQuote {
  long long time = 0;  // 0: no quote
  std::vector<long long> askPrices;
  std::vector<long long> askQtys;
  std::vector<int> askSettlTypes;
  std::vector<std::string> askParties;
  int askReserved = 0;
  std::vector<long long> bidPrices;
  std::vector<long long> bidQtys;
  std::vector<int> bidSettlTypes;
  std::vector<std::string> bidParties;
  int bidReserved = 0;
  long long reservedA = 0;
  long long reservedB = 0;
  std::vector<long long> tradePrices;
  std::vector<long long> tradeQtys;
  std::vector<int> tradeSettlTypes;
  std::vector<double> tradeYields;  // with "bondYieldColumn"; unscaled
  long long tradeCount = 0;
  unsigned long long tradeCursor = 0;  // the trade being applied; the trade pass's position
  long long reservedC = 0;
  // Book state of the backtester.
  double accruedInterest = 0;
  std::vector<double> askCleanPrices, askDirtyPrices, askYields;
  std::vector<double> bidCleanPrices, bidDirtyPrices, bidYields;

  bool operator==(const XBondQuote&) const = default;
  // Exchanges every field with `other`, the lists trading their storage: a fraction of
  // the three moves of std::swap. Keep it in step with the fields above.
  void swap(XBondQuote& other) noexcept {
    using std::swap;
    swap(time, other.time);
    swap(askPrices, other.askPrices);
    swap(askQtys, other.askQtys);
    swap(askSettlTypes, other.askSettlTypes);
    swap(askParties, other.askParties);
    swap(askReserved, other.askReserved);
    swap(bidPrices, other.bidPrices);
    swap(bidQtys, other.bidQtys);
    swap(bidSettlTypes, other.bidSettlTypes);
    swap(bidParties, other.bidParties);
    swap(bidReserved, other.bidReserved);
    swap(reservedA, other.reservedA);
    swap(reservedB, other.reservedB);
    swap(tradePrices, other.tradePrices);
    swap(tradeQtys, other.tradeQtys);
    swap(tradeSettlTypes, other.tradeSettlTypes);
    swap(tradeYields, other.tradeYields);
    swap(tradeCount, other.tradeCount);
    swap(tradeCursor, other.tradeCursor);
    swap(reservedC, other.reservedC);
    swap(accruedInterest, other.accruedInterest);
    swap(askCleanPrices, other.askCleanPrices);
    swap(askDirtyPrices, other.askDirtyPrices);
    swap(askYields, other.askYields);
    swap(bidCleanPrices, other.bidCleanPrices);
    swap(bidDirtyPrices, other.bidDirtyPrices);
    swap(bidYields, other.bidYields);
  }
};

// One bond user order, one leg of a two-sided order, or one cancel request.
struct XBondUserOrderRecord {
  long long orderId = 0;  // a cancel request: the id of the order to cancel; both legs share one
  bool isBuy = false;     // a bid leg
  int orderType = 0;      // 1 limit, 3/4 market, 6 cancel, 7 fill and kill, 8 fill or kill
  long long qty = 0;
  long long remainingQty = 0;
  long long workingPrice = 0;  // the price or yield matched with (×100,000)
  int settlType = 0;
  long long orderTime = 0;
  long long insertTime = 0;   // the handler's time when the order arrived
  long long quotesBefore = 0;  // as StockUserOrderRecord::quotesBefore
  long long arrivalTime = 0;  // order time plus latency
  long long receiveTime = 0;  // ns
  bool twoSided = false;
  bool awaitingPairedLeg = false;  // the bid leg of a two-sided order until it is booked or queued
  long long userOrderId = 0;
  long long limitPrice = 0;  // reported as LimitPrice
};

// A bond order resting in a book: the order, its open quantity (fills decrement it, not
// the record's remainingQty) and the quoted quantity ahead of it at its price.
struct XBondRestingOrder : XBondUserOrderRecord {
  XBondRestingOrder() = default;
  XBondRestingOrder(const XBondUserOrderRecord& order, long long open, long long ahead)
      : XBondUserOrderRecord(order), restingQty(open), queueAhead(ahead) {}
  long long restingQty = 0;
  long long queueAhead = 0;
};

}  // namespace vlm::MatchingEnginePlugin

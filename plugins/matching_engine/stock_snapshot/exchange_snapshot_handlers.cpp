/*
 * Executes a newly admitted stock order against the current snapshot, by the rules of its
 * exchange. Both versions check the type, confirm the order, then sweep the opposite levels. What
 * is left is cancelled, or stays on the order as a limit quantity, depending on the type. The
 * queue value is taken once, before any fill, and goes with each later report of that order.
 */
#include "plugins/matching_engine/stock_snapshot/exchange_snapshot_handlers.h"

#include <algorithm>

#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace exchange_snapshot_detail {

[[noreturn]] void wrongOrderType(int type) {
  throw RuntimeException("appendMsg:: UserOrder wrong order Type " + std::to_string(type));
}

// Callers take 0 as an empty opposite side.
long long bestOpposite(const StockSnapshotQuote& s, bool buy) { return buy ? s.bestOffer() : s.bestBid(); }

}  // namespace exchange_snapshot_detail

using namespace exchange_snapshot_detail;

void XSHEStockSnapshotHandler::matchUserOrders(StockSnapshotQuote& snapshot, StockUserOrderRecord& order,
                                               long long time) {
  int type = order.orderType;
  // The check comes before the confirmation, so a bad type raises without the order having been
  // confirmed.
  if (type < 0 || type > 5) wrongOrderType(type);
  long long queueValue = queueValueOf(order);
  confirm(order, time, queueValue, true);
  switch (type) {
    case 0:
    case 1:
      if (bestOpposite(snapshot, order.isBuy) == 0) return cancelRest(order, time, queueValue, false);
      sweepLevels(snapshot, time, order, type == 0 ? 5 : -1, true, queueValue);
      return cancelRest(order, time, queueValue, true);
    case 4: {
      if (bestOpposite(snapshot, order.isBuy) == 0) return cancelRest(order, time, queueValue, false);
      // Fill-or-nothing is decided on copies of the levels and the order, leaving the real ones
      // untouched. With 600 and 300 within reach, an order for 1000 leaves 100 open in the trial,
      // so all 1000 are cancelled.
      StockSnapshotQuote trialSnapshot;  // the levels only: the trial reads nothing else
      trialSnapshot.copyBook(snapshot);
      StockUserOrderRecord trial = order;
      sweepLevels(trialSnapshot, time, trial, -1, false, queueValue);
      if (trial.openQty == 0)
        sweepLevels(snapshot, time, order, -1, true, queueValue);
      else
        cancelRest(order, time, queueValue, true);
      return;
    }
    default:  // 5 (2 and 3 arrive here as limit orders)
      sweepLevels(snapshot, time, order, -1, true, queueValue);
  }
}

void XSHGStockSnapshotHandler::matchUserOrders(StockSnapshotQuote& snapshot, StockUserOrderRecord& order,
                                               long long time) {
  int type = order.orderType;
  if (!takesOrderType(type)) wrongOrderType(type);
  long long queueValue = queueValueOf(order);
  confirm(order, time, queueValue, true);
  switch (type) {
    case 0:
    case 7:
      if (bestOpposite(snapshot, order.isBuy) == 0) return cancelRest(order, time, queueValue, false);
      sweepLevels(snapshot, time, order, 5, true, queueValue);
      return cancelRest(order, time, queueValue, true);
    case 1:
    case 8: {
      // An empty opposite side is not cancelled up front here, because the rest can still rest on
      // its own side; 0 means nothing traded.
      long long price = sweepLevels(snapshot, time, order, 5, true, queueValue);
      if (price == 0) {
        // Nothing traded: the rest rests at the best price of its own side (bounded by
        // its price), or is cancelled when that side is empty.
        long long own = order.isBuy ? snapshot.bestBid() : snapshot.bestOffer();
        if (own == 0) return cancelRest(order, time, queueValue, true);
        // A buy working at 10050 with a best bid of 10020 rests at 10020; a sell takes the higher
        // of the two prices instead.
        price = order.isBuy ? std::min(order.workingPrice, own) : std::max(order.workingPrice, own);
      }
      // From here on the order is an ordinary limit order, with its working and limit prices kept
      // equal.
      order.orderType = LIMIT_ORDER;
      order.workingPrice = order.limitPrice = price;
      return;
    }
    default:  // 5 (2, 3, 9 and 10 arrive here as limit orders)
      sweepLevels(snapshot, time, order, -1, true, queueValue);
  }
}

}  // namespace vlm::MatchingEnginePlugin

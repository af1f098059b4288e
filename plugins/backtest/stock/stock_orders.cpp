// Submitting stock orders: closing orders freeze the shares they sell (or buy back),
// opening orders freeze the cash they need, refused orders reach onOrder with their
// reason; with quotation-only matching every order fills at once, completely.
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

// Turns a strategy's message into orders and takes each through check, freeze and insertion, or,
// under matchingModeThree, through check and immediate booking in checkOrder. Freezing comes
// before insertion because closePositionForTrade later draws each fill from the frozen cash or
// shares and gives back the rest. Child orders of algorithm orders follow the closing path on
// their own. Refusals go through rejectOrder before anything is frozen, so there is nothing to
// undo.
ConstantPtr StockBacktestEngine::submitUserOrder(Heap* callerHeap, const std::string& label, const ConstantPtr& message,
                                                 int algoOrderType, const std::string&) {
  const bool algorithm = checkAlgoOrderType(algoOrderType);
  // Read before the extraction, which advances nextUserOrderId: three orders starting at 100 give
  // the ids 100, 101 and 102.
  const long long firstId = nextUserOrderId;
  SubmittedOrders submitted(*this);
  std::vector<UserOrderInfo>& orders = submitted.get();
  extractUserOrderInfo(message, label, algoOrderType, orders);
  // Refused orders keep their ids: the result names every id the call took.
  ConstantPtr ids = Util::createIndexVector(static_cast<INDEX>(firstId), static_cast<INDEX>(nextUserOrderId - firstId));
  // checkOrder books its own fills, so this path leaves without processMatchResults.
  if (matchingModeThree) {
    checkOrder(callerHeap, orders, algorithm);
    return ids;
  }
  for (UserOrderInfo& order : orders) {
    std::string refusal;
    if (order.direction == 3 || order.direction == 4) {
      if (!checkClosingPosition(order, algorithm, refusal)) {
        rejectOrder(callerHeap, order, refusal);
        continue;
      }
      freezeClosingQuantity(order);
      // The algorithm flag is a plain false because checkClosingPosition has already refused
      // algorithm orders.
      insertOrdersToMatchEngine(callerHeap, order, order.direction, false);
      continue;
    }
    // Only type 5 is valued at its own price; the other types are estimated at the last price, and
    // the fills settle the difference.
    const double price = order.orderType == 5 ? order.price : getLastPrice(order.symbol, lastPrices);
    double need = 0;
    if (!checkOpeningCash(order, price, need, refusal)) {
      rejectOrder(callerHeap, order, refusal);
      continue;
    }
    // True means refused here, the reverse of checkOpeningCash.
    if (checkStopPrices(algorithm, order, refusal)) {
      rejectOrder(callerHeap, order, "Invalid algorithm order: " + refusal + ".");
      continue;
    }
    // The money moves from cash to the order. With 10003 frozen for 1000 shares at 10 and
    // commission 0.0003, one complete fill at 9.9 uses 9902.97, and closePositionForTrade returns
    // 100.03 to cash.
    order.frozenCash = need;
    account->cash -= need;
    insertOrdersToMatchEngine(callerHeap, order, order.direction, algorithm);
  }
  processMatchResults(callerHeap);
  return ids;
}

// The order and the book must record the same quantity, since fills reduce both and an order that
// ends releases what its own field still holds. The symbol must have a book, which
// checkClosingPosition establishes first.
void StockBacktestEngine::freezeClosingQuantity(UserOrderInfo& order) {
  const bool isLong = order.direction == 3;
  (isLong ? order.frozenLongQty : order.frozenShortQty) = order.orderQty;
  findPosition(order.symbol)->freezeQuantity(order.orderQty, isLong);
}

void StockBacktestEngine::submitAlgoSubOrder(Heap* callerHeap, const PendingAlgoOrder& entry,
                                             const UserOrderInfo& mother, long long time) {
  UserOrderInfo child = initAlgoSubOrder(entry, mother, time);
  if (child.orderQty <= 0) return;
  if (matchingModeThree) {
    // Passing false keeps the child from being registered as an algorithm order itself.
    std::vector<UserOrderInfo> one{child};
    checkOrder(callerHeap, one, false);
    return;
  }
  std::string refusal;
  if (!checkClosingPosition(child, false, refusal)) {
    rejectOrder(callerHeap, child, refusal);
    return;
  }
  freezeClosingQuantity(child);
  // Results reported while the child is inserted wait for the next processing.
  insertOrdersToMatchEngine(callerHeap, child, child.direction, false);
}

void StockBacktestEngine::rejectOrder(Heap* callerHeap, UserOrderInfo& order, const std::string& reason) {
  long long seqNum = 0, tradeSeqNum = LLONG_MIN;
  fillOrderRow(order, true, seqNum, tradeSeqNum, 0, reason, OrderSideValues());
  callOnOrder(callerHeap, order);
}

void StockBacktestEngine::checkOrder(Heap* callerHeap, std::vector<UserOrderInfo>& orders, bool algorithm) {
  for (UserOrderInfo& order : orders) {
    order.seqNum = nextSeqNum;
    // Null for a symbol without a book; the closing branch uses it only after checkClosingPosition
    // has passed.
    StockPositionBook* book = findPosition(order.symbol);
    const double price = order.orderType == 5 ? order.price : getLastPrice(order.symbol, lastPrices);
    const double value = static_cast<double>(order.orderQty) * price;
    const double fee = tradeFee(value, order.direction);
    std::string refusal;
    switch (order.direction) {
      case 1:
      case 2: {
        if (checkStopPrices(algorithm, order, refusal)) {
          rejectOrder(callerHeap, order, "Invalid algorithm order: " + refusal + ".");
          // This continue belongs to the for loop, so a refused order also skips the position
          // update and the algorithm registration below the switch.
          continue;
        }
        // Opening directions pay no tax, so this equals the need that checkOpeningCash computes.
        const double need = value + fee;
        const double available = availableCash();
        if (need > available) {
          rejectOrder(callerHeap, order, cashRefusal(available));
          continue;
        }
        if (checkPriceLimit(order, order.direction, price, refusal)) {
          rejectOrder(callerHeap, order, refusal);
          continue;
        }
        // Fetched after the last check, so a refused order leaves no empty book behind.
        StockPositionBook& opened = positionFor(order.symbol);
        callOnOrder(callerHeap, order);
        account->cash -= need;
        totalFee += fee;
        realizedTotal -= fee;
        opened.openLots(order.direction == 1, order.orderQty, price);
        break;
      }
      case 3:
      case 4: {
        if (!checkClosingPosition(order, algorithm, refusal) ||
            checkPriceLimit(order, order.direction, price, refusal)) {
          rejectOrder(callerHeap, order, refusal);
          continue;
        }
        callOnOrder(callerHeap, order);
        totalFee += fee;
        if (order.direction == 3) {
          account->cash += value - fee;
          double cost = book->closeLots(true, order.orderQty, price);
          realizedTotal += value - cost - fee;
        } else {
          double opened = book->closeLots(false, order.orderQty, price);
          // Opening a short took its value out of cash, so closing returns that amount plus the
          // gain. 100 shares opened at 10 and bought back at 8 give 1000 + 200 less the fee.
          double gain = opened - value;
          account->cash += opened + gain - fee;
          realizedTotal += gain - fee;
        }
        break;
      }
      default:
        throwBacktestError("Invalid order direction " + std::to_string(order.direction));
    }
    bookPositionUpdate(callerHeap, order, price, 0);
    addPendingAlgoOrder(algorithm, order);
  }
}

}  // namespace vlm::BacktestPlugin

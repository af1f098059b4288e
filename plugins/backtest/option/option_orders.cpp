// Option orders and their fills. A buy-open needs its premium and fee, a sell-open its
// margin and fee, within the available cash; a close needs a closable quantity. In
// matching mode 3 an accepted order fills at once, in full; otherwise a buy-open takes
// its premium and fee out of cash, a sell-open freezes its margin and fee in the order,
// a close freezes its quantity, and the simulator's fills book premiums into cash and
// give back what was frozen and not spent. Refused orders reach onOrder with their
// reason; an exercise (direction 5) exists only in the multi-asset engine's option
// account.
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/futures/future_contract_terms.h"
#include "plugins/backtest/option/option_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace option_orders {

[[noreturn]] void invalidOptionDirection(int direction) {
  throwBacktestError("Invalid order direction " + std::to_string(direction));
}

}  // namespace option_orders

double OptionBacktestEngine::buyOpenRequirement(const FuturePositionBook& book, double price, long long qty) {
  if (book.deliveryCommissionMode != 1 && book.deliveryCommissionMode != 2)
    throwBacktestError("Invalid delivery commission mode.");
  return static_cast<double>(qty) * price * contractCoefficient(book) + contractFee(book, price, qty);
}

void OptionBacktestEngine::payOpen(FuturePositionBook& book, bool isLong, double price, long long qty) {
  const double fee = contractFee(book, price, qty);
  // A long pays its premium; a short receives none here and pays its fee only.
  const double paid = (isLong ? static_cast<double>(qty) * price * contractCoefficient(book) : 0.0) + fee;
  account->cash -= paid;
  realizedTotal -= paid;
  totalFee += fee;
  book.openLots(price, qty);
}

void OptionBacktestEngine::receiveClose(FuturePositionBook& book, bool isLong, double price, long long qty) {
  // A long close gives its proceeds, a short close its opening amount less the cost.
  const double realized = book.closeLots(price, qty, isLong, true);
  const double fee = contractFee(book, price, qty);
  account->cash += realized - fee;
  realizedTotal += realized - fee;
  totalFee += fee;
}

ConstantPtr OptionBacktestEngine::submitUserOrder(Heap* callerHeap, const std::string& label,
                                                  const ConstantPtr& message, int algoOrderType, const std::string&) {
  checkAlgoOrderType(algoOrderType);
  const long long firstId = nextUserOrderId;
  SubmittedOrders submitted(*this);
  std::vector<UserOrderInfo>& orders = submitted.get();
  extractUserOrderInfo(message, label, algoOrderType, orders);
  // Refused orders keep their ids: the result names every id the call took.
  ConstantPtr ids = Util::createIndexVector(static_cast<INDEX>(firstId), static_cast<INDEX>(nextUserOrderId - firstId));
  if (matchingModeThree) checkOptionOrder(callerHeap, orders);
  else checkOptionOrderAlt(callerHeap, orders);
  return ids;
}

ConstantPtr OptionBacktestEngine::submitOrderAndTakeExercises(Heap* callerHeap, const std::string& label,
                                                              const ConstantPtr& message, int algoOrderType,
                                                              std::vector<ExerciseRecord>& exercises) {
  ConstantPtr ids = submitUserOrder(callerHeap, label, message, algoOrderType, "");
  exercises = std::move(pendingExercises);
  pendingExercises.clear();
  return ids;
}

FuturePositionBook* OptionBacktestEngine::admitOptionOrder(Heap* callerHeap, UserOrderInfo& order) {
  if (order.algoOrderType == 8) {
    auto [bid, ask] = createAlgoChildOrders(order);
    std::vector<UserOrderInfo> children{bid, ask};
    if (matchingModeThree) checkOptionOrder(callerHeap, children);
    else checkOptionOrderAlt(callerHeap, children);
    return nullptr;
  }
  if (order.direction == 5 && config.multiAssetSubEngine) {
    exerciseOrder(callerHeap, order);
    return nullptr;
  }
  if (order.direction < 1 || order.direction > 4) option_orders::invalidOptionDirection(order.direction);
  // Type 9 closes what the book of its given direction covers, else opens.
  if (order.algoOrderType == 9) checkAlgoOrderDirection(order, closableQuantity(bookOf(order.symbol, order.direction)));
  return &bookOf(order.symbol, order.direction);
}

void OptionBacktestEngine::checkOptionOrder(Heap* callerHeap, std::vector<UserOrderInfo>& orders) {
  for (UserOrderInfo& order : orders) {
    order.seqNum = nextSeqNum;
    FuturePositionBook* traded = admitOptionOrder(callerHeap, order);
    if (!traded) continue;
    FuturePositionBook& book = *traded;
    const double price = order.orderType == 5 ? order.price : getLastPrice(order.symbol, lastPrices);
    const long long qty = order.orderQty;
    std::string refusal;
    const bool isLong = order.direction == 1 || order.direction == 3;
    if (order.direction == 1 || order.direction == 2) {
      const double required =
          isLong ? buyOpenRequirement(book, price, qty)
                 : contractFee(book, price, qty) +
                       computeShortMargin(static_cast<OptionPositionBook&>(book), order.symbol, qty);
      updateMarketValue();
      if (required > availableCash()) {
        updateMarketValue();
        rejectOrder(callerHeap, order, cashRefusal(availableCash()));
        continue;
      }
      if (checkPriceLimit(order, order.direction, price, refusal)) {
        rejectOrder(callerHeap, order, refusal);
        continue;
      }
      callOnOrder(callerHeap, order);
      payOpen(book, isLong, price, qty);
    } else {
      const long long closable = closableQuantity(book);
      if (qty > closable) {
        rejectOrder(callerHeap, order, closeRefusal(qty, closable));
        continue;
      }
      if (checkPriceLimit(order, order.direction, price, refusal)) {
        rejectOrder(callerHeap, order, refusal);
        continue;
      }
      callOnOrder(callerHeap, order);
      receiveClose(book, isLong, price, qty);
    }
    bookPositionUpdate(callerHeap, order, price, 0);
  }
}

void OptionBacktestEngine::checkOptionOrderAlt(Heap* callerHeap, std::vector<UserOrderInfo>& orders) {
  for (UserOrderInfo& order : orders) {
    FuturePositionBook* traded = admitOptionOrder(callerHeap, order);
    if (!traded) continue;
    FuturePositionBook& book = *traded;
    const long long qty = order.orderQty;
    if (order.direction == 1 || order.direction == 2) {
      const double price = order.orderType == 5 ? order.price : getLastPrice(order.symbol, lastPrices);
      if (order.direction == 1) {
        order.frozenCash = static_cast<double>(qty) * price * contractCoefficient(book) + contractFee(book, price, qty);
      } else {
        order.frozenCash = contractFee(book, price, qty) +
                           computeShortMargin(static_cast<OptionPositionBook&>(book), order.symbol, qty);
      }
      updateMarketValue();
      if (order.frozenCash > availableCash()) {
        updateMarketValue();
        rejectOrder(callerHeap, order, cashRefusal(availableCash()));
        continue;
      }
      // A buy-open's amount leaves cash now; a sell-open's is held through frozenCash.
      if (order.direction == 1) account->cash -= order.frozenCash;
      insertOrdersToMatchEngine(callerHeap, order, -1, false);
    } else {
      const long long closable = closableQuantity(book);
      if (qty > closable) {
        rejectOrder(callerHeap, order, closeRefusal(qty, closable));
        continue;
      }
      order.frozenCloseQty = qty;
      book.frozenQty += qty;
      insertOrdersToMatchEngine(callerHeap, order, -1, false);
    }
  }
  processMatchResults(callerHeap);
}

ConstantPtr OptionBacktestEngine::getOpenOrders(Heap* callerHeap, const std::string& symbol,
                                                const std::vector<long long>& orderIds, const std::string& label,
                                                bool withQueuePosition) {
  if (!withQueuePosition) return FutureBacktestEngine::getOpenOrders(callerHeap, symbol, orderIds, label, false);
  return mapQueuedOpenOrderTable(queuedSimulatorOrders(callerHeap));
}

void OptionBacktestEngine::applyTrade(Heap* callerHeap, const MatchResultRow& result, int direction,
                                      UserOrderInfo& order) {
  const int status = result.status;
  if (status == -2) {
    // A refused cancel changes no money and no quantity: the order stays open as it was.
    return;
  }
  if (status != 0 && status != 1) {
    // The order ended without a further fill: a buy-open's amount comes back to cash,
    // the rest is released as in the futures account.
    if (direction == 1) account->cash += order.frozenCash;
    FutureBacktestEngine::applyTrade(callerHeap, result, direction, order);
    return;
  }
  if (direction < 1 || direction > 4)
    throwBacktestError("Unknown trade direction " + std::to_string(direction) + ".");
  FuturePositionBook& book = bookOf(order.symbol, direction);
  const long long q = result.qty;
  const double p = result.tradePrice;
  if (direction == 1) {
    order.frozenCash -= static_cast<double>(q) * p * contractCoefficient(book) + contractFee(book, p, q);
    // The premium and fee were paid when the order was admitted: only the rest returns.
    const double fee = contractFee(book, p, q);
    realizedTotal -= static_cast<double>(q) * p * contractCoefficient(book) + fee;
    totalFee += fee;
    if (order.status == 1) {
      account->cash += order.frozenCash;
      order.frozenCash = 0;
    }
    book.openLots(p, q);
  } else if (direction == 2) {
    if (order.status == 1) {
      order.frozenCash = 0;
    } else {
      order.frozenCash -=
          contractFee(book, p, q) + computeShortMargin(static_cast<OptionPositionBook&>(book), order.symbol, q);
    }
    payOpen(book, false, p, q);
  } else {
    order.frozenCloseQty -= q;
    book.frozenQty -= q;
    receiveClose(book, direction == 3, p, q);
  }
  appendRealTimeRows(order.symbol);
}

}  // namespace vlm::BacktestPlugin

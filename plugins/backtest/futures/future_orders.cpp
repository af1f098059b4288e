// Submitting futures orders: opening orders need margin plus fee within the available
// cash, closing orders a closable quantity. With matching mode 3 an accepted order fills
// at once, in full; otherwise opening orders freeze their margin and fee, closing orders
// their quantity, and the simulator matches them. Refused orders reach onOrder with their
// reason; a breached maintenance margin fails the whole submission.
#include <charconv>

#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/futures/future_contract_terms.h"

namespace vlm::BacktestPlugin {

namespace future_orders {

// Directions 1 and 2 open, 3 and 4 close; any other value is neither, so the order checks below
// end in invalidDirection, which throws.
bool isOpening(int direction) { return direction == 1 || direction == 2; }
bool isClosing(int direction) { return direction == 3 || direction == 4; }

[[noreturn]] void invalidDirection(int direction) {
  throwBacktestError("Invalid order direction " + std::to_string(direction));
}

}  // namespace future_orders

using namespace future_orders;

std::string FutureBacktestEngine::formatCash(double value) {
  // Six decimals, whatever the process locale.
  char buffer[400];
  // The widest finite double has 309 digits before the point, so sign, point and six decimals
  // bring it to 317 characters, within the 400; 1234.5 gives "1234.500000".
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (error != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::string FutureBacktestEngine::cashRefusal(double available) {
  return "Insufficient available cash. (Available cash: " + formatCash(available) + ")";
}

std::string FutureBacktestEngine::closeRefusal(long long qty, long long closable) {
  return "Insufficient position to close. (Order quantity: " + std::to_string(qty) +
         ", closable position: " + std::to_string(closable) + ")";
}

ConstantPtr FutureBacktestEngine::submitUserOrder(Heap* callerHeap, const std::string& label,
                                                  const ConstantPtr& message, int algoOrderType, const std::string&) {
  const bool algorithm = checkAlgoOrderType(algoOrderType);
  // Stands before the ids are taken, so a breach leaves the id counter as it was.
  checkMaintenanceMargin();
  // Read before extractUserOrderInfo takes ids from the counter, since the result is built from
  // the difference: with 10 here and 13 afterwards, the call returns 10, 11 and 12.
  const long long firstId = nextUserOrderId;
  SubmittedOrders submitted(*this);
  std::vector<UserOrderInfo>& orders = submitted.get();
  extractUserOrderInfo(message, label, algoOrderType, orders);
  // Refused orders keep their ids: the result names every id the call took.
  ConstantPtr ids = Util::createIndexVector(static_cast<INDEX>(firstId), static_cast<INDEX>(nextUserOrderId - firstId));
  if (matchingModeThree) checkOrder(callerHeap, orders, algorithm);
  else checkOrderAlt(callerHeap, orders, algorithm);
  return ids;
}

// The reason goes into the order's row first and the callback follows. Nothing is frozen or booked
// here, and the callers must skip the order's remaining steps themselves.
void FutureBacktestEngine::rejectOrder(Heap* callerHeap, UserOrderInfo& order, const std::string& reason) {
  long long seqNum = 0, tradeSeqNum = LLONG_MIN;
  fillOrderRow(order, true, seqNum, tradeSeqNum, 0, reason, OrderSideValues());
  callOnOrder(callerHeap, order);
}

// Turns a type 8 order into a bid and an ask child and sends both through the check of the current
// mode. The flag is false, so the children are not treated as algorithm orders. With the
// simulator, this nested call already works through match results before the rest of the mother's
// list is checked.
void FutureBacktestEngine::checkAlgoMotherOrder(Heap* callerHeap, UserOrderInfo& mother) {
  auto [bid, ask] = createAlgoChildOrders(mother);
  std::vector<UserOrderInfo> children{bid, ask};
  if (matchingModeThree) checkOrder(callerHeap, children, false);
  else checkOrderAlt(callerHeap, children, false);
}

void FutureBacktestEngine::checkOrder(Heap* callerHeap, std::vector<UserOrderInfo>& orders, bool algorithm) {
  for (UserOrderInfo& order : orders) {
    order.seqNum = nextSeqNum;
    if (order.algoOrderType == 8) {
      checkAlgoMotherOrder(callerHeap, order);
      continue;
    }
    const double price = order.orderType == 5 ? order.price : getLastPrice(order.symbol, lastPrices);
    FuturePositionBook& book = bookOf(order.symbol, order.direction);
    if (order.algoOrderType == 9) checkAlgoOrderDirection(order, closableQuantity(book));
    const long long qty = order.orderQty;
    std::string refusal;
    if (isOpening(order.direction)) {
      // A true result means refusal. Stop prices are tested before cash here but after it in
      // checkOrderAlt, so an order failing both gets a different reason in the two modes.
      if (checkStopPrices(algorithm, order, refusal)) {
        rejectOrder(callerHeap, order, "Invalid algorithm order: " + refusal + ".");
        continue;
      }
      // Refreshed for each opening order, because one accepted earlier in the same list has
      // already changed the positions behind the available cash.
      updatePortfolio();
      const double available = availableCash();
      // The test is strict: a margin of 900 plus a fee of 10 passes with 910 available and is
      // refused with 909.
      if (contractMargin(book, price, qty) + contractFee(book, price, qty) > available) {
        rejectOrder(callerHeap, order, cashRefusal(available));
        continue;
      }
      if (checkPriceLimit(order, order.direction, price, refusal)) {
        rejectOrder(callerHeap, order, refusal);
        continue;
      }
      callOnOrder(callerHeap, order);
      openPosition(book, price, qty);
    } else if (isClosing(order.direction)) {
      const long long closable = closableQuantity(book);
      if (qty > closable) {
        rejectOrder(callerHeap, order, closeRefusal(qty, closable));
        continue;
      }
      if (checkPriceLimit(order, order.direction, price, refusal)) {
        rejectOrder(callerHeap, order, refusal);
        continue;
      }
      // Only opening orders can be algorithm orders. This test comes last, so a quantity or price
      // limit refusal is the reason reported when both apply.
      if (algorithm) {
        rejectOrder(callerHeap, order, "Invalid algorithm order.");
        continue;
      }
      callOnOrder(callerHeap, order);
      closePosition(book, price, qty, order.direction == 3);
    } else {
      invalidDirection(order.direction);
    }
    bookPositionUpdate(callerHeap, order, price, 0);
    // Closing orders with the algorithm flag were refused above, so the condition holds just for
    // accepted opening orders.
    addPendingAlgoOrder(algorithm && isOpening(order.direction), order);
  }
}

void FutureBacktestEngine::checkOrderAlt(Heap* callerHeap, std::vector<UserOrderInfo>& orders, bool algorithm) {
  for (UserOrderInfo& order : orders) {
    if (order.algoOrderType == 8) {
      checkAlgoMotherOrder(callerHeap, order);
      continue;
    }
    if (order.algoOrderType == 9) checkAlgoOrderDirection(order, closableQuantity(bookOf(order.symbol, order.direction)));
    const long long qty = order.orderQty;
    std::string refusal;
    if (isOpening(order.direction)) {
      const double price = order.orderType == 5 ? order.price : getLastPrice(order.symbol, lastPrices);
      FuturePositionBook& book = bookOf(order.symbol, order.direction);
      // The amount compared with the cash is the one the order carries into the simulator, so what
      // is checked is what is frozen.
      order.frozenCash = openingRequirement(book, price, qty);
      updatePortfolio();
      const double available = availableCash();
      if (order.frozenCash > available) {
        rejectOrder(callerHeap, order, cashRefusal(available));
        continue;
      }
      if (checkStopPrices(algorithm, order, refusal)) {
        rejectOrder(callerHeap, order, "Invalid algorithm order: " + refusal + ".");
        continue;
      }
      insertOrdersToMatchEngine(callerHeap, order, 0, algorithm);
    } else if (isClosing(order.direction)) {
      FuturePositionBook& book = bookOf(order.symbol, order.direction);
      if (algorithm) {
        rejectOrder(callerHeap, order,
                    "Algorithm orders are not supported for direction " + std::to_string(order.direction) + ".");
        continue;
      }
      const long long closable = closableQuantity(book);
      if (qty > closable) {
        rejectOrder(callerHeap, order, closeRefusal(qty, closable));
        continue;
      }
      // The order keeps its own share while the book keeps the sum: with 4 already frozen, a close
      // of 6 raises the book to 10 and leaves 6 on the order. Both are set before the simulator
      // gets the order.
      order.frozenCloseQty = qty;
      book.frozenQty += qty;
      insertOrdersToMatchEngine(callerHeap, order, -1, false);
    } else {
      invalidDirection(order.direction);
    }
  }
  processMatchResults(callerHeap);
}

// Sends the closing order of a pending entry against the side its mother opened: the long book for
// direction 1, otherwise the short one. A mother that has traded nothing has nothing to close.
void FutureBacktestEngine::submitAlgoSubOrder(Heap* callerHeap, const PendingAlgoOrder& entry,
                                              const UserOrderInfo& mother, long long time) {
  if (mother.tradeQty <= 0) return;
  UserOrderInfo child = initAlgoSubOrder(entry, mother, time);
  FuturePositionBook& book = mother.direction == 1 ? getOrCreateLongPosition(entry.symbol)
                                                   : getOrCreateShortPosition(entry.symbol);
  const long long closable = closableQuantity(book);
  if (child.orderQty > closable) {
    rejectOrder(callerHeap, child, closeRefusal(child.orderQty, closable));
    return;
  }
  if (matchingModeThree) {
    // The flag is false because checkOrder refuses a closing order that has it set.
    std::vector<UserOrderInfo> one{child};
    checkOrder(callerHeap, one, false);
    return;
  }
  book.frozenQty += child.orderQty;
  child.frozenCloseQty = child.orderQty;
  insertOrdersToMatchEngine(callerHeap, child, -1, false);
  processMatchResults(callerHeap);
}

double FutureBacktestEngine::getCoefficient(const std::string& symbol, int direction) {
  return contractCoefficient(bookOf(symbol, direction));
}

}  // namespace vlm::BacktestPlugin

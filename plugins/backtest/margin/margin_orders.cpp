// Order admission of the credit account. Every order first passes the margin call check,
// then the checks of its direction, in submission order against the reservations of the
// orders before it:
//   1 collateral buy (own cash)        2 collateral sell (margin-bought shares first)
//   3 margin buy (borrowed money)      4 short sale of borrowed shares (limit orders only)
//   5 repayment of margin debt         6 sell to repay
//   7 return of borrowed shares from holdings, at the last price
//   8 buy to return borrowed shares
// A refused order is reported to onOrder with its reason. An accepted one reserves cash,
// amounts or shares and goes to the simulator (sales and short sales as sells, buys and
// buys to return as buys), or is booked at once: repayments and direct returns always,
// every order with quotation-only matching.
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/reason_text.h"
#include "plugins/backtest/margin/margin_rules.h"
#include "plugins/backtest/margin/margin_trading_engine.h"

namespace vlm::BacktestPlugin {

namespace margin_orders {

std::string qtyText(long long qty) { return std::to_string(qty); }

std::string concentrationRefusal(const char* side, double before, double after) {
  return std::string(side) + " position concentration exceeds the limit. (before: " + fixedSix(before) +
         ", after: " + fixedSix(after) + ")";
}

std::string collateralAndMarginRefusal(long long q, long long collateral, long long marginBuy) {
  return "Insufficient collateral and margin buy positions to close. (Order quantity: " + qtyText(q) +
         ", closable collateral position: " + qtyText(collateral) + ", closable margin buy position: " +
         qtyText(marginBuy) + ")";
}

// The book of `symbol` in `books`, made by `make` when missing: a book whose making
// fails (the symbol has no margin-trading information) leaves the map unchanged.
template <class Books, class Make>
auto& bookFor(Books& books, const std::string& symbol, Make make) {
  // The lookup comes before operator[], which would leave an empty pointer under a missing symbol
  // for a later caller to dereference. The reference handed back is to the book itself, not to the
  // map's slot, so it stays valid when books of other symbols are added.
  auto found = books.find(symbol);
  if (found != books.end()) return *found->second;
  auto book = make();
  auto& slot = books[symbol];
  slot = std::move(book);
  return *slot;
}

std::string lendingRefusal(long long q, long long lending) {
  return "Insufficient security lending positions to close. (Order quantity: " + qtyText(q) +
         ", closable security lending position: " + qtyText(lending) + ")";
}

}  // namespace margin_orders

using namespace margin_orders;
using margin_rules::atLeast;

// Takes the orders out of the message into storage held for this call, then checks them one by
// one. An exception leaves the loop, so the later orders of the message are then not checked and
// no ids are returned.
ConstantPtr MarginTradingEngine::submitUserOrder(Heap* callerHeap, const std::string& label,
                                                 const ConstantPtr& message, int algoOrderType, const std::string&) {
  if (algoOrderType != 0) throwBacktestError("Algorithm order type only support 0 in margin backtest.");
  // The id counter is read here and again after extraction; the difference is how many ids the
  // call took. With the counter at 11 before and 14 after, the result is 11, 12 and 13. The vector
  // is built before the first check, so nothing that runs during the checks, such as onOrder, can
  // widen the range.
  const long long firstId = nextUserOrderId;
  SubmittedOrders submitted(*this);
  std::vector<UserOrderInfo>& orders = submitted.get();
  extractUserOrderInfo(message, label, algoOrderType, orders);
  // Refused orders keep their ids: the result names every id the call took.
  ConstantPtr ids = Util::createIndexVector(static_cast<INDEX>(firstId), static_cast<INDEX>(nextUserOrderId - firstId));
  for (UserOrderInfo& order : orders) checkOrder(callerHeap, order);
  // The results the insertions produced are booked once all orders are in.
  if (!matchingModeThree) processMatchResults(callerHeap);
  return ids;
}

// The margin call check is repeated for each order because the orders before it may have changed
// cash, debt or positions. Only the directions that open something (1, 3 and 4) use the ratio, for
// their concentration limits, but the check also runs ahead of closings and repayments.
void MarginTradingEngine::checkOrder(Heap* callerHeap, UserOrderInfo& order) {
  const double ratio = checkMarginCall(callerHeap);
  switch (order.direction) {
    case 1: checkCollateralBuy(callerHeap, order, ratio); break;
    case 2: checkCollateralMarginBuyClose(callerHeap, order); break;
    case 3: checkMarginBuy(callerHeap, order, ratio); break;
    case 4: checkShortSell(callerHeap, order, ratio); break;
    case 5: checkRepay(callerHeap, order); break;
    case 6: checkMarginBuyClose(callerHeap, order); break;
    case 7: checkClosePositions(callerHeap, order); break;
    case 8: checkLendingClose(callerHeap, order); break;
    // An unknown direction is an error of the whole call, not a refused order: it throws and never
    // reaches onOrder.
    default:
      throwBacktestError("Invalid order direction " + std::to_string(order.direction) +
                         ", the range should be from 1 to 8.");
  }
}

// Type 5 is a limit order and brings its own price; other types are valued at the symbol's last
// price. The checks of directions 1, 3 and 4 and the immediate fill all ask here, so a reservation
// and its fill follow the same pricing rule.
double MarginTradingEngine::orderPrice(const UserOrderInfo& order) const {
  return order.orderType == 5 ? order.price : lastPriceOf(order.symbol);
}

// Releases nothing, so it must be called before cash, amounts or shares are reserved, and the
// caller must return right after it. The sequence numbers are locals: filling the order row for a
// refusal moves no counter of the engine through them.
void MarginTradingEngine::rejectOrder(Heap* callerHeap, UserOrderInfo& order, const std::string& reason) {
  long long seqNum = 0, tradeSeqNum = LLONG_MIN;
  fillOrderRow(order, true, seqNum, tradeSeqNum, 0, reason, OrderSideValues());
  callOnOrder(callerHeap, order);
}

// Must be the last step of a check, with the reservation already in the books: in quotation-only
// mode the fill is applied before this returns.
void MarginTradingEngine::dispatchAccepted(Heap* callerHeap, UserOrderInfo& order) {
  if (!matchingModeThree) {
    insertOrdersToMatchEngine(callerHeap, order, order.direction, false);
    return;
  }
  // Quotation-only matching: the whole order fills at once at its price.
  const double price = orderPrice(order);
  // The price was taken before onOrder runs, so a callback can't change what the fill is booked
  // at. The strategy hears of the order first; only then is the full quantity applied and the
  // position update booked.
  order.orderTime = lastQuotationTime;
  callOnOrder(callerHeap, order);
  applyFill(order, order.orderQty, price, true);
  bookPositionUpdate(callerHeap, order, price, price);
}

void MarginTradingEngine::checkCollateralBuy(Heap* callerHeap, UserOrderInfo& order, double ratio) {
  const double price = orderPrice(order);
  const double q = static_cast<double>(order.orderQty);
  // The cash to reserve includes the buy fee. For example 1000 shares at 10 with a fee rate of
  // 0.001 need 10000 * 1.001 = 10010.
  order.frozenCash = q * price * (1 + feeRate(1));
  if (!isEligible(marginableDates, order.symbol)) {
    rejectOrder(callerHeap, order, "The security is not marginable on the current date.");
    return;
  }
  const double cash = account->cash;
  if (!atLeast(cash, order.frozenCash)) {
    rejectOrder(callerHeap, order, "Insufficient available cash. (Available cash: " + fixedSix(cash) + ")");
    return;
  }
  if (!passesLongConcentration(callerHeap, order, ratio, price)) return;
  // The book is made before cash is touched: if the symbol has no reference data, making it throws
  // and the cash is still whole.
  getOrCreateSecuPosition(order.symbol);
  // Cash is lowered at once instead of being tracked apart, so the next order's check sees only
  // what is left: 15000 less a reservation of 10010 leaves 4990.
  account->cash -= order.frozenCash;
  dispatchAccepted(callerHeap, order);
}

// Spends no own cash up front: the order is tested against the guarantee balance and the credit
// line, then its amount is frozen in the margin-buy book. The freeze comes after every check,
// since a refusal undoes nothing.
void MarginTradingEngine::checkMarginBuy(Heap* callerHeap, UserOrderInfo& order, double ratio) {
  const double price = orderPrice(order);
  if (!isEligible(marginTradingDates, order.symbol)) {
    rejectOrder(callerHeap, order, "This security is not eligible for margin trading on the current date.");
    return;
  }
  if (!checkBorrowing(callerHeap, order, price)) return;
  if (!passesLongConcentration(callerHeap, order, ratio, price)) return;
  getOrCreateTradingPosition(order.symbol).freezeOrderAmount(order, price);
  dispatchAccepted(callerHeap, order);
}

void MarginTradingEngine::checkShortSell(Heap* callerHeap, UserOrderInfo& order, double ratio) {
  const double price = orderPrice(order);
  if (!isEligible(secuLendingDates, order.symbol)) {
    rejectOrder(callerHeap, order, "This security is not eligible for security lending on the current date.");
    return;
  }
  const double last = lastPriceOf(order.symbol);
  // Borrowed shares may not be offered below the market: with a last price of 10 a limit of 9 is
  // refused. An order that isn't a limit order is priced at the last price itself, so it passes
  // here and is refused by the type test below.
  if (!atLeast(price, last)) {
    rejectOrder(callerHeap, order,
                "Security lending price must be greater than or equal to the latest price. (order price: " +
                    fixedSix(price) + ", lastest price: " + fixedSix(last) + ")");
    return;
  }
  if (order.orderType != 5) {
    rejectOrder(callerHeap, order,
                "Security lending order must be a limit order(type 5). (order type: " +
                    std::to_string(order.orderType) + ")");
    return;
  }
  if (!checkBorrowing(callerHeap, order, price)) return;
  double after = 0;
  if (!checkShortConcentration(ratio, order.orderQty, price, order.symbol, after)) {
    // The figure before the order is computed by adding a quantity and price of zero; the one
    // after it comes from the check above.
    rejectOrder(callerHeap, order,
                concentrationRefusal("Short", computeShortConcentration(order.symbol, 0, 0.0), after));
    return;
  }
  getOrCreateLendingPosition(order.symbol).freezeOrderAmount(order, price);
  dispatchAccepted(callerHeap, order);
}

// The long concentration limit of a buy (when the account sets one); a refusal reports
// the symbol's concentration before and after the order.
bool MarginTradingEngine::passesLongConcentration(Heap* callerHeap, UserOrderInfo& order, double ratio,
                                                  double price) {
  double after = 0;
  // Without a configured limit the check isn't run at all, so neither the ratio nor the
  // concentration matters.
  if (!config.hasLongConcentration || checkLongConcentration(ratio, order.orderQty, price, order.symbol, after))
    return true;
  rejectOrder(callerHeap, order, concentrationRefusal("Long", computeConcentration(0, 0.0, order.symbol), after));
  return false;
}

// Shared by margin buys and short sales; it reserves nothing, so the caller freezes the amount
// once its remaining checks have passed. A symbol or date without reference data makes
// getMarginRatios throw, which ends the submission instead of refusing the order.
bool MarginTradingEngine::checkBorrowing(Heap* callerHeap, UserOrderInfo& order, double price) {
  // The guarantee the order needs at the symbol's margin ratio of the day (strictly
  // within the balance), and the credit line for the amount borrowed (strictly).
  const bool marginBuy = order.direction == 3;
  // For 1000 shares at 10, a fee rate of 0.001 and a margin ratio of 0.5, the value is 10000 and
  // the guarantee required is 10000 * 1.001 * 0.5 = 5005. Direction 3 reads the margin-buy ratio,
  // direction 4 the lending ratio.
  const double value = static_cast<double>(order.orderQty) * price;
  const double required =
      value * (1 + feeRate(order.direction)) * getMarginRatios(order.symbol, currentTradeDate, marginBuy);
  const double balance = computeMarginGuaranteeBalance();
  if (required > balance) {
    rejectOrder(callerHeap, order,
                "Insufficient margin guarantee balance. (margin guarantee balance: " + fixedSix(balance) + ")");
    return false;
  }
  // The full value counts against the credit line, not just the margin part, and without this
  // order's fee. With 95000 already owed, an order of 10000 makes 105000 and is refused under a
  // line of 100000; a sum equal to the line passes.
  const double debt = value + totalDebt();
  if (debt > config.lineOfCredit) {
    rejectOrder(callerHeap, order,
                "Exceeds the line of credit limit. (total debt including interest and fees: " + fixedSix(debt) + ")");
    return false;
  }
  return true;
}

void MarginTradingEngine::checkCollateralMarginBuyClose(Heap* callerHeap, UserOrderInfo& order) {
  MarginSecuPositionBook& collateral = getOrCreateSecuPosition(order.symbol);
  MarginTradingPositionBook& marginBuy = getOrCreateTradingPosition(order.symbol);
  const long long q = order.orderQty;
  // Shares frozen by earlier sell orders are still in qty, so they are taken off to avoid selling
  // them twice.
  const long long c = collateral.qty - collateral.frozenQty;
  const long long m = marginBuy.closableQuantity();
  if (q > c + m) {
    rejectOrder(callerHeap, order, collateralAndMarginRefusal(q, c, m));
    return;
  }
  // Margin-bought shares go first.
  if (m > 0) {
    // The split is kept on the order so that each book's share of it is known later. With 700
    // closable margin-bought shares and 500 own shares, an order for 1000 takes 700 and 300; an
    // order for 600 takes 600 margin-bought shares and leaves the collateral book alone.
    order.marginCloseQty = std::min(q, m);
    marginBuy.frozenQty += order.marginCloseQty;
  }
  if (q - m > 0) {
    order.collateralCloseQty = q - m;
    collateral.frozenQty += order.collateralCloseQty;
  }
  dispatchAccepted(callerHeap, order);
}

// Draws on margin-bought shares alone: own collateral shares are not a fallback here, unlike in
// direction 2, so the whole order must fit the closable quantity.
void MarginTradingEngine::checkMarginBuyClose(Heap* callerHeap, UserOrderInfo& order) {
  MarginTradingPositionBook& marginBuy = getOrCreateTradingPosition(order.symbol);
  const long long q = order.orderQty;
  const long long m = marginBuy.closableQuantity();
  if (q > m) {
    rejectOrder(callerHeap, order,
                "Insufficient margin buy positions to close. (Order quantity: " + qtyText(q) +
                    ", closable margin buy position: " + qtyText(m) + ")");
    return;
  }
  order.marginCloseQty = q;
  marginBuy.frozenQty += q;
  dispatchAccepted(callerHeap, order);
}

void MarginTradingEngine::checkLendingClose(Heap* callerHeap, UserOrderInfo& order) {
  SecuLendingPositionBook& lending = getOrCreateLendingPosition(order.symbol);
  const long long q = order.orderQty;
  // Shares borrowed today can't be returned before the next trading day.
  const long long l = lending.closableQuantity();
  if (q > l) {
    rejectOrder(callerHeap, order, lendingRefusal(q, l));
    return;
  }
  // What is reserved is borrowed quantity, so a second buy to return can't count on the same
  // shares; account cash is not changed here.
  order.lendingCloseQty = q;
  lending.frozenQty += q;
  dispatchAccepted(callerHeap, order);
}

void MarginTradingEngine::checkRepay(Heap* callerHeap, UserOrderInfo& order) {
  // A repayment carries its amount in the price field; symbol and quantity play no part in this
  // check.
  const double amount = order.price;
  const double cash = account->cash;
  if (!atLeast(cash, amount)) {
    rejectOrder(callerHeap, order,
                "Insufficient available cash to reapy. (Available cash: " + fixedSix(cash) +
                    ", repay amount: " + fixedSix(amount) + ")");
    return;
  }
  bookRepayment(callerHeap, order);
}

// Needs both sides for the full quantity: shares to hand over and borrowed shares to return.
// Nothing is frozen because bookDirectReturn books the return within this call.
void MarginTradingEngine::checkClosePositions(Heap* callerHeap, UserOrderInfo& order) {
  MarginSecuPositionBook& collateral = getOrCreateSecuPosition(order.symbol);
  SecuLendingPositionBook& lending = getOrCreateLendingPosition(order.symbol);
  const long long q = order.orderQty;
  const long long c = collateral.qty - collateral.frozenQty;
  const long long l = lending.closableQuantity();
  // This setting decides which shares may be handed over. With 300 own and 400 margin-bought
  // shares closable, returning 500 is refused when it is set, since only the 300 count, and passes
  // this test when it isn't, since 700 do.
  if (config.repayWithoutMarginBuy) {
    if (q > c) {
      rejectOrder(callerHeap, order,
                  "Insufficient collateral positions to close. (Order quantity: " + qtyText(q) +
                      ", closable collateral position: " + qtyText(c) + ")");
      return;
    }
  } else {
    const long long m = getOrCreateTradingPosition(order.symbol).closableQuantity();
    if (q > c + m) {
      rejectOrder(callerHeap, order, collateralAndMarginRefusal(q, c, m));
      return;
    }
  }
  if (q > l) {
    rejectOrder(callerHeap, order, lendingRefusal(q, l));
    return;
  }
  bookDirectReturn(callerHeap, order);
}

// ---- books by symbol -------------------------------------------------------------------------------

MarginSecuPositionBook& MarginTradingEngine::getOrCreateSecuPosition(const std::string& symbol) {
  return bookFor(secuPositions, symbol, [&] {
    return std::make_unique<MarginSecuPositionBook>(symbol, securityReference, currentTradeDate);
  });
}

MarginTradingPositionBook& MarginTradingEngine::getOrCreateTradingPosition(const std::string& symbol) {
  return bookFor(tradingPositions, symbol, [&] {
    return std::make_unique<MarginTradingPositionBook>(symbol, securityReference, currentTradeDate,
                                                       config.marginTradingInterestRate);
  });
}

SecuLendingPositionBook& MarginTradingEngine::getOrCreateLendingPosition(const std::string& symbol) {
  return bookFor(secuLendingPositions, symbol, [&] {
    return std::make_unique<SecuLendingPositionBook>(symbol, securityReference, currentTradeDate,
                                                     config.secuLendingInterestRate);
  });
}

// Unlike getOrCreateSecuPosition, this neither adds a book nor throws for an unknown symbol; the
// caller must handle a null result. The engine keeps ownership of the book.
MarginSecuPositionBook* MarginTradingEngine::findSecuPosition(std::string_view symbol) const {
  auto found = secuPositions.find(symbol);
  return found == secuPositions.end() ? nullptr : found->second.get();
}

MarginTradingPositionBook* MarginTradingEngine::findTradingPosition(std::string_view symbol) const {
  auto found = tradingPositions.find(symbol);
  return found == tradingPositions.end() ? nullptr : found->second.get();
}

SecuLendingPositionBook* MarginTradingEngine::findLendingPosition(std::string_view symbol) const {
  auto found = secuLendingPositions.find(symbol);
  return found == secuLendingPositions.end() ? nullptr : found->second.get();
}

}  // namespace vlm::BacktestPlugin

// Submitting bond orders: a bid order reserves the cash it needs (its value and
// commission), an ask order the bonds it sells, a two-sided order both; refused orders
// reach onOrder with their reason. With quotation-only matching every bid or ask order
// fills at once, completely, at its own price (order type 1) or the last price.
#include <charconv>
#include <cfloat>
#include <climits>

#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/dictionary.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::BacktestPlugin {

namespace bond_orders {

// The amount goes through cashText, so the refusal shows the cash with six decimals whatever its
// size.
std::string cashRefusal(double cash) {
  return "Insufficient available cash. (Available cash: " + BondBacktestEngine::cashText(cash) + ")";
}

std::string positionRefusal(long long qty, long long closable) {
  return "Insufficient position to close. (Order quantity: " + std::to_string(qty) +
         ", closable position: " + std::to_string(closable) + ")";
}

// The reason a one-sided order refuses a non-empty other side; empty when it has none.
std::string otherSideRefusal(const UserOrderInfo& o) {
  // Either a price or a quantity on the unused side is enough for a refusal. Direction 3 matches
  // neither test and gets the empty reason, since both of its sides are meant to be filled.
  if (o.direction == 1 && !(o.askPrice == 0 && o.askQty == 0))
    return "AskPrice and askQty must be zero when order direction is 1.";
  if (o.direction == 2 && !(o.bidPrice == 0 && o.bidQty == 0))
    return "BidPrice and bidQty must be zero when order direction is 2.";
  return std::string();
}

}  // namespace bond_orders

using namespace bond_orders;

// The number is written in plain fixed notation, so 1234.5 reads 1234.500000. The largest double
// has 309 digits before the point, which fits the buffer with sign and decimals. to_chars writes
// no terminating zero, so the string is built from the range up to `end`.
std::string BondBacktestEngine::cashText(double value) {
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (error != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

// Ids are taken from nextUserOrderId while the message is read, so the difference to firstId is
// the number of orders. With matchingModeThree the orders are settled in checkOrder; otherwise
// each goes through admitOrder and the match results are processed once, after the last of them.
ConstantPtr BondBacktestEngine::submitUserOrder(Heap* callerHeap, const std::string& label, const ConstantPtr& message,
                                                int algoOrderType, const std::string&) {
  if (algoOrderType != 0) throwBacktestError("Algorithm order type only support 0 in bond backtest.");
  const long long firstId = nextUserOrderId;
  SubmittedOrders submitted(*this);
  std::vector<UserOrderInfo>& orders = submitted.get();
  extractUserOrderInfo(message, label, 0, orders);
  // Every direction is checked before any order of the submission is recorded.
  for (const UserOrderInfo& o : orders) {
    // Two-sided orders (direction 3) exist only outside matchingModeThree, because checkOrder
    // handles a single side per order.
    const bool valid = matchingModeThree ? o.direction == 1 || o.direction == 2 : o.direction >= 1 && o.direction <= 3;
    if (valid) continue;
    // The ids are given back before the throw, so a submission that fails here leaves no gap in
    // the numbering.
    nextUserOrderId = firstId;
    if (matchingModeThree) throwBacktestError("Invalid order direction " + std::to_string(o.direction));
    throwBacktestError("Invalid UserOrder direction " + std::to_string(o.direction));
  }
  // Refused orders keep their ids: the result names every id the call took.
  ConstantPtr ids = Util::createIndexVector(static_cast<INDEX>(firstId), static_cast<INDEX>(nextUserOrderId - firstId));
  if (matchingModeThree) {
    checkOrder(callerHeap, orders);
    return ids;
  }
  for (UserOrderInfo& order : orders) admitOrder(callerHeap, order);
  processMatchResults(callerHeap);
  return ids;
}

// Both sides are tested before any cash is taken, so a two-sided order refused for its ask leaves
// the cash as it was. Reservations are in place before the order goes to the matching engine.
void BondBacktestEngine::admitOrder(Heap* callerHeap, UserOrderInfo& o) {
  std::string refusal = otherSideRefusal(o);
  if (!refusal.empty()) {
    reportRejectedBondOrder(callerHeap, o, refusal);
    return;
  }
  const bool bids = o.direction == 1 || o.direction == 3;
  const bool asks = o.direction == 2 || o.direction == 3;
  double required = 0;
  if (bids) {
    const double unit = o.orderType == 1 ? o.bidPrice : getLastPrice(o.symbol, lastPrices);
    // At price 100, quantity 10 and commission 0.001 the order needs 1.001 * 1000 = 1001. An order
    // that needs exactly the available cash passes the test below.
    required = (1 + config.commission) * (unit * static_cast<double>(o.bidQty));
    if (required > account->cash) {
      reportRejectedBondOrder(callerHeap, o, cashRefusal(account->cash));
      return;
    }
  }
  if (asks) {
    BondPositionBook& book = getOrCreatePosition(o.symbol);
    // Bonds promised to earlier asks cannot be sold twice: with 100 held and 30 frozen, 70 can be
    // sold, so an ask for 80 is refused and one for 70 raises the frozen quantity to 100.
    const long long closable = book.qty - book.frozenQty;
    if (o.askQty > closable) {
      reportRejectedBondOrder(callerHeap, o, positionRefusal(o.askQty, closable));
      return;
    }
    o.frozenCloseQty = o.askQty;
    book.frozenQty += o.askQty;
  }
  // The amount is kept on the order because the day end pays back whatever frozenCash still holds.
  // It is zero for a pure ask.
  o.frozenCash = required;
  account->cash -= required;
  insertOrdersToMatchEngine(callerHeap, o, -1, false);
}

// Orders are settled one after another, so each is tested against the cash and position the
// earlier ones left: a sale can pay for a later purchase in the same call. A refused order is
// skipped and the rest go on. Nothing is frozen, as cash and lots change at once.
void BondBacktestEngine::checkOrder(Heap* callerHeap, std::vector<UserOrderInfo>& orders) {
  for (UserOrderInfo& o : orders) {
    o.seqNum = nextSeqNum;
    std::string refusal = otherSideRefusal(o);
    if (!refusal.empty()) {
      reportRejectedBondOrder(callerHeap, o, refusal);
      continue;
    }
    const bool bid = o.direction == 1;
    const double price = o.orderType == 1 ? (bid ? o.bidPrice : o.askPrice) : getLastPrice(o.symbol, lastPrices);
    // A limit order without a positive price is refused as the simulator refuses it.
    if (o.orderType == 1 && !(price > 0)) {
      // The negated test also catches a price that is not a number, which would slip through
      // `price <= 0`.
      reportRejectedBondOrder(callerHeap, o, MatchingEnginePlugin::NO_LIMIT_PRICE_REFUSAL);
      continue;
    }
    if (bid) {
      const double cost = (static_cast<double>(o.bidQty) * price) * (1 + config.commission);
      if (cost > account->cash) {
        reportRejectedBondOrder(callerHeap, o, cashRefusal(account->cash));
        continue;
      }
      // onOrder is called before the cash and the lots change; the position update and the
      // real-time rows follow after them.
      callOnOrder(callerHeap, o);
      BondPositionBook& book = getOrCreatePosition(o.symbol);
      account->cash -= cost;
      book.openLots(o.bidQty, price);
    } else {
      BondPositionBook& book = getOrCreatePosition(o.symbol);
      const long long closable = book.qty - book.frozenQty;
      if (o.askQty > closable) {
        reportRejectedBondOrder(callerHeap, o, positionRefusal(o.askQty, closable));
        continue;
      }
      callOnOrder(callerHeap, o);
      // Commission and tax come off the proceeds: 10 bonds at 100 with commission 0.001 and tax
      // 0.0005 bring 0.9985 * 1000 = 998.5. A purchase pays commission but no tax.
      account->cash += (1 - config.commission - config.tax) * (static_cast<double>(o.askQty) * price);
      book.closeLots(o.askQty, price);
    }
    bookPositionUpdate(callerHeap, o, price, 0);
    appendRealTimeRows(callerHeap, o.symbol);
  }
}

// Callers refuse before they reserve anything, so no cash or position has to be restored here.
void BondBacktestEngine::reportRejectedBondOrder(Heap* callerHeap, UserOrderInfo& o, const std::string& reason) {
  long long seqNum = 0, tradeSeqNum = LLONG_MIN;
  // A two-sided order gets one row for each side, bid as 1 and ask as 2, both with the same
  // reason, yet onOrder is called once for the pair.
  if (o.direction == 3) {
    fillOrderRow(o, true, seqNum, tradeSeqNum, 0, reason, OrderSideValues{o.bidPrice, o.bidQty, 1});
    fillOrderRow(o, true, seqNum, tradeSeqNum, 0, reason, OrderSideValues{o.askPrice, o.askQty, 2});
  } else {
    fillOrderRow(o, true, seqNum, tradeSeqNum, 0, reason, OrderSideValues());
  }
  callOnOrder(callerHeap, o);
}

// Tax falls on the sold value alone. With commission 0.001 and tax 0.0005, 1000 bought and 2000
// sold cost 1 + 3 = 4.
double BondBacktestEngine::computeTotalFee(const UserOrderInfo& o) {
  return config.commission * o.bidTradeValue + (config.commission + config.tax) * o.askTradeValue;
}

// Remaining quantities are derived from total and traded: 10 ordered with 4 traded leaves 6.
DictionaryPtr BondBacktestEngine::openOrderToDictionary(long long orderId, const UserOrderInfo& o) const {
  DictionaryPtr d = createStringAnyDictionary();
  auto set = [&](const char* key, const ConstantPtr& value) { d->set(Util::createString(key), value); };
  set("orderId", Util::createLong(orderId));
  set("time", Util::createTemporal(DT_TIMESTAMP, o.orderTime));
  set("symbol", Util::createString(o.symbol));
  set("bidPrice", Util::createDouble(nullIfNotFinite(o.bidPrice)));
  set("bidTotalQty", Util::createLong(o.bidQty));
  set("bidRemainQty", Util::createLong(o.bidQty - o.bidTradeQty));
  set("askPrice", Util::createDouble(nullIfNotFinite(o.askPrice)));
  set("askTotalQty", Util::createLong(o.askQty));
  set("askRemainQty", Util::createLong(o.askQty - o.askTradeQty));
  set("direction", Util::createInt(o.direction));
  set("label", Util::createString(o.label));
  return d;
}

}  // namespace vlm::BacktestPlugin

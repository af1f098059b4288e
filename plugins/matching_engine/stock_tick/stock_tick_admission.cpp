// The stock tick handler: construction and the admission of user orders and cancel
// requests (checks, latency, mutual-trigger rules, execution on entry, resting).
#include <algorithm>
#include <limits>

#include "engine_support/exceptions.h"
#include "plugins/matching_engine/core/refusal_messages.h"
#include "plugins/matching_engine/stock_tick/stock_tick_handler.h"

namespace vlm::MatchingEnginePlugin {

namespace tick_admission_detail {

constexpr long long kAnyPrice = std::numeric_limits<long long>::max();  // a market buy's working price

}  // namespace tick_admission_detail

using namespace tick_admission_detail;

StockTickHandler::StockTickHandler(const std::string& symbolName, const HandlerContext& context, TickOrderBook& book)
    : StockHandler(symbolName, context), book_(book), snapshotRows(context.config->depth) {}

StockTickHandler::~StockTickHandler() = default;

// In mutualTrigger mode orders given from 14:57 on still wait for the 15:00 pass, so the close
// lies later there.
int StockTickHandler::closeTime() const { return options->mutualTrigger ? TOD_1500 : TOD_1457; }

bool StockTickHandler::isOpeningCallAuction(long long t) {
  int tod = timeOfDay(t);
  return tod >= TOD_0915 && tod < TOD_0920;
}

// Reports the acceptance at most once per order, so the paths below may call it again freely. With
// ackFlag off nothing is reported and the order stays unmarked.
void StockTickHandler::confirm(StockUserOrderRecord& order, long long time, bool withQueue) {
  if (!config->ackFlag || order.confirmed) return;
  reportOrderStatus(symbol, order, time, 0.0, 0, STATUS_ACCEPTED, 0, kNoMessage, withQueue);
  order.confirmed = true;
}

void StockTickHandler::refuse(StockUserOrderRecord& order, const char* text, long long time) {
  resetRefused(order);
  int status = order.orderType == CANCEL_ORDER ? STATUS_CANCEL_REJECTED : STATUS_REJECTED;
  reportOrderStatus(symbol, order, time, 0.0, 0, status, 0, text, true);
}

// The report needs the open quantity, so it is zeroed only afterwards. The zero also keeps
// admitOrder from resting the order and turns a second call into a no-op.
void StockTickHandler::cancelRest(StockUserOrderRecord& order, long long time, bool withQueue) {
  if (order.openQty <= 0) return;
  reportOrderStatus(symbol, order, time, 0.0, order.openQty, STATUS_CANCELLED, 0, kNoMessage, withQueue);
  order.openQty = 0;
}

void StockTickHandler::readFirstLevels() {
  // The first level of each side: what the admission checks read. A side's further levels
  // are read when an order can trade with them (completeOppositeSide).
  book_.getFirstLevels(bookDepth);
  // Index 0 is the asks and 1 the bids, matching the bool used in completeOppositeSide. With a
  // depth of one level the first levels are already the whole side.
  sideComplete_[0] = sideComplete_[1] = config->depth <= 1;
  depthDirty = false;
}

void StockTickHandler::completeOppositeSide(const StockUserOrderRecord& order) {
  bool bids = !order.isBuy;
  if (sideComplete_[bids]) return;
  // An order that does not reach the first level takes nothing: every sweep stops there
  // (a market order works at any price, so it reaches any level).
  long long first = bids ? bookDepth.bids.firstPrice() : bookDepth.asks.firstPrice();
  // A first price of 0 means the side is empty. A buy working at 10000 stops here when the first
  // ask is 10010, and reads the further levels when it is 10000 or lower.
  if (first == 0 || (order.isBuy ? first > order.workingPrice : first < order.workingPrice)) return;
  book_.completeDepthSide(bookDepth, bids, config->depth);
  sideComplete_[bids] = true;
}

bool StockTickHandler::canAdmitAt(long long t) {
  if (quoteTime == 0 || holdingMarketOrder()) return false;
  // A time in the continuous session known from the ticks is neither in the call auction
  // nor at the close.
  if (!isDayBar && !(t >= continuousFrom_ && t < continuousTo_)) {
    // Both windows include their start: 9:25 and 14:57:00 are turned down, 9:30:00 passes. Day
    // bars skip this test and depend on the other conditions alone.
    int tod = timeOfDay(t);
    if ((tod >= TOD_0915 && tod < TOD_0930) || tod >= TOD_1457) return false;
  }
  return !depthCrossed();
}

void StockTickHandler::raiseWrongType(int orderType) {
  throw RuntimeException("appendMsg:: UserOrder wrong order Type" + std::to_string(orderType));
}

// The type is checked before anything is reported or stored, so an unsupported type raises with no
// acceptance sent and nothing queued.
void StockTickHandler::queueOrder(StockUserOrderRecord& order, bool confirmFirst, long long time) {
  if (!handlesOrderType(order.orderType)) raiseWrongType(order.orderType);
  // Confirming comes before the push so that the queued copy carries the confirmed mark; otherwise
  // activatePendingOrder would report the acceptance a second time.
  if (confirmFirst) confirm(order, time);
  pendingOrders.push_back(order);
}

void StockTickHandler::insertUserOrder(StockUserOrderRecord& order) {
  long long current = now();
  tickApplied = true;
  arrivalPhase = true;
  startMatchNanos = matchStamp();
  bool untilReleased = config->latency == LATENCY_UNTIL_RELEASED;
  stampArrival(order);
  // LATENCY_UNTIL_RELEASED is a mode and not a delay, so it adds nothing. Otherwise a timestamp of
  // 1000 with latency 50 arrives at 1050.
  order.arrivalTime = order.timestamp + (untilReleased ? 0 : config->latency);
  bool isCancel = order.orderType == CANCEL_ORDER;
  if (symbol.empty()) {
    if (!isCancel) confirm(order, current);
    refuse(order, EMPTY_SYMBOL_REFUSAL, current);
    return;
  }
  if (const char* failure = orderInputFailure(order)) {
    confirm(order, current);
    refuse(order, failure, current);
    return;
  }
  // Without latency a market order cannot wait for a first quote and is refused; with latency it
  // goes on and may be queued until one comes.
  if (!isCancel && isMarketGroup(order.orderType) && quoteTime == 0 && noLatency) {
    confirm(order, order.arrivalTime);
    refuse(order, NO_QUOTE_FOR_MARKET_ORDER, order.arrivalTime);
    return;
  }
  if (untilReleased && !inStockTradingHours(order.timestamp)) {
    if (!isCancel) confirm(order, order.arrivalTime);
    refuse(order, TRADING_HOURS_REFUSAL, order.arrivalTime);
    return;
  }
  refreshDepth();
  if (isCancel) {
    insertCancelRequest(order, current);
    return;
  }
  if (options->mutualTrigger) {
    insertMutualTriggerOrder(order, current);
    return;
  }
  // An order arriving exactly at the quote's time counts as arrived only without latency: with
  // both at 1000 it can be admitted, while under a latency it waits for a later quote. In the
  // released mode it has always arrived, but canAdmitAt still demands a quote.
  bool arrived = untilReleased || (quoteTime != 0 && (noLatency ? order.arrivalTime <= quoteTime
                                                                : order.arrivalTime < quoteTime));
  if (arrived && canAdmitAt(current))
    admitOrder(order, quoteTime);
  else
    queueOrder(order, options->immediateOrderConfirmation, current);
}

void StockTickHandler::insertCancelRequest(StockUserOrderRecord& request, long long current) {
  if (options->mutualTrigger) {
    insertMutualTriggerCancel(request, current);
    return;
  }
  // A request that has not arrived, or that meets no quote or a crossed book, waits in
  // pendingCancels. The released mode applies it at once whatever the book looks like.
  bool applyNow = (request.arrivalTime <= current && quoteTime != 0 && !depthCrossed()) ||
                  config->latency == LATENCY_UNTIL_RELEASED;
  if (applyNow)
    cancelUserOrder(request, current, isOpeningCallAuction(current));
  else
    pendingCancels.push_back(request);
}

void StockTickHandler::insertMutualTriggerOrder(StockUserOrderRecord& order, long long current) {
  long long later = std::max(current, order.arrivalTime);
  const char* late = nullptr;
  // The arrival is tested before the clock, which decides the message: at 14:59:59 a latency that
  // moves the arrival to 15:00:00 gives the first text.
  if (timeOfDay(order.arrivalTime) >= TOD_1500)
    late = "In mutualTrigger mode, user orders cannot be placed after 15:00. ";
  else if (timeOfDay(current) >= TOD_1500)
    late = "In mutualTrigger mode, user orders cannot be placed after the quote at 15:00. ";
  if (late) {
    confirm(order, later);
    refuse(order, late, later);
    return;
  }
  if (timeOfDay(current) >= TOD_1457) {
    queueOrder(order, false, current);  // the 15:00 pass decides it
    return;
  }
  int tod = timeOfDay(current);
  bool inCall = !isDayBar && tod >= TOD_0915 && tod < TOD_0930;
  // The strict comparison also covers the time before the first quote, when quoteTime is 0. An
  // order arriving at the very time of the quote is queued.
  if (order.arrivalTime < quoteTime && !inCall && !holdingMarketOrder() && !depthCrossed()) {
    admitOrder(order, quoteTime);
    return;
  }
  queueOrder(order, order.arrivalTime <= current || options->immediateOrderConfirmation, current);
}

void StockTickHandler::insertMutualTriggerCancel(StockUserOrderRecord& request, long long current) {
  long long later = std::max(current, request.arrivalTime);
  if (timeOfDay(request.arrivalTime) >= TOD_1500) {
    refuse(request, "In mutualTrigger mode, user orders cannot be canceled after 15:00. ", later);
    return;
  }
  if (timeOfDay(current) >= TOD_1500) {
    refuse(request, "In mutualTrigger mode, user orders cannot be canceled after the quote at 15:00. ", later);
    return;
  }
  // From 14:57 on even a request that has arrived is held back, as new orders are in
  // insertMutualTriggerOrder.
  if (timeOfDay(current) >= TOD_1457 || request.arrivalTime > current) {
    pendingCancels.push_back(request);
    return;
  }
  if (quoteTime == 0) {
    cancelUserOrder(request, current, false);
    return;
  }
  if (depthCrossed()) {
    pendingCancels.push_back(request);
    return;
  }
  // An order that arrived before the request gets its chance to trade first, and the cancel then
  // meets what is left. With the request at 1005, a pending order that arrived at 1000 is
  // admitted, while one from 1005 or later stays pending.
  activatePendingOrder(request.orderId, request.arrivalTime, current, nullptr);
  cancelUserOrder(request, current, false);
}

void StockTickHandler::checkAndExecute(StockUserOrderRecord& order, long long time) {
  refreshDepth();
  if (options->mutualTrigger) confirm(order, time);
  // (The known continuous session, 9:30 to 14:57, lies within the trading hours.)
  if (const char* failure = orderRuleFailure(order, continuousFrom_, continuousTo_)) {
    if (confirmsBeforeCheckRefusal()) confirm(order, time);
    refuse(order, failure, time);
    return;
  }
  if (needsQuoteBeforeExecution() && quoteTime == 0) {
    confirm(order, time);
    refuse(order, NO_EARLIER_QUOTE_REFUSAL, time);
    return;
  }
  startMatchNanos = matchStamp();
  int code = order.orderType;
  // These prices pass every comparison with the other side: no ask is above the maximum and no bid
  // is below 0.
  if (isMarketKind(code)) order.workingPrice = order.isBuy ? kAnyPrice : 0;
  if (convertsToLimit(code)) {
    // 2 and 9 take the own side's best price, 3 and 10 the other side's; 9 and 10 are
    // bounded by the order's own price.
    bool fromBid = (code == 2 || code == 9) == order.isBuy;
    // With no price on that side there is nothing to convert to, so the order is accepted and its
    // whole open quantity cancelled instead of resting.
    if ((fromBid ? bookDepth.bids.firstPrice() : bookDepth.asks.firstPrice()) == 0) {
      if (code == 2 || code == 3) order.workingPrice = 0;
      confirm(order, time, true);
      cancelRest(order, time, false);
      return;
    }
    long long price = fromBid ? bookDepth.bestBid : bookDepth.bestAsk;
    // The order's own price is the worst it may get: a buy at 10000 against a best price of 10020
    // stays at 10000, and a sell at 10000 against 9980 does too.
    if (code == 9 || code == 10)
      price = order.isBuy ? std::min(order.workingPrice, price) : std::max(order.workingPrice, price);
    // From here on it is an ordinary limit order, so a remainder rests at the price fixed now and
    // does not follow later quotes.
    order.orderType = LIMIT_ORDER;
    order.workingPrice = order.limitPrice = price;
  }
  // Has to follow the price settings above, because it compares workingPrice with the first level,
  // and to precede the execution, which would otherwise find only that level.
  completeOppositeSide(order);
  executeOrder(order, time);
}

void StockTickHandler::restOrder(const StockUserOrderRecord& order) {
  rest(StockRestingOrder(order, order.openQty, 0));
}

void StockTickHandler::admitOrder(StockUserOrderRecord& order, long long time) {
  checkAndExecute(order, time);
  if (order.openQty > 0) restOrder(order);
}

// Admits one waiting order ahead of its turn; an unknown id does nothing. An arrivalLimit of -1
// lifts the time condition, otherwise the order must have arrived strictly before it.
void StockTickHandler::activatePendingOrder(long long orderId, long long arrivalLimit, long long time,
                                            size_t* cursor) {
  auto it = std::find_if(pendingOrders.begin(), pendingOrders.end(),
                         [&](const StockUserOrderRecord& o) { return o.orderId == orderId; });
  if (it == pendingOrders.end()) return;
  if (arrivalLimit != -1 && it->arrivalTime >= arrivalLimit) return;
  size_t at = static_cast<size_t>(it - pendingOrders.begin());
  confirm(*it, time);
  admitOrder(*it, time);  // where it waits: admission leaves the pending queue alone
  pendingOrders.erase(pendingOrders.begin() + static_cast<long>(at));
  // Keeps a caller's walk over pendingOrders on the same element: with the cursor at 5, erasing
  // entry 3 moves it to 4, while erasing entry 5 or a later one leaves it.
  if (cursor && at < *cursor) --*cursor;
}

}  // namespace vlm::MatchingEnginePlugin

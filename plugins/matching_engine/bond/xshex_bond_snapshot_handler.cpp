/*
 * Admits a bond user order and runs its first match against the current quote. checkUserOrder
 * settles on at most one refusal and otherwise hands over to matchUserOrders, which picks the
 * matching path by order type and decides what becomes of the unfilled rest. Both change the order
 * in place: its remaining quantity, type and prices carry the result.
 */
#include "plugins/matching_engine/bond/xshex_bond_snapshot_handler.h"

#include <limits>

#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace xshex_bond_detail {

const char* const kQuantity = "The order qty does not match the requirements.";

// The price of the first level of a side with the settlement type, before the side ends
// (a price of 0); 0 when there is none.
long long firstLevelOf(const std::vector<long long>& prices, const std::vector<int>& settl, int settlType) {
  // Levels of other settlement types are skipped: prices {101, 100, 0} with types {1, 2, 0} give
  // 100 for type 2.
  for (size_t i = 0; i < prices.size() && i < settl.size() && prices[i] != 0; ++i)
    if (settl[i] == settlType) return prices[i];
  return 0;
}

}  // namespace xshex_bond_detail

using namespace xshex_bond_detail;

// The first failing check gives the reason: quantity, then price limits (not for market orders),
// then lots, and last whether a quote has arrived, which a quote time of 0 denies.
void XSHEXBondSnapshotHandler::checkUserOrder(XBondQuote& quote, XBondUserOrderRecord& order, long long time) {
  const char* failure = nullptr;
  if (order.qty <= 0)
    failure = kQuantity;
  else if (!isMarket(order.orderType) && (order.workingPrice > upLimitPrice || order.workingPrice < downLimitPrice))
    failure = "The user order price cannot be greater than upLimitPrice or less than downLimitPrice.";
  else if (!quantityAllowed(order))
    failure = kQuantity;
  if (!failure) {
    startMatchNanos = matchStamp();
    if (quote.time == 0) failure = "There are no available quotes earlier than the user order time when dataType is 0 or 1.";
  }
  if (failure) {
    if (config->ackFlag && !bondFlags.immediateOrderConfirmation) confirm(order, time, LONG_NULL, false);
    refuse(order, time, failure);
    return;
  }
  // A buy gets the largest price and a sell 0, the extremes that reach past any level's price.
  // This comes after the limit check, which skips market orders.
  if (isMarket(order.orderType)) order.workingPrice = order.isBuy ? std::numeric_limits<long long>::max() : 0;
  matchUserOrders(quote, order, time);
}

void XSHEXBondSnapshotHandler::matchUserOrders(XBondQuote& quote, XBondUserOrderRecord& order, long long time) {
  const long long ahead = ownSideQuantity(quote, order);
  const bool confirmation = config->ackFlag && !bondFlags.immediateOrderConfirmation;
  auto confirmRow = [&] {
    if (confirmation) confirm(order, time, ahead, true);
  };
  auto cancelRest = [&](bool withStats) {
    if (order.remainingQty == 0) return;
    reportOrderStatus(order, time, 0.0, order.remainingQty, STATUS_CANCELLED, ahead, "", "", withStats);
    order.remainingQty = 0;
  };
  const std::vector<long long>& oppositePrices = order.isBuy ? quote.askPrices : quote.bidPrices;
  const std::vector<int>& oppositeSettl = order.isBuy ? quote.askSettlTypes : quote.bidSettlTypes;
  switch (order.orderType) {
    case 1:
    case 7:
      confirmRow();
      matchLimitAgainstDepth(quote, time, order, false, ahead, true);
      if (order.orderType == 7) cancelRest(true);
      return;
    case 3: {
      if (firstLevelOf(oppositePrices, oppositeSettl, order.settlType) != 0) {
        confirmRow();
        long long last = 0;
        matchMarketAgainstDepth(quote, time, order, last, true, ahead);
        cancelRest(true);
      } else {
        // Without an opposite level of its settlement type the order can't trade. Its price is
        // zeroed first, so that confirm and cancelRest see 0 rather than the extreme price from
        // checkUserOrder.
        order.workingPrice = 0;
        confirmRow();
        cancelRest(false);
      }
      return;
    }
    case 4: {
      confirmRow();
      long long last = 0;
      long long before = order.remainingQty;
      matchMarketAgainstDepth(quote, time, order, last, true, ahead);
      long long ownBest = firstLevelOf(order.isBuy ? quote.bidPrices : quote.askPrices,
                                       order.isBuy ? quote.bidSettlTypes : quote.askSettlTypes, order.settlType);
      // Any fill turns the rest into a limit order at the last fill price: 100 wanted and 60
      // filled, the last at 101, leaves 40 at 101. Without a fill it takes its own side's first
      // price, and with neither it is cancelled.
      if (order.remainingQty < before) {
        order.orderType = 1;
        order.workingPrice = order.limitPrice = last;
      } else if (ownBest != 0) {
        order.orderType = 1;
        order.workingPrice = order.limitPrice = ownBest;
      } else {
        cancelRest(true);
      }
      return;
    }
    case 8: {
      confirmRow();
      // The fill is tried on a copy, so a shortfall leaves the order's quantity whole: if 60 of
      // 100 could fill, the trial keeps 40 and all 100 are cancelled.
      XBondUserOrderRecord trial = order;
      matchLimitAgainstDepth(quote, time, trial, false, ahead, false);
      if (trial.remainingQty == 0)
        matchLimitAgainstDepth(quote, time, order, false, ahead, true);
      else
        cancelRest(true);
      return;
    }
    default:
      throw RuntimeException("appendMsg:: UserOrder wrong order Type " + std::to_string(order.orderType));
  }
}

}  // namespace vlm::MatchingEnginePlugin

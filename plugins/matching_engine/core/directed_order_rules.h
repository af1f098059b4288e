// The order rules the futures and crypto handlers share; their records carry the user's
// direction code (1-4) besides the buy flag, and their only market order type is 0.
#pragma once

#include "plugins/matching_engine/core/refusal_messages.h"
#include "plugins/matching_engine/core/stock_records.h"

namespace vlm::MatchingEnginePlugin {

// A refused record before its report: a cancel request gets quantity 0, price 0, the buy
// flag and direction code 1; an order gets remaining quantity 0 and, for a market order,
// price 0.
template <class Record>
void resetRefusedDirected(Record& record) {
  if (record.orderType == CANCEL_ORDER) {
    record.orderQty = 0;
    record.workingPrice = 0;
    record.isBuy = true;
    record.direction = 1;
    return;
  }
  record.openQty = 0;
  if (record.orderType == MARKET_ORDER) record.workingPrice = 0;
}

// Whether a direction code is one of the four the futures and crypto markets know.
inline bool isDirectedCode(int direction) { return direction >= 1 && direction <= 4; }

// The refusal of an order no market could execute, made when it is inserted: a direction
// code other than 1 to 4 (the INT null included), or a limit order without a usable price
// (none, NaN, zero or negative: every such price is held as 0 or below). Cancel requests
// pass. nullptr when the order passes.
template <class Record>
const char* directedInputFailure(const Record& order) {
  if (order.orderType == CANCEL_ORDER) return nullptr;
  if (!isDirectedCode(order.direction)) return DIRECTED_DIRECTION_REFUSAL;
  return order.orderType == LIMIT_ORDER && order.workingPrice <= 0 ? NO_LIMIT_PRICE_REFUSAL : nullptr;
}

// The first failing check of an order: a positive quantity, then a non-market order's
// price within [down, up]; nullptr when it passes.
template <class Record, class Price>
const char* quantityOrLimitFailure(const Record& order, const Price& up, const Price& down) {
  if (order.orderQty <= 0) return QUANTITY_REFUSAL;
  if (order.orderType != MARKET_ORDER && (order.workingPrice > up || order.workingPrice < down))
    return PRICE_LIMIT_REFUSAL;
  return nullptr;
}

}  // namespace vlm::MatchingEnginePlugin

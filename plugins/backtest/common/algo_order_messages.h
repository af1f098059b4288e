// The dictionary message that reports an event of a side order as the state of its
// two-sided algorithm order.
#pragma once

#include "engine/values/constant.h"
#include "plugins/backtest/core/user_order_info.h"

namespace vlm::BacktestPlugin {

// The algorithm order of side order `order`, with the event applied; "[PLUGIN::BACKTEST]
// Can't get mother order info, order id is <id>" when it is not in `algoOrders`.
UserOrderInfo& applySideOrderEvent(const UserOrderInfo& order, UserOrderMap& algoOrders);
// Sets every key of the algorithm-order message from `algo`, each to a new scalar;
// values that are not finite become the DOUBLE null.
void setAlgoOrderMessageKeys(const DictionaryPtr& message, const UserOrderInfo& algo, bool outputSeqNum,
                             bool outputTradeSeqNum);

}  // namespace vlm::BacktestPlugin

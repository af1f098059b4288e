/*
 * Turns an event on one side of a two-sided order into a report on the whole order. The first
 * function finds the algorithm order and updates it from the side order, and the second writes an
 * algorithm order's state into a message.
 */
#include "plugins/backtest/common/algo_order_messages.h"

#include <cmath>

#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

// The returned reference leads into `algoOrders`, so it is good only while that entry stays in the
// map.
UserOrderInfo& applySideOrderEvent(const UserOrderInfo& order, UserOrderMap& algoOrders) {
  auto found = algoOrders.find(order.motherOrderId);
  if (found == algoOrders.end())
    throwBacktestError("Can't get mother order info, order id is " + std::to_string(order.motherOrderId));
  found->second.updateBilateralOrderStatus(order);
  return found->second;
}

// A side's remaining volume is its quantity less what has traded, 1000 - 300 = 700, but 0 once
// that side's status is 2, whatever was left.
void setAlgoOrderMessageKeys(const DictionaryPtr& message, const UserOrderInfo& algo, bool outputSeqNum,
                             bool outputTradeSeqNum) {
  auto set = [&](const char* key, const ConstantPtr& value) { message->set(Util::createString(key), value); };
  // Applied to the two prices only, so that an infinity or NaN does not reach the strategy.
  auto finite = [](double v) { return Util::createDouble(std::isfinite(v) ? v : DOUBLE_NULL); };
  set("orderId", Util::createLong(algo.orderId));
  set("algoOrderType", Util::createInt(algo.algoOrderType));
  set("symbolSource", Util::createString(algo.symbolSource));
  set("orderType", Util::createInt(algo.orderType));
  set("bidOffsetFlag", Util::createInt(algo.bidOffsetFlag));
  set("bidPrice", finite(algo.bidPrice));
  set("bidVolume", Util::createLong(algo.bidQty));
  set("askOffsetFlag", Util::createInt(algo.askOffsetFlag));
  set("askPrice", finite(algo.askPrice));
  set("askVolume", Util::createLong(algo.askQty));
  set("bidOrderId", Util::createLong(algo.bidOrderId));
  set("askOrderId", Util::createLong(algo.askOrderId));
  set("bidOrderStatus", Util::createInt(algo.bidOrderStatus));
  set("askOrderStatus", Util::createInt(algo.askOrderStatus));
  set("orderStatus", Util::createInt(algo.status));
  // When an output switch is off its key is not set at all, so a reader can't count on finding it.
  if (outputSeqNum) set("seqNum", Util::createLong(algo.seqNum));
  if (outputTradeSeqNum) set("tradeSeqNum", Util::createLong(algo.tradeSeqNum));
  set("bidVolumeRemain", Util::createLong(algo.bidOrderStatus == 2 ? 0 : algo.bidQty - algo.bidTradeQty));
  set("bidTradeVolume", Util::createLong(algo.bidTradeQty));
  set("askVolumeRemain", Util::createLong(algo.askOrderStatus == 2 ? 0 : algo.askQty - algo.askTradeQty));
  set("askTradeVolume", Util::createLong(algo.askTradeQty));
}

}  // namespace vlm::BacktestPlugin

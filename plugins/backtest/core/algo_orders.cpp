// Algorithm orders: take-profit / stop-loss orders waiting per symbol for a trigger price
// (a child order then closes what the mother traded), and two-sided orders split into a
// bid and an ask child.
#include <climits>

#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

void BacktestEngine::addPendingAlgoOrder(bool isStopOrder, UserOrderInfo& order) {
  if (!isStopOrder) return;
  // The entry takes tradeQty as it stands now, before it is set to orderQty below. With orderQty
  // 1000 and nothing traded, the entry holds 0 while the mother copied into algoOrders holds 1000,
  // the quantity initAlgoSubOrder gives the child.
  pendingAlgoOrders[order.symbol].push_back({order.orderId, order.symbol, order.symbolSource, order.algoOrderType,
                                             order.tradeQty, order.direction, 0});
  // Set before the copy into algoOrders, because triggerAlgoOrders does not list a retired mother
  // for cancelling.
  order.retired = true;
  order.tradeQty = order.orderQty;
  algoOrders[order.orderId] = order;
}

void BacktestEngine::triggerAlgoOrders(Heap* callerHeap, const std::string& symbol, long long time, double price) {
  algoOrdersToCancel.clear();
  // Looked up again on every step: sending a child may change the map.
  auto entriesOf = [&]() -> std::vector<PendingAlgoOrder>* {
    auto found = pendingAlgoOrders.find(symbol);
    return found == pendingAlgoOrders.end() ? nullptr : &found->second;
  };
  size_t i = 0;
  for (std::vector<PendingAlgoOrder>* entries = entriesOf(); entries && i < entries->size(); entries = entriesOf()) {
    // Copied, as the erase and the child's submission below can invalidate a reference into the
    // vector.
    const PendingAlgoOrder e = (*entries)[i];
    const long long id = e.orderId;
    auto open = userOrders.find(id);
    auto kept = algoOrders.find(id);
    if (open == userOrders.end() && kept == algoOrders.end())
      throwBacktestError("Can't get user order info of backtest id " + std::to_string(id) + ".");
    if (cancelledAlgoOrders.contains(id)) {
      if (kept != algoOrders.end()) algoOrders.erase(kept);
      // The next entry slides into place i, so i stays as it is.
      entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // The open order wins over the kept one. It is copied because the record may leave its map
    // before the child is built from it.
    const UserOrderInfo mother = open != userOrders.end() ? open->second : kept->second;
    // LLONG_MIN means no expiry. An expired mother is listed for cancelling here but still goes
    // through the price test.
    if (mother.expireTime != LLONG_MIN && mother.expireTime <= time && !mother.retired) algoOrdersToCancel.push_back(id);
    bool takeProfit = false, stopLoss = false;
    if (mother.direction == 1) {
      // For direction 1 with take-profit 11 and stop 9, a price of 11.2 takes profit, 9 stops the
      // loss and 10 keeps waiting; direction 2 mirrors the comparisons.
      takeProfit = price >= mother.takeProfitPrice;
      stopLoss = price <= mother.stopPrice;
    } else if (mother.direction == 2) {
      takeProfit = price <= mother.takeProfitPrice;
      stopLoss = price >= mother.stopPrice;
    }
    if ((takeProfit && stopLoss) || (mother.direction != 1 && mother.direction != 2))
      throwBacktestError("Invalid takeProfitPrice or stopLossPrice of algorithm order.");
    if (!takeProfit && !stopLoss) {
      ++i;
      continue;
    }
    PendingAlgoOrder fired = e;
    fired.kind = takeProfit ? 1 : 2;
    if (!mother.retired) algoOrdersToCancel.push_back(id);
    // The entry and the kept mother go before the child is sent, so a pass started from the
    // submission cannot fire them again.
    entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(i));
    algoOrders.erase(id);
    submitAlgoSubOrder(callerHeap, fired, mother, time);
  }
  std::vector<PendingAlgoOrder>* entries = entriesOf();
  if (entries && entries->empty()) pendingAlgoOrders.erase(symbol);
}

UserOrderInfo BacktestEngine::initAlgoSubOrder(const PendingAlgoOrder& entry, const UserOrderInfo& mother,
                                               long long time) {
  UserOrderInfo child;
  const double tp = mother.takeProfitPrice, sl = mother.stopPrice, slippage = mother.slippage;
  // Slippage moves the price against the child. With slippage 0.02, a direction 1 mother with
  // take-profit 11 gives a child price of 10.98, and a direction 2 mother with stop 11 gives
  // 11.02.
  if (mother.direction == 1) child.price = entry.kind == 1 ? tp - slippage : sl - slippage;
  else if (mother.direction == 2) child.price = entry.kind == 2 ? sl + slippage : tp + slippage;
  else throwBacktestError("Invalid direction of an algorithm order.");
  child.symbol = entry.symbol;
  child.status = 4;
  child.orderTime = child.updateTime = time;
  child.orderType = mother.algoOrderType == 5 ? 5 : 0;
  child.orderQty = mother.tradeQty;
  child.direction = mother.direction == 1 ? 3 : 4;
  child.orderId = nextUserOrderId++;
  child.symbolSource = mother.symbolSource;
  child.motherOrderId = entry.orderId;
  child.motherAlgoType = entry.algoOrderType;
  return child;
}

std::pair<UserOrderInfo, UserOrderInfo> BacktestEngine::createAlgoChildOrders(UserOrderInfo& mother) {
  // Both children are built before the mother's offset flags are overwritten below, as those flags
  // are constructor arguments.
  UserOrderInfo bid(nextUserOrderId, mother.symbol, mother.orderTime, mother.orderType, mother.bidQty,
                    mother.bidPrice, mother.bidOffsetFlag, mother.label, mother.account);
  UserOrderInfo ask(nextUserOrderId, mother.symbol, mother.orderTime, mother.orderType, mother.askQty,
                    mother.askPrice, mother.askOffsetFlag, mother.label, mother.account);
  for (UserOrderInfo* child : {&bid, &ask}) {
    child->motherOrderId = mother.orderId;
    child->motherAlgoType = mother.algoOrderType;
  }
  mother.bidOrderStatus = bid.status;
  mother.askOrderStatus = ask.status;
  mother.bidOffsetFlag = bid.direction;
  mother.askOffsetFlag = ask.direction;
  mother.bidOrderId = bid.orderId;
  mother.askOrderId = ask.orderId;
  // Stored last, so that the copy in userOrders carries the links to both children. The children
  // themselves are returned without being stored.
  userOrders[mother.orderId] = mother;
  return {bid, ask};
}

}  // namespace vlm::BacktestPlugin

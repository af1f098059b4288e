// The record of one user order, shared by every backtest engine, and the maps engines
// keep them in.
#pragma once

#include <climits>
#include <map>
#include <string>

#include "engine_support/memory_budget.h"

namespace vlm::BacktestPlugin {

struct UserOrderInfo {
  UserOrderInfo() = default;
  // A new pending order (a child order of a take-profit / stop-loss order, or a futures
  // position booked as a filled order): status 4, updated at `time`, with the next id of
  // `idCounter`, which moves on.
  UserOrderInfo(long long& idCounter, std::string symbol, long long time, int orderType, long long qty, double price,
                int direction, std::string label, std::string account);

  // Applies an event of one side order (its status, traded quantity and sequence
  // numbers) to this two-sided algorithm order and derives the combined status: -2 when
  // a side's cancel was refused; while a side is open (0 or 4), 0 once the event filled
  // anything; 2 when both sides are cancelled; 1 when a side filled; else -1.
  void updateBilateralOrderStatus(const UserOrderInfo& event);

  std::string symbol;
  std::string label;
  int status = 4;  // 4 new, then the simulator's 0, 1, 2, -1, -2
  int orderType = 0;
  int direction = 0;
  double price = 0;
  double tradeValue = 0;  // cumulative traded value
  long long orderQty = 0;
  long long tradeQty = 0;  // cumulative traded quantity
  long long orderTime = 0;
  long long updateTime = 0;
  double frozenCash = 0;  // cash frozen when the order was admitted
  double frozenPrice = 0;  // margin orders: the price their frozen amount was taken at
  long long frozenCloseQty = 0;
  long long orderId = 0;
  long long simOrderId = -1;  // the simulator's id, once inserted
  long long seqNum = 0;
  long long tradeSeqNum = LLONG_MIN;
  std::string account;  // "stock", "futures" or "option" in a multi-asset engine
  double cancelledQty = 0;  // the quantity a status-2 report carries
  bool cancelledOnBid = true;
  int settlType = 0;
  double bidPrice = 0;
  double askPrice = 0;
  long long bidQty = 0;
  long long bidTradeQty = 0;
  double bidTradeValue = 0;
  long long askQty = 0;
  long long askTradeQty = 0;
  double askTradeValue = 0;
  std::string channel;
  long long frozenLongQty = 0;
  long long frozenShortQty = 0;
  // Margin orders: the unfilled quantity of a margin buy or short sale, and the unfilled
  // parts of a closing order allocated to the collateral, margin-buy and lending books.
  long long pendingOpenQty = 0;
  long long collateralCloseQty = 0;
  long long marginCloseQty = 0;
  long long lendingCloseQty = 0;
  std::string symbolSource;
  double stopPrice = 0;
  int timeInForce = 0;
  double takeProfitPrice = 0;
  double slippage = 0;
  long long expireTime = LLONG_MIN;
  long long motherOrderId = LLONG_MIN;  // a child order's algorithm (mother) order
  long long motherAlgoType = 0;         // 8 marks an algorithm order and each of its side orders
  int algoOrderType = 0;
  bool retired = false;
  long long bidOrderId = -1;
  long long askOrderId = -1;
  int bidOrderStatus = 4;
  int askOrderStatus = 4;
  int bidOffsetFlag = -1;
  int askOffsetFlag = -1;
};

// Orders by user order id. Ids grow with every new order, so iteration follows the
// order of submission. The nodes count against the memory limit as tracked storage (a
// batch that adds orders is weighed before it runs).
using UserOrderMap = std::map<long long, UserOrderInfo, std::less<long long>,
                              memory_budget::TrackingAllocator<std::pair<const long long, UserOrderInfo>>>;

}  // namespace vlm::BacktestPlugin

/*
 * Builds order records and merges the events of a two-sided order's bid and ask into one overall
 * status.
 */
#include "plugins/backtest/core/user_order_info.h"

namespace vlm::BacktestPlugin {

// The id is the counter's value before it is advanced, so a counter at 7 gives order 7 and is left
// at 8.
UserOrderInfo::UserOrderInfo(long long& idCounter, std::string symbol_, long long time, int orderType_, long long qty,
                             double price_, int direction_, std::string label_, std::string account_)
    : symbol(std::move(symbol_)),
      label(std::move(label_)),
      orderType(orderType_),
      direction(direction_),
      price(price_),
      orderQty(qty),
      orderTime(time),
      updateTime(time),
      orderId(idCounter++),
      account(std::move(account_)) {}

void UserOrderInfo::updateBilateralOrderStatus(const UserOrderInfo& event) {
  bool bidSide = event.direction == 1 || event.direction == 3;
  long long traded = event.status == 2 ? static_cast<long long>(event.cancelledQty)
                                       : static_cast<long long>(static_cast<double>(event.tradeQty));
  (bidSide ? bidOrderStatus : askOrderStatus) = event.status;
  (bidSide ? bidTradeQty : askTradeQty) = traded;
  int b = bidOrderStatus, a = askOrderStatus;
  // The order of the tests matters: -2 on either side wins, and a side at 0 or 4 holds the order
  // open. With bid 1 and ask 4, a bid event of 1 gives 0, while an event of 2 leaves the status as
  // it was.
  if (b == -2 || a == -2) status = -2;
  else if (b == 0 || b == 4 || a == 0 || a == 4) {
    if (event.status == 0 || event.status == 1) status = 0;
  } else if (b == 2 && a == 2) status = 2;
  else if (b == 1 || a == 1) status = 1;
  else status = -1;
  seqNum = event.seqNum;
  tradeSeqNum = event.tradeSeqNum;
}

}  // namespace vlm::BacktestPlugin

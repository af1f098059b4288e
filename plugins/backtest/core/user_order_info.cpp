#include "plugins/backtest/core/user_order_info.h"

namespace vlm::BacktestPlugin {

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

}  // namespace vlm::BacktestPlugin

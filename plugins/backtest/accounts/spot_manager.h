// The book of a cryptocurrency spot account: coins bought with the full order amount.
// A buy order freezes its amount and its fee at the larger fee rate in cash; a fill
// returns what a better price or a lower rate left over. A sell order freezes the coins
// it sells.
#pragma once

#include "plugins/backtest/accounts/security_manager.h"

namespace vlm::BacktestPlugin {

class SpotManager : public SecurityManager {
 public:
  int updateMarkPrice(const std::string& symbol, decimal128 price) override;
  bool checkOrder(const std::string& symbol, OpenOrder& order) const override;
  void addOpenOrder(int orderId, const std::string& symbol, const OpenOrder& order) override;
  bool openPosition(int orderId, const std::string& symbol, const Fill& fill, bool isTaker) override;
  OpenOrder closePosition(int orderId, const std::string& symbol, const Fill& fill, bool isTaker) override;
  // Cash frozen by open buy orders.
  decimal128 frozenOrderCash() const override;
};

}  // namespace vlm::BacktestPlugin

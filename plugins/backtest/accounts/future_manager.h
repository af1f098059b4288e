// The book of a cryptocurrency futures or option account: a long and a short side per
// symbol, margin instead of the full order amount, positions marked to the mark price
// with the margin moving between cash and positionMargin, and funding payments from each
// perpetual contract's schedule: with a positive rate the longs pay and the shorts
// receive, with a negative rate the other way round.
#pragma once

#include <vector>

#include "plugins/backtest/accounts/security_manager.h"

namespace vlm::BacktestPlugin {

class FutureManager : public SecurityManager {
 public:
  int updateMarkPrice(const std::string& symbol, decimal128 price) override;
  bool checkOrder(const std::string& symbol, OpenOrder& order) const override;
  void addOpenOrder(int orderId, const std::string& symbol, const OpenOrder& order) override;
  bool openPosition(int orderId, const std::string& symbol, const Fill& fill, bool isTaker) override;
  OpenOrder closePosition(int orderId, const std::string& symbol, const Fill& fill, bool isTaker) override;
  // Books every entry due at or before `time`, symbol by symbol; false as soon as cash is
  // negative after a symbol's due entries (later symbols wait for the next call).
  bool settleFunding(long long time) override;
  // Passes over the entries before `time` without booking them.
  void skipFundingBefore(long long time) override;

  // Sets a symbol's funding schedule, sorted by time (entries of equal time keep their
  // order), with nothing booked yet.
  void setFundingSchedule(const std::string& symbol, std::vector<FundingEntry> entries);
};

}  // namespace vlm::BacktestPlugin

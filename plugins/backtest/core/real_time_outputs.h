// The user's tables an engine fills while a backtest runs, by role.
#pragma once

#include <array>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

struct RealTimeOutputTables {
  enum Role : int {
    POSITION = 0,
    TOTAL_PORTFOLIOS = 1,
    TRADE_DETAILS = 2,
    DAILY_POSITION = 3,
    DAILY_TOTAL_PORTFOLIOS = 4,
    SNAPSHOT = 5,
    KLINE = 6,
    SNAPSHOT_KLINE = 7,
    TRANSACTION = 8,
    TRADE = 9,
    ENTRUST = 10,
    TICK = 11,
    SECU_POSITION = 12,
    TRADING_POSITION = 13,
    SECU_LENDING_POSITION = 14,
  };
  static constexpr int COUNT = 15;
  std::array<TablePtr, COUNT> tables;
};

}  // namespace vlm::BacktestPlugin

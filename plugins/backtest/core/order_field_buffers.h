// The fields of one batch of at most 1024 user orders, read out of a submitted message
// column by column; reused by every batch and every submission.
#pragma once

#include <string>

#include "engine/util/util.h"

namespace vlm::BacktestPlugin {

struct OrderFieldBuffers {
  static constexpr int ROWS = Util::BUF_SIZE;
  std::string symbol[ROWS];
  std::string symbolSource[ROWS];
  std::string channel[ROWS];
  long long timestamp[ROWS];
  long long orderQty[ROWS];
  long long bidQty[ROWS];
  long long askQty[ROWS];
  long long expireTime[ROWS];
  long long orderType[ROWS];  // read wide: a type beyond INT is refused, not wrapped
  int direction[ROWS];
  int settlType[ROWS];
  int bidOffsetFlag[ROWS];
  int askOffsetFlag[ROWS];
  int timeInForce[ROWS];
  double price[ROWS];
  double bidPrice[ROWS];
  double askPrice[ROWS];
  double stopPrice[ROWS];
  double takeProfitPrice[ROWS];
  double slippage[ROWS];
};

}  // namespace vlm::BacktestPlugin

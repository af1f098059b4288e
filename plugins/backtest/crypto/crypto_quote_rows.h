// One quotation row of a cryptocurrency backtest as the accounts receive it: decimals
// at scale 8 (raw values), level arrays as views into the quotation table's columns.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/types/data_type.h"

namespace vlm::BacktestPlugin {

// The values of one array cell (a view; valid while the table is bound).
struct DecimalLevels {
  const int128* values = nullptr;
  int64_t count = 0;
};

struct CryptoSnapshotRow {
  int contractType = 0;
  std::string_view symbol;
  long long timestamp = 0;
  int tradingDay = 0;
  int128 lastPrice = 0;
  int128 upLimitPrice = 0;
  int128 downLimitPrice = 0;
  int128 totalBidQty = 0;
  int128 totalOfferQty = 0;
  DecimalLevels bidPrice, bidQty, offerPrice, offerQty;
  DecimalLevels tradePrice, tradeQty;  // empty unless the data carries trades
  int128 highPrice = 0;
  int128 lowPrice = 0;
};

struct CryptoBarRow {
  int contractType = 0;
  std::string_view symbol;
  long long tradeTime = 0;
  int tradingDay = 0;
  int128 close = 0;
  int128 open = 0;
  int128 low = 0;
  int128 high = 0;
  int128 volume = 0;
  int128 upLimitPrice = 0;
  int128 downLimitPrice = 0;
  int128 amount = 0;
};

}  // namespace vlm::BacktestPlugin

// A user order of a cryptocurrency account, and the order and trade messages its
// callbacks receive: fifteen scalars rewritten in place for every order event, shown
// through one order and one trade dictionary (each also wrapped in a one-element list).
#pragma once

#include <string>

#include "engine/values/constant.h"
#include "plugins/backtest/accounts/decimal128.h"

namespace vlm::BacktestPlugin {

struct CryptoOrder {
  std::string symbol;
  std::string symbolSource;  // kept, not interpreted
  std::string label;
  int direction = 0;  // 1 buy to open, 2 sell to open, 3 sell to close, 4 buy to close
  int orderType = 0;  // 0 market (an opening one takes the mark price), 5 limit
  int validity = 0;   // the simulator's time in force
  long long timestamp = 0;   // sent at the account's current time
  long long updateTime = 0;  // the latest event's time
  long long expireTime = 0;  // kept, not interpreted
  decimal128 price;
  decimal128 orderQty;
  decimal128 upperLimit;  // kept, not interpreted
  decimal128 lowerLimit;  // kept, not interpreted
  decimal128 slippage;    // kept, not interpreted
  decimal128 tradePrice;  // of the latest fill
  decimal128 tradeQty;    // of the latest fill; the unfilled rest once the data ended
  decimal128 totalValue;  // reported as "totalValue", never changed
  decimal128 filledQty;
  decimal128 totalFee;  // reported as "totalFee", never changed
  int orderStatus = 0;
};

// The reusable messages of order and trade events. The dictionaries hold the very scalars
// of the holder, so a message kept from an earlier callback shows the latest event; the
// scalars are marked pooled, so values read out of a message are copies.
class CryptoMessageHolder {
 public:
  CryptoMessageHolder();
  // Rewrites the scalars from the order (DECIMAL128 values at scale 8).
  void fill(long long orderId, const CryptoOrder& order);

  ConstantPtr orderId, symbol, price, direction, label, tradeQty, tradeValue, updateTime, timestamp, qty, status,
      tradePrice, totalFee, totalVolume, totalValue;
  DictionaryPtr orderMessage;
  DictionaryPtr tradeMessage;
  VectorPtr orderMessageList;
  VectorPtr tradeMessageList;
};

}  // namespace vlm::BacktestPlugin

// One order or trade tick of one symbol, as the stock tick engines read it from a tick
// row (and the backtester fills it itself). Prices are the price times 1000; times are
// ms since the epoch.
#pragma once

namespace vlm::MatchingEnginePlugin {

constexpr int ORDER_TICK = 0;
constexpr int TRADE_TICK = 1;

// Order-tick types.
constexpr int TICK_MARKET_ORDER = 1;     // takes the best price of the other side
constexpr int TICK_LIMIT_ORDER = 2;
constexpr int TICK_OWN_BEST_ORDER = 3;   // takes the best price of its own side
constexpr int TICK_CANCEL_ORDER = 10;
// Trade-tick types.
constexpr int TICK_DEAL = 0;
constexpr int TICK_CANCEL_TRADE = 1;

struct StockTickQuote {
  long long timestamp = 0;
  int sourceType = 0;  // ORDER_TICK or TRADE_TICK
  int orderType = 0;
  long long price = 0;
  long long qty = 0;
  long long buyNo = 0;
  long long sellNo = 0;
  bool isBuy = false;
  long long seqNum = 0;

  bool isOrder() const { return sourceType == ORDER_TICK; }
  bool isTrade() const { return sourceType == TRADE_TICK; }
  // The order number an order tick adds: its own side's number, or its sequence
  // number when that is 0.
  long long ownOrderNo() const {
    long long n = isBuy ? buyNo : sellNo;
    return n == 0 ? seqNum : n;
  }
  // The order a cancel names: the buy number, or the sell number when that is 0.
  long long cancelledOrderNo() const { return buyNo != 0 ? buyNo : sellNo; }
};

}  // namespace vlm::MatchingEnginePlugin

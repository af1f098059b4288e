// One bar of one stock symbol, as the stock bar engine reads it from inserted market
// data and as the backtester fills it. Prices ×1000; a null open, low, high or close is
// the 64-bit minimum (no order fills at it); a limit of 0 means none.
#pragma once

namespace vlm::MatchingEnginePlugin {

struct StockBarQuote {
  long long time = 0;  // ms since the epoch
  long long open = 0;
  long long low = 0;
  long long high = 0;
  long long close = 0;
  long long volume = 0;
  long long upLimitPrice = 0;
  long long downLimitPrice = 0;
  long long amount = 0;  // filled by the backtester; not read here
};

}  // namespace vlm::MatchingEnginePlugin

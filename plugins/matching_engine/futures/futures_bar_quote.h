// One bar of one futures contract, as the futures bar engine reads it from inserted
// market data and as the backtester fills it. Prices are integers holding the price
// times the engine's price scale; a null open, low, high or close is the 64-bit minimum
// (no order fills at it); a limit of 0 means none.
#pragma once

namespace vlm::MatchingEnginePlugin {

struct FuturesBarQuote {
  long long time = 0;  // ms since the epoch
  long long open = 0;
  long long low = 0;
  long long high = 0;
  long long close = 0;
  long long volume = 0;  // contracts
  long long upLimitPrice = 0;
  long long downLimitPrice = 0;
  long long amount = 0;  // filled by the backtester; not read here
};

}  // namespace vlm::MatchingEnginePlugin

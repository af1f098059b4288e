// One level-2 snapshot of one futures contract, as the futures snapshot engine reads it
// from inserted market data and as the backtester fills it. Prices are integers holding
// the price times the engine's price scale; a price of 0 is "no price" (an empty level,
// no limit, no high or low). Level 0 is the best level of its side; only the first
// bidLevels / offerLevels entries of a side belong to the snapshot.
#pragma once

namespace vlm::MatchingEnginePlugin {

constexpr int FUTURES_DEPTH_LEVELS = 50;

struct FuturesSnapshotQuote {
  long long timestamp = 0;  // ms since the epoch; 0: no quote
  long long offerPrice[FUTURES_DEPTH_LEVELS] = {};
  long long offerQty[FUTURES_DEPTH_LEVELS] = {};
  long long bidPrice[FUTURES_DEPTH_LEVELS] = {};
  long long bidQty[FUTURES_DEPTH_LEVELS] = {};
  long long totalBidQty = 0;    // what resting sells may trade against
  long long totalOfferQty = 0;  // what resting buys may trade against
  long long lastPrice = 0;
  long long lowPrice = 0;
  long long highPrice = 0;
  long long upLimitPrice = 0;    // 0: none
  long long downLimitPrice = 0;  // 0: none
  int bidLevels = 0;
  int offerLevels = 0;

  long long bestBid() const { return bidLevels > 0 ? bidPrice[0] : 0; }
  long long bestOffer() const { return offerLevels > 0 ? offerPrice[0] : 0; }
};

}  // namespace vlm::MatchingEnginePlugin

// The crypto market records, as the crypto engines read them from inserted market data
// and as the backtester fills them. Prices and quantities are 128-bit decimals at the
// engine's scale (the most negative value is null); times are ms since the epoch.
#pragma once

#include <vector>

#include "engine/types/data_type.h"

namespace vlm::MatchingEnginePlugin {

// One minute or day bar of one symbol. A limit of 0 means none.
struct CryptoBarQuote {
  long long time = 0;
  int128 open = 0;
  int128 low = 0;
  int128 high = 0;
  int128 close = 0;
  int128 volume = 0;
  int128 amount = 0;  // filled by the backtester; never read
  int128 upLimitPrice = 0;
  int128 downLimitPrice = 0;
};

// One level-2 snapshot of one symbol. Levels are best first; a price of 0 ends the
// usable levels of a side. A timestamp of 0 means "no snapshot".
struct CryptoSnapshotQuote {
  long long timestamp = 0;
  std::vector<int128> offerPrice;
  std::vector<int128> offerQty;
  std::vector<int128> bidPrice;
  std::vector<int128> bidQty;
  int128 totalBidQty = 0;    // resting sells may trade against it at lastPrice
  int128 totalOfferQty = 0;  // resting buys likewise
  int128 lastPrice = 0;
  int128 lowPrice = 0;
  int128 highPrice = 0;
  int128 upLimitPrice = 0;    // 0: none
  int128 downLimitPrice = 0;  // 0: none
  std::vector<int128> reservedListA;  // trade prices from the backtester's account; never read
  std::vector<int128> reservedListB;  // trade quantities likewise
  long long reserved = 0;
};

}  // namespace vlm::MatchingEnginePlugin

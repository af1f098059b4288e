// What a simulator engine is built from: its name, exchange and configuration, the
// positions of the columns it reads in inserted market data and user orders (by role),
// and the tables it writes.
//
// Each index record holds, for every role the engine reads, the position of that column
// in the user's dummy table (-1 for an optional role that is absent). Roles are named
// as the backtester names its columns (docs/simulator.md lists them); a column map from
// role to the user's column name ties them to the user's tables.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "engine/plugin_bases/matching/config.h"
#include "engine/values/constant.h"

namespace vlm::MatchingEnginePlugin {

// Stock ticks (data type 0).
struct TickQuoteTableIndex {
  int symbol = -1, timestamp = -1, sourceType = -1, orderType = -1, price = -1, qty = -1, buyNo = -1, sellNo = -1,
      direction = -1, seqNum = -1;
};

// Stock snapshots (data type 1). Positions 10 and 13 are unused; trade prices and
// quantities are read only in match mode 2.
struct SnapshotQuoteTableIndex {
  int symbol = -1, symbolSource = -1, timestamp = -1, lastPrice = -1, upLimitPrice = -1, downLimitPrice = -1,
      totalBidQty = -1, totalOfferQty = -1, bidPrice = -1, bidQty = -1, unused10 = -1, offerPrice = -1, offerQty = -1,
      unused13 = -1, tradePrice = -1, tradeQty = -1;
};

// Stock and futures bars (data types 4, 5, 7, 8).
struct MidLowFreqTableIndex {
  int symbol = -1, tradeTime = -1, open = -1, low = -1, high = -1, close = -1, volume = -1, amount = -1,
      upLimitPrice = -1, downLimitPrice = -1;
};

// Stock and futures-bar user orders.
struct UserOrderTableIndex {
  int symbol = -1, timestamp = -1, orderType = -1, price = -1, orderQty = -1, direction = -1, orderId = -1;
};

// Futures snapshots (data type 6).
struct FuturesSnapshotQuoteTableIndex {
  int symbol = -1, timestamp = -1, lastPrice = -1, upLimitPrice = -1, downLimitPrice = -1, totalBidQty = -1,
      totalOfferQty = -1, bidPrice = -1, bidQty = -1, offerPrice = -1, offerQty = -1, highPrice = -1, lowPrice = -1;
};

// Futures snapshot user orders. Positions 9 and 10 are unused.
struct FuturesUserOrderTableIndex {
  int symbol = -1, timestamp = -1, orderType = -1, price = -1, orderQty = -1, direction = -1, orderId = -1,
      symbolSource = -1, stopPrice = -1, unused9 = -1, unused10 = -1, timeInForce = -1;
};

// Crypto snapshots (data type 13).
struct CryptoSnapshotQuoteTableIndex {
  int symbol = -1, symbolSource = -1, timestamp = -1, lastPrice = -1, upLimitPrice = -1, downLimitPrice = -1,
      totalBidQty = -1, totalOfferQty = -1, bidPrice = -1, bidQty = -1, offerPrice = -1, offerQty = -1,
      highPrice = -1, lowPrice = -1, tradePrice = -1, tradeQty = -1;
};

// Crypto bars (data types 14, 15).
struct CryptoMidLowFreqTableIndex {
  int symbol = -1, symbolSource = -1, tradeTime = -1, open = -1, low = -1, high = -1, close = -1, volume = -1,
      amount = -1, upLimitPrice = -1, downLimitPrice = -1;
};

// Crypto user orders (data types 13-15). Positions 9-11 are unused; timeInForce is read
// by the snapshot engine only.
struct CryptoUserOrderTableIndex {
  int symbol = -1, symbolSource = -1, timestamp = -1, orderType = -1, price = -1, orderQty = -1, direction = -1,
      orderId = -1, stopPrice = -1, unused9 = -1, unused10 = -1, unused11 = -1, timeInForce = -1;
};

// Bond quotes (data type 3). The price columns hold prices or yields (by "bondPriceMode");
// the yield column is read with "bondYieldColumn", the party columns for exchange "CFFEX".
struct XBondQuoteTableIndex {
  int symbol = -1, symbolSource = -1, timestamp = -1, bidPrice = -1, bidSize = -1, bidSettlType = -1, askPrice = -1,
      askSize = -1, askSettlType = -1, tradePrice = -1, tradeQty = -1, settlType = -1, yield = -1, bidParty = -1,
      askParty = -1;
};

// Bond user orders.
struct XBondUserOrderTableIndex {
  int symbol = -1, timestamp = -1, orderType = -1, direction = -1, orderId = -1, settlType = -1, bidPrice = -1,
      bidQty = -1, askPrice = -1, askQty = -1, channel = -1;
};

using QuoteTableIndex = std::variant<std::monostate, TickQuoteTableIndex, SnapshotQuoteTableIndex, MidLowFreqTableIndex,
                                     FuturesSnapshotQuoteTableIndex, CryptoSnapshotQuoteTableIndex,
                                     CryptoMidLowFreqTableIndex, XBondQuoteTableIndex>;
using UserOrderIndex = std::variant<std::monostate, UserOrderTableIndex, FuturesUserOrderTableIndex,
                                    CryptoUserOrderTableIndex, XBondUserOrderTableIndex>;

// The tables an engine writes; each may be unset. The order-details table is always set
// on an engine that was created.
struct OutputTables {
  TablePtr orderDetails;  // one row per order event
  TablePtr composite;     // (INT kind, BLOB message) rows
  TablePtr snapshot;      // order-book rows
};

struct EngineArgument {
  std::string name;
  std::string exchange;
  Config config;
  QuoteTableIndex quoteIndex;
  UserOrderIndex userOrderIndex;
  // "col0" ... "colN-1" over the dummy tables' columns: inserted data is named with
  // these, so positions in the dummy tables are positions in inserted tables.
  std::vector<std::string> quoteColumnNames;
  std::vector<std::string> userOrderColumnNames;
  // Quote positions and categories that inserted market data is checked against.
  std::vector<int> quoteColumnPositions;
  std::vector<int> quoteColumnCategories;
  OutputTables outputs;
};

}  // namespace vlm::MatchingEnginePlugin

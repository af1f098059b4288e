// One level-2 snapshot of one stock, as the stock snapshot engines read it from inserted
// market data and as the backtester fills it. Prices are integers holding the price times
// 1000 (a null price is 0: no price); quantities are share counts. Only the first
// bidLevels / offerLevels entries of a side belong to the snapshot, best first.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace vlm::MatchingEnginePlugin {

constexpr int STOCK_DEPTH_LEVELS = 50;

// A sequence of trades (or of other entries) carried with a snapshot. The engines fill
// only the trade group's prices and quantities (matching mode 2); `cursor` is the next
// trade the matching walks.
struct SnapshotTradeGroup {
  std::vector<long long> prices;
  std::vector<long long> qtys;
  std::vector<int> codes;
  std::vector<long long> values;
  long long value = 0;
  long long cursor = 0;

  void swap(SnapshotTradeGroup& other) noexcept {
    prices.swap(other.prices);
    qtys.swap(other.qtys);
    codes.swap(other.codes);
    values.swap(other.values);
    std::swap(value, other.value);
    std::swap(cursor, other.cursor);
  }
};

struct StockSnapshotQuote {
  long long time = 0;  // ms since the epoch
  long long offerPrices[STOCK_DEPTH_LEVELS] = {};
  long long offerQtys[STOCK_DEPTH_LEVELS] = {};
  int offerLevelInts[STOCK_DEPTH_LEVELS] = {};  // level codes, 0 here (bond queues use them)
  int offerWord = 0;
  long long bidPrices[STOCK_DEPTH_LEVELS] = {};
  long long bidQtys[STOCK_DEPTH_LEVELS] = {};
  int bidLevelInts[STOCK_DEPTH_LEVELS] = {};
  int bidWord = 0;
  long long totalBidQty = 0;
  long long totalOfferQty = 0;
  SnapshotTradeGroup trades;  // prices ×1000 and quantities; match mode 2 only
  SnapshotTradeGroup secondGroup;
  SnapshotTradeGroup thirdGroup;
  long long lastPrice = 0;
  int bidLevels = 0;
  int offerLevels = 0;
  long long downLimitPrice = 0;  // 0: none
  long long upLimitPrice = 0;    // 0: none

  // Copies the scalars and the levels of `from` (not its trade groups). Levels beyond the
  // level counts are not copied: they are no part of the snapshot.
  void copyBook(const StockSnapshotQuote& from) {
    time = from.time;
    std::copy(from.offerPrices, from.offerPrices + from.offerLevels, offerPrices);
    std::copy(from.offerQtys, from.offerQtys + from.offerLevels, offerQtys);
    std::copy(from.offerLevelInts, from.offerLevelInts + from.offerLevels, offerLevelInts);
    std::copy(from.bidPrices, from.bidPrices + from.bidLevels, bidPrices);
    std::copy(from.bidQtys, from.bidQtys + from.bidLevels, bidQtys);
    std::copy(from.bidLevelInts, from.bidLevelInts + from.bidLevels, bidLevelInts);
    offerWord = from.offerWord;
    bidWord = from.bidWord;
    totalBidQty = from.totalBidQty;
    totalOfferQty = from.totalOfferQty;
    lastPrice = from.lastPrice;
    bidLevels = from.bidLevels;
    offerLevels = from.offerLevels;
    downLimitPrice = from.downLimitPrice;
    upLimitPrice = from.upLimitPrice;
  }
  // Takes over `from`: copyBook, and the trade groups swapped in (`from` is left with
  // this record's former ones, whose storage the next quote reuses).
  void takeOver(StockSnapshotQuote& from) {
    copyBook(from);
    trades.swap(from.trades);
    secondGroup.swap(from.secondGroup);
    thirdGroup.swap(from.thirdGroup);
  }

  long long bestBid() const { return bidLevels > 0 ? bidPrices[0] : 0; }
  long long bestOffer() const { return offerLevels > 0 ? offerPrices[0] : 0; }
};

}  // namespace vlm::MatchingEnginePlugin

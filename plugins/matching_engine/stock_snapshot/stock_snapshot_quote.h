// One level-2 snapshot of one stock, as the stock snapshot engines read it from inserted
// market data and as the backtester fills it. Prices are integers holding the price times
// 1000 (a null price is 0: no price); quantities are share counts.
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

// The handlers read the time, the levels, the totals, the last and limit prices and
// `trades`; those come first. The level codes, the words and the second and third
// groups complete the record for its other users; no handler reads or keeps them.
struct StockSnapshotQuote {
  long long time = 0;  // ms since the epoch
  // The levels, best first, in one block: bidLevels bid prices, as many bid quantities,
  // offerLevels offer prices, as many offer quantities (bidPrices() ... offerQtys()). The
  // block is handed over from one record to the next (takeOver), so a handler keeps
  // exactly the levels of its latest snapshots, in one piece of memory, and a new
  // snapshot costs no copy of them.
  std::vector<long long> depth;
  int bidLevels = 0;
  int offerLevels = 0;
  long long totalBidQty = 0;
  long long totalOfferQty = 0;
  long long lastPrice = 0;
  long long downLimitPrice = 0;  // 0: none
  long long upLimitPrice = 0;    // 0: none
  SnapshotTradeGroup trades;     // prices ×1000 and quantities; match mode 2 only
  std::vector<int> bidLevelInts;  // level codes, empty here (bond queues use them)
  std::vector<int> offerLevelInts;
  int bidWord = 0;
  int offerWord = 0;
  SnapshotTradeGroup secondGroup;
  SnapshotTradeGroup thirdGroup;

  long long* bidPrices() { return depth.data(); }
  long long* bidQtys() { return depth.data() + bidLevels; }
  long long* offerPrices() { return depth.data() + 2 * bidLevels; }
  long long* offerQtys() { return depth.data() + 2 * bidLevels + offerLevels; }
  const long long* bidPrices() const { return depth.data(); }
  const long long* bidQtys() const { return depth.data() + bidLevels; }
  const long long* offerPrices() const { return depth.data() + 2 * bidLevels; }
  const long long* offerQtys() const { return depth.data() + 2 * bidLevels + offerLevels; }
  // Lays out (price, quantity) levels of each side, best first.
  void setLevels(const std::vector<std::pair<long long, long long>>& bids,
                 const std::vector<std::pair<long long, long long>>& offers) {
    bidLevels = static_cast<int>(bids.size());
    offerLevels = static_cast<int>(offers.size());
    depth.clear();
    for (const auto& side : {&bids, &offers}) {
      for (const auto& level : *side) depth.push_back(level.first);
      for (const auto& level : *side) depth.push_back(level.second);
    }
  }

  // Copies what the handlers read except the trades: the time, the levels, the totals,
  // the last and limit prices.
  void copyBook(const StockSnapshotQuote& from) {
    copyScalars(from);
    depth = from.depth;
  }
  // Takes over what the handlers read: the scalars copied, the levels and (with
  // `withTrades`) `trades` swapped in (`from` is left with this record's former ones,
  // whose storage the next quote reuses).
  void takeOver(StockSnapshotQuote& from, bool withTrades) {
    copyScalars(from);
    depth.swap(from.depth);
    if (withTrades) trades.swap(from.trades);
  }

  long long bestBid() const { return bidLevels > 0 ? depth[0] : 0; }
  long long bestOffer() const { return offerLevels > 0 ? offerPrices()[0] : 0; }

 private:
  void copyScalars(const StockSnapshotQuote& from) {
    time = from.time;
    bidLevels = from.bidLevels;
    offerLevels = from.offerLevels;
    totalBidQty = from.totalBidQty;
    totalOfferQty = from.totalOfferQty;
    lastPrice = from.lastPrice;
    downLimitPrice = from.downLimitPrice;
    upLimitPrice = from.upLimitPrice;
  }
};

}  // namespace vlm::MatchingEnginePlugin

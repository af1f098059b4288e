// One level-2 snapshot of one stock, as the stock snapshot engines read it from inserted
// market data and as the backtester fills it. Prices are integers holding the price times
// 1000 (a null price is 0: no price); quantities are share counts.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/plugin_bases/matching/price_scale.h"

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
};

// The levels of a snapshot row as the inserted table holds them: unscaled prices (none of
// them null, so every counted level is one) and quantities in the table's own storage,
// with the best prices already scaled.
struct TableLevels {
  bool held = false;  // false: the record's depth block holds the levels
  const double* bidPrices = nullptr;
  const long long* bidQtys = nullptr;
  const double* offerPrices = nullptr;
  const long long* offerQtys = nullptr;
  long long bestBid = 0;
  long long bestOffer = 0;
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
  //
  // While a stock snapshot engine reads an inserted table, a snapshot's levels may stay
  // in the table (`tableLevels`): the block is filled from there when the levels are
  // first read (most snapshots of a symbol are passed by the next before anything reads
  // more than their best prices), and at the latest when the engine is done with the
  // table (keepLevels). So the levels are not written out row after row into each
  // symbol's block, which with many symbols is cold memory.
  mutable std::vector<long long> depth;
  mutable TableLevels tableLevels;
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

 private:
  // The sides of levels still in the table already copied into the block (kBids, kOffers).
  mutable unsigned char keptSides_ = 0;

 public:

  // One side's levels in the block: `levels` prices, best first, then as many quantities.
  struct Side {
    long long* prices;
    long long* qtys;
    int levels;
  };
  // The bid or offer levels alone. Of levels still in the table only that side is copied
  // into the block (the other one when it is read; the copy of a side is made once, so a
  // side the matching has taken quantities from keeps them). For a handler's own records
  // (filled by takeOver or copyBook); the accessors below copy both sides.
  Side bids() const {
    keepSide(kBids);
    return {depth.data(), depth.data() + bidLevels, bidLevels};
  }
  Side offers() const {
    keepSide(kOffers);
    long long* at = depth.data() + 2 * static_cast<size_t>(bidLevels);
    return {at, at + offerLevels, offerLevels};
  }
  Side side(bool bidSide) const { return bidSide ? bids() : offers(); }

  long long* bidPrices() { return levelBlock(); }
  long long* bidQtys() { return levelBlock() + bidLevels; }
  long long* offerPrices() { return levelBlock() + 2 * bidLevels; }
  long long* offerQtys() { return levelBlock() + 2 * bidLevels + offerLevels; }
  const long long* bidPrices() const { return levelBlock(); }
  const long long* bidQtys() const { return levelBlock() + bidLevels; }
  const long long* offerPrices() const { return levelBlock() + 2 * bidLevels; }
  const long long* offerQtys() const { return levelBlock() + 2 * bidLevels + offerLevels; }
  // Lays out (price, quantity) levels of each side, best first.
  void setLevels(const std::vector<std::pair<long long, long long>>& bids,
                 const std::vector<std::pair<long long, long long>>& offers) {
    bidLevels = static_cast<int>(bids.size());
    offerLevels = static_cast<int>(offers.size());
    tableLevels = TableLevels();
    keptSides_ = 0;
    depth.clear();
    for (const auto& side : {&bids, &offers}) {
      for (const auto& level : *side) depth.push_back(level.first);
      for (const auto& level : *side) depth.push_back(level.second);
    }
  }

  // Copies what the handlers read except the trades: the time, the levels, the totals,
  // the last and limit prices.
  void copyBook(const StockSnapshotQuote& from) {
    from.keepLevels();
    copyScalars(from);
    tableLevels = TableLevels();
    keptSides_ = 0;
    depth = from.depth;
  }
  // Takes over what the handlers keep of a snapshot: the scalars copied, the levels
  // (still in the table, or the block swapped in: `from` is left with this record's
  // former block, whose storage the next quote reuses). The trades are not kept: a
  // handler walks them as the snapshot arrives and never again.
  void takeOver(StockSnapshotQuote& from) {
    copyScalars(from);
    tableLevels = from.tableLevels;
    keptSides_ = 0;
    if (!tableLevels.held) depth.swap(from.depth);
  }
  // Fills the depth block from the table's levels, when they are still there (a side
  // copied before stays as it is).
  void keepLevels() const {
    keepSide(kBids);
    keepSide(kOffers);
  }

  long long bestBid() const {
    if (bidLevels == 0) return 0;
    return tableLevels.held ? tableLevels.bestBid : depth[0];
  }
  long long bestOffer() const {
    if (offerLevels == 0) return 0;
    return tableLevels.held ? tableLevels.bestOffer : depth[2 * static_cast<size_t>(bidLevels)];
  }

 private:
  static constexpr unsigned char kBids = 1, kOffers = 2;
  // Copies one side of the table's levels into the block, unless it was copied since the
  // levels came (`keptSides_`); once both are, the levels are no longer the table's.
  void keepSide(unsigned char side) const {
    if (!tableLevels.held || (keptSides_ & side)) return;
    if (keptSides_ == 0) depth.resize(2 * static_cast<size_t>(bidLevels + offerLevels));
    const TableLevels& row = tableLevels;
    bool bidSide = side == kBids;
    int n = bidSide ? bidLevels : offerLevels;
    long long* at = depth.data() + (bidSide ? 0 : 2 * static_cast<size_t>(bidLevels));
    scalePrices(bidSide ? row.bidPrices : row.offerPrices, n, 1000.0, at);
    const long long* qtys = bidSide ? row.bidQtys : row.offerQtys;
    std::copy(qtys, qtys + n, at + n);
    keptSides_ |= side;
    if (keptSides_ == (kBids | kOffers)) {
      tableLevels.held = false;
      keptSides_ = 0;
    }
  }
  long long* levelBlock() const {
    keepLevels();
    return depth.data();
  }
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

// The exchange order book of one symbol, rebuilt from order and trade ticks: what the
// Shenzhen and Shanghai books share. The book never matches orders itself; trades come
// only from trade ticks. Orders are kept in arrival order (which is ascending order
// number: an order is found by its number's offset, or by bisection when the numbers are
// sparse) and never removed: a finished order keeps its entry with quantity 0. Price levels are kept sorted by price and never removed
// either.
//
// The depth reads (getDepth, extendDepth) and the queue position of a user order are
// the same for both exchanges, with the Shenzhen price cage applied when it is on.
//
// The book has no lock: it is used under its engine's mutex only.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "engine_support/memory_budget.h"
#include "plugins/matching_engine/core/stock_records.h"
#include "plugins/matching_engine/stock_tick/depth_book.h"
#include "plugins/matching_engine/stock_tick/stock_tick_quote.h"

namespace vlm::MatchingEnginePlugin {

constexpr long long NO_ASK = std::numeric_limits<long long>::max();

struct BookOrder {
  long long orderNo = 0;
  long long price = 0;
  long long qty = 0;   // remaining; 0 once traded or cancelled
  long long time = 0;
  bool isBuy = false;
  bool queued = false;    // counted in its level (has remaining quantity there)
  bool unpriced = false;  // a market order that found no price: in no level yet
  bool gap = false;       // no order: a number skipped (see TickOrderBook::orders_)
  int level = -1;         // the level it entered (levels never move nor go away)
};

// What the reads of a level look at (its price, quantities, counts, latest times and
// regularity) comes first and fills one cache line; the queues come after.
struct alignas(64) BookPriceLevel {
  long long price = 0;
  long long buyQty = 0;
  long long sellQty = 0;
  int buyCount = 0;
  int sellCount = 0;
  // The latest time of the orders that entered each side (queued or not), and whether a
  // side's quantity may differ from the sum of its queued orders or a queued order holds
  // less than nothing (trades or cancels of finished orders, orders entering below zero,
  // trades beyond an order's quantity): a walk then reads the queue itself.
  long long buyLastTime = std::numeric_limits<long long>::min();
  long long sellLastTime = std::numeric_limits<long long>::min();
  bool buyIrregular = false;
  bool sellIrregular = false;
  unsigned buyLeft = 0;   // entries of orders that left
  unsigned sellLeft = 0;
  // Positions (in the order list) of the orders at this price, in arrival order. An
  // order that leaves the level stays here until the next compaction; walks skip the
  // orders that are no longer queued.
  std::vector<unsigned> buyOrders;
  std::vector<unsigned> sellOrders;
  // The entries before these are all of orders that left (an order that left never
  // comes back to its entry): the reads of a queue start here, and move them past the
  // leading entries of orders that left they meet. Trades take the front of a queue, so
  // that is where most such entries are.
  mutable unsigned buyFront = 0;
  mutable unsigned sellFront = 0;
};

class TickOrderBook {
 public:
  TickOrderBook(const std::string& symbol, bool priceCage, long long prevClose);

  // The levels of both sides from the best prices outwards into `out`: `depth` levels
  // per side padded with empty ones, or, with a quantity target, until the queue detail
  // of each side holds that much (an incoming order's walk must see every exchange order
  // ahead of the user orders it reaches, however many levels). With `queueDetail` each
  // level's queue holds the remaining quantity per order time. Returns depth.
  int getDepth(int depth, bool queueDetail, DepthBook& out, long long target) const;
  // What getDepth(1, false, out, 0) gives, read the short way.
  void getFirstLevels(DepthBook& out) const;
  // The bid side (or the ask side) of what getDepth gives, alone into `out`.
  void getDepthSide(bool bidSide, int depth, bool queueDetail, DepthSide& out, long long target) const;
  // What getDepthSide gives with queue detail and a quantity target (> 0), for a walk that
  // mostly meets exchange orders all ahead of the user orders: the queue of a level whose
  // queued orders add up to its quantity is left to read (readDeferredQueue) and the level
  // carries its latest order time instead. With a `limit`, the levels beyond it (asks above
  // it, bids below it) are not read: the walk of an incoming order at that price fills the
  // user orders crossing it ahead of the first such level and ends there, without looking
  // at the level.
  void getWalkSide(bool bidSide, DepthSide& out, long long target, long long limit = kNoWalkLimit) const;
  static constexpr long long kNoWalkLimit = std::numeric_limits<long long>::min();
  // Whether the first level a walk's read of one side gives holds at least `qty` of
  // exchange orders all ahead of a user order at `price` that arrived at `arrival`: a
  // level better than that price, or one at it (regular) whose orders all arrived no
  // later. False when that is not known without reading further (no such level in the
  // level cache, for one).
  bool firstLevelTakes(bool bidSide, long long qty, long long price, long long arrival) const;
  // Reads the queue of a level that getWalkSide left to read, as getDepthSide would have
  // read it. The book must not have changed since.
  void readDeferredQueue(DepthLevel& level, bool bidSide) const;
  // Makes one side of `out`, read by getDepth with depth 1 since the book last changed,
  // stand for what getDepth with `depth` would have given (its first entry as it is now).
  // Its further entries are read when they are reached (readDepthEntry).
  void completeDepthSide(DepthBook& out, bool bidSide, int depth) const;
  // Whether entry `i` of one side is there to read, reading the entries up to it that the
  // side stands for but does not hold yet. The book must not have changed since the side
  // was filled.
  bool readDepthEntry(DepthSide& side, bool bidSide, size_t i) const;
  // Appends to one side of `out` the levels beyond its last entry until they hold
  // `target` (levels outside the cage count but are not appended).
  void extendDepth(DepthBook& out, long long target, bool bidSide) const;
  // A buy above the buy cage bound or a sell below the sell cage bound (cage on only).
  bool isOutsideCage(long long price, bool isBuy) const {
    if (!priceCage_) return false;
    return isBuy ? price > buyCageBound() : price < sellCageBound();
  }
  // The price of the first level getDepth would give on one side, 0 when none.
  long long firstDepthPrice(bool bidSide) const;
  // Where `order` stands in the queue of its side, optionally counting the effect of
  // `tick` (see the algorithm in the source).
  BookQueuePosition& getQueuePosition(const StockUserOrderRecord& order, BookQueuePosition& out, const StockTickQuote& tick,
                                  bool includeIncoming, bool tickApplied) const;
  // Forgets orders, levels, best prices and trade totals; keeps last, high and low.
  void clear();
  // Zeroes the trade totals (after each snapshot row).
  void resetTradeTotals();

  long long bestBid() const { return bestBid_; }
  long long bestAsk() const { return bestAsk_; }
  long long lastPrice() const { return lastPrice_; }
  long long highPrice() const { return highPrice_; }
  long long lowPrice() const { return lowPrice_; }
  long long activeBuyQty() const { return activeBuyQty_; }
  long long activeSellQty() const { return activeSellQty_; }
  double activeBuyAmount() const { return activeBuyAmount_; }
  double activeSellAmount() const { return activeSellAmount_; }
  int orderCount() const { return orderCount_; }
  bool priceCage() const { return priceCage_; }
  // Tests: the remaining quantity of an order (-1 when unknown) and the quantities of
  // the level at a price (0 when none).
  long long orderQty(long long orderNo) const;
  long long levelQty(long long price, bool buySide) const;
  int levelCount(long long price, bool buySide) const;

 protected:
  // The position of the order, or -1.
  int findOrder(long long orderNo) const;
  // The rank of the level of `price`, or -1.
  int findLevel(long long price) const;
  // The rank of the level of the best price of one side, -1 when the side has none.
  int bestRank(bool bidSide) const {
    if (bidSide) return bestBid_ == 0 ? -1 : findLevel(bestBid_);
    return bestAsk_ == NO_ASK ? -1 : findLevel(bestAsk_);
  }
  // The rank of the level of `price`, created when missing (ranks above move up by one).
  int levelFor(long long price);
  // The rank of the level an order entered, -1 for none.
  int rankOf(const BookOrder& order) const {
    return order.level < 0 ? -1 : rankOfLevel_[static_cast<size_t>(order.level)];
  }
  BookPriceLevel& levelAt(int rank) { return levels_[static_cast<size_t>(ranked_[static_cast<size_t>(rank)])]; }
  const BookPriceLevel& levelAt(int rank) const {
    return levels_[static_cast<size_t>(ranked_[static_cast<size_t>(rank)])];
  }
  // Appends an order and queues it in the level of its price; returns its position.
  int appendOrder(long long orderNo, long long price, long long qty, long long time, bool isBuy, bool inLevel);
  // Removes the gaps: the orders keep their arrival order, found by search from now on.
  void keepOrdersWithoutGaps();
  // Puts an appended order into the level of its price.
  void enterLevel(int orderPos);
  // Takes a queued order out of its level's set and count (its quantity stays).
  void leaveLevel(BookPriceLevel& level, BookOrder& order);
  // Keeps only the entries of queued orders in one side of a level (`front`: that side's
  // front, which goes back to 0). Out of line: leaveLevel stays short for the calls
  // that drop nothing.
  [[gnu::noinline]] void dropEntriesOfOrdersThatLeft(std::vector<unsigned>& positions, unsigned& front) const;
  // A trade of `qty` of an order in a level: taken from the order and its level, the order
  // leaving the level when nothing remains.
  void tradeAtLevel(BookPriceLevel& level, BookOrder& order, long long qty) {
    // A finished order's quantity is in no queue: the level's quantity then stops being the
    // sum of its queued orders (as it does when an order is taken beyond its quantity).
    bool irregular = order.queued ? order.qty < qty : qty != 0;
    order.qty -= qty;
    (order.isBuy ? level.buyQty : level.sellQty) -= qty;
    if (irregular) (order.isBuy ? level.buyIrregular : level.sellIrregular) = true;
    if (order.qty == 0) leaveLevel(level, order);
  }
  // What a walk's read of a level side needs of an order entering it (irregular: with
  // quantity below zero).
  static void noteEntry(BookPriceLevel& level, bool buySide, long long time, bool irregular) {
    long long& last = buySide ? level.buyLastTime : level.sellLastTime;
    if (time > last) last = time;
    if (irregular) (buySide ? level.buyIrregular : level.sellIrregular) = true;
  }
  // A cancel of an order in a level: its whole remaining quantity leaves the level, and
  // the best price of its side moves on when that level empties.
  void cancelAtLevel(BookOrder& order);
  // The level an order entered (one it is in: level not -1).
  BookPriceLevel& levelOf(const BookOrder& order) { return levels_[static_cast<size_t>(order.level)]; }
  // Raises bestBid or lowers bestAsk to a newly entered price.
  void improveBest(long long price, bool isBuy);
  // The best bid from the level at `pos` downwards (the lowest level counts only with
  // a positive quantity), 0 when none.
  long long bidFrom(int pos) const;
  // The best ask from the level at `pos` upwards; none (or a negative quantity) gives
  // NO_ASK.
  long long askFrom(int pos) const;
  // The cage reference prices and bounds of each side (cage on only).
  long long buyCageRef() const;
  long long sellCageRef() const;
  long long buyCageBound() const;
  // `ref` plus 2% (the buy cage bound of a reference), at most the largest price.
  static long long cageAbove(long long ref);
  long long sellCageBound() const;
  bool insideDepthCage(long long price, bool bidSide) const {
    if (!priceCage_) return true;
    return bidSide ? price <= buyCageBound() : price >= sellCageBound();
  }
  // Trade totals, last, high and low price for one trade.
  void recordTrade(long long price, long long qty, long long buyNo, long long sellNo);
  // Writes an ERROR line with the prefix of the simulator's book messages.
  template <class... Parts>
  static void logError(const Parts&... parts);

  std::string symbol_;
  int orderCount_ = 0;  // orders in the book (gaps not counted)
  // The orders. While their numbers are dense enough (at least one order per
  // kMaxNumbersPerOrder numbers) an order's position is its number's offset from the first
  // order's number, the numbers skipped holding gaps: an order is found by one
  // read, with gaps (an order that trades whole on arrival never enters a Shanghai book)
  // or without. Sparser numbers (a channel's numbering shared by many symbols), or numbers
  // that fail to rise, turn the book for good to orders without gaps in arrival order,
  // found by search. Tracked against the engine's memory limit: the book of a busy symbol
  // grows all day.
  memory_budget::TrackedVector<BookOrder> orders_;
  static constexpr long long kMaxNumbersPerOrder = 2;
  bool byNumber_ = true;
  long long firstNo_ = 0;  // the number of the first order
  long long lastNo_ = 0;   // the number of the order appended last
  static constexpr int kOrderBlockBits = 10;
  std::vector<long long> blockFirstNos_;  // without gaps: the number of every 1,024th order
  // Levels are kept in the order they were created (they never move); `ranked_` lists
  // them by ascending price and `levelPrices_` holds their prices in that order. A
  // level's rank (its position by price) is what the walks step through.
  std::vector<BookPriceLevel> levels_;
  std::vector<int> ranked_;
  std::vector<int> rankOfLevel_;  // by level id
  std::vector<long long> levelPrices_;
  // Levels found lately, by a hash of their price.
  struct CachedLevel {
    long long price = 0;
    int level = -1;  // the level's id; -1 for an empty entry
  };
  static constexpr int kLevelCacheBits = 12;
  mutable std::vector<CachedLevel> levelCache_ = std::vector<CachedLevel>(size_t{1} << kLevelCacheBits);
  // The level of the best price of one side as the level cache holds it; null when the
  // side has none or the cache holds another price there.
  const BookPriceLevel* cachedBestLevel(bool bidSide) const {
    long long best = bidSide ? bestBid_ : bestAsk_;
    if (best == (bidSide ? 0 : NO_ASK)) return nullptr;
    const CachedLevel& cached = cachedLevel(best);
    if (cached.level < 0 || cached.price != best) return nullptr;
    return &levels_[static_cast<size_t>(cached.level)];
  }
  // The cache entry of a price (which may hold another price's level).
  CachedLevel& cachedLevel(long long price) const {
    return levelCache_[static_cast<size_t>((static_cast<unsigned long long>(price) * 0x9E3779B97F4A7C15ULL) >>
                                           (64 - kLevelCacheBits))];
  }
  long long bestBid_ = 0;
  long long bestAsk_ = NO_ASK;
  long long activeBuyQty_ = 0;
  long long activeSellQty_ = 0;
  double activeBuyAmount_ = 0;
  double activeSellAmount_ = 0;
  long long lastPrice_ = 0;
  long long highPrice_ = 0;
  long long lowPrice_ = NO_ASK;
  bool priceCage_;
  long long prevClose_;

 private:
  void fillSide(const BookPriceLevel& level, bool bidSide, bool queueDetail, DepthLevel& out, long long target,
                long long& running) const;
  // Leaves the queue of `shown` (level `levelId`) to read later, counting its quantity.
  static void deferQueue(DepthLevel& shown, int levelId, long long lastTime, long long target, long long& running) {
    // The queued orders of a regular level add up to its quantity: the read goes on as
    // reading them one by one would have.
    shown.deferredLevel = levelId;
    shown.deferredTarget = target - running;
    shown.lastTime = lastTime;
    running += shown.qty;
  }
  // Pushes onto `out` the level of the best price of one side when it is the first level a
  // read of that side gives and the level cache holds it; false (nothing pushed) otherwise.
  bool readBestLevel(bool bidSide, DepthSide& out) const;
  // The trade totals, last, high, low and best prices into `out`.
  void copyTotals(DepthBook& out) const;
  // Pushes onto `side` the levels from the rank `fromRank` outwards (-1: none), as getDepth
  // reads them, then pads it to `want` entries.
  // With `deferQueues` the queue of a regular level is left to read (getWalkSide); the read
  // stops at the first level beyond `limit` (kNoWalkLimit: none).
  void readDepthSide(DepthSide& side, bool bidSide, int fromRank, size_t want, bool queueDetail,
                     long long target, bool deferQueues = false, long long limit = kNoWalkLimit) const;
};

// Inline: asked before the walk of every tick that may fill a user order.
inline bool TickOrderBook::firstLevelTakes(bool bidSide, long long qty, long long price, long long arrival) const {
  // The level of the best price, which a walk's read gives first when it has quantity and
  // lies inside the cage.
  const BookPriceLevel* best = cachedBestLevel(bidSide);
  if (!best) return false;
  const BookPriceLevel& level = *best;
  long long held = bidSide ? level.buyQty : level.sellQty;
  if (held < 1 || held < qty || !insideDepthCage(level.price, bidSide)) return false;
  if (bidSide ? level.price > price : level.price < price) return true;
  if (level.price != price || (bidSide ? level.buyIrregular : level.sellIrregular)) return false;
  return (bidSide ? level.buyLastTime : level.sellLastTime) <= arrival;
}

}  // namespace vlm::MatchingEnginePlugin

#include "engine_support/logger.h"

template <class... Parts>
void vlm::MatchingEnginePlugin::TickOrderBook::logError(const Parts&... parts) {
  if (!log_inst.enabled(LOG_ERROR)) return;
  log_inst.print(LOG_ERROR, " [PluginMatchingEngineSimulator] ", "[PLUGIN::MatchingEngineSimulator]: ", parts...);
}

/*
 * Keeps one symbol's book order by order and answers depth, queue and price cage questions from
 * it. Orders lie in orders_ in rising number order, and price levels name them by position. A
 * level keeps its id in levels_ for as long as the book is not cleared, while its rank by price
 * shifts as levels are inserted; ranked_ maps rank to id and rankOfLevel_ maps id to rank, so both
 * must change together. An appended order enters its level's sums and queue, a cancel takes it out
 * again, and the caller raises the best prices through improveBest. Reads start at the best
 * price's rank and walk outward.
 */
#include "plugins/matching_engine/stock_tick/tick_order_book.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vlm::MatchingEnginePlugin {

TickOrderBook::TickOrderBook(const std::string& symbol, bool priceCage, long long prevClose)
    : symbol_(symbol), priceCage_(priceCage), prevClose_(prevClose) {}

// Returns the order's position, or -1 when it is unknown. While byNumber_ holds, the position is
// the distance from the first number: with 100 first, order 103 is in slot 3.
int TickOrderBook::findOrder(long long orderNo) const {
  size_t n = orders_.size();
  if (n == 0) return -1;
  if (byNumber_) {
    // The slot of the number's offset (a number below the first wraps to a large offset).
    unsigned long long offset = static_cast<unsigned long long>(orderNo) - static_cast<unsigned long long>(firstNo_);
    return offset < n && !orders_[offset].gap ? static_cast<int>(offset) : -1;
  }
  // This range check also ensures that the block search below finds at least one block, so its
  // minus one cannot wrap.
  if (orderNo < orders_.front().orderNo || orderNo > orders_.back().orderNo) return -1;
  // Otherwise: the block of orders whose first number is the last one not above it,
  // then a guess inside the block as if its numbers rose evenly, a bracket widened
  // around the guess, and a bisection within the bracket.
  size_t block = static_cast<size_t>(std::upper_bound(blockFirstNos_.begin(), blockFirstNos_.end(), orderNo) -
                                     blockFirstNos_.begin()) - 1;
  size_t lo = block << kOrderBlockBits, hi = std::min(n, lo + (size_t{1} << kOrderBlockBits));
  // The numbers at both ends of the stretch come from the block list (no order is read):
  // the next block's first number at position hi, or the last order's.
  bool lastBlock = block + 1 == blockFirstNos_.size();
  unsigned long long low = static_cast<unsigned long long>(blockFirstNos_[block]);
  unsigned long long high =
      static_cast<unsigned long long>(lastBlock ? orders_.back().orderNo : blockFirstNos_[block + 1]);
  // In the last block the high number belongs to the last order itself, in the others to the
  // position after the block, hence the different widths. With numbers 1000 to 3000 over a width
  // of 200, order 1500 is guessed at lo + 50.
  size_t width = lastBlock ? hi - 1 - lo : hi - lo;
  size_t guess = lo;
  if (high != low)
    guess += static_cast<size_t>(static_cast<double>(static_cast<unsigned long long>(orderNo) - low) /
                                 static_cast<double>(high - low) * static_cast<double>(width));
  // Rounding, or a number equal to the high end, can put the guess past the last position.
  guess = std::min(guess, hi - 1);
  size_t from = guess, to = guess + 1;  // the bracket [from, to)
  // The step doubles until the bracket holds the number. From a guess of 50 for an order at 40,
  // the bracket goes through [49, 50), [47, 49) and [43, 47) to [35, 43).
  for (size_t step = 1; from > lo && orders_[from].orderNo > orderNo; step *= 2) {
    to = from;
    from = from - lo > step ? from - step : lo;
  }
  for (size_t step = 1; to < hi && orders_[to - 1].orderNo < orderNo; step *= 2) {
    from = to;
    to = std::min(hi, to + step);
  }
  auto it = std::lower_bound(orders_.begin() + static_cast<long>(from), orders_.begin() + static_cast<long>(to), orderNo,
                             [](const BookOrder& o, long long no) { return o.orderNo < no; });
  // For a number that was skipped, the search stops at the next higher order or at the end, so
  // both cases are tested.
  return it != orders_.end() && it->orderNo == orderNo ? static_cast<int>(it - orders_.begin()) : -1;
}

// Returns the rank of the price among the levels, or -1. The cache holds the level's id and not
// its rank, because a later insertion shifts ranks but not ids.
int TickOrderBook::findLevel(long long price) const {
  // A level once found is remembered by its price (levels never move nor go away).
  CachedLevel& cached = cachedLevel(price);
  if (cached.level >= 0 && cached.price == price) return rankOfLevel_[static_cast<size_t>(cached.level)];
  size_t n = levelPrices_.size();
  if (n == 0) return -1;
  const long long* base = levelPrices_.data();
  // With prices 10, 20, 30 and a search for 30, base moves to 20 and stays there; the last step
  // after the loop then moves it to 30.
  while (n > 1) {  // a lower bound without branches on the data
    size_t half = n / 2;
    base = base[half] < price ? base + half : base;
    n -= half;
  }
  base += *base < price;
  // The end test comes first because base may now be one past the last price.
  if (base == levelPrices_.data() + levelPrices_.size() || *base != price) return -1;
  int rank = static_cast<int>(base - levelPrices_.data());
  // Misses are not remembered, so a level created later cannot be hidden by an old cache entry.
  cached = {price, ranked_[static_cast<size_t>(rank)]};
  return rank;
}

namespace tick_order_book_detail {

// Adds one to every rank not below `from`, four at a time (a new level in the middle of
// a book of thousands moves thousands of ranks).
void raiseRanksFrom(std::vector<int>& ranks, int from) {
  using Lanes = int __attribute__((vector_size(16)));
  int* p = ranks.data();
  size_t n = ranks.size(), i = 0;
  Lanes bound = {from, from, from, from};
  for (; i + 4 <= n; i += 4) {
    // The lanes go through memcpy because the vector's ints need not have the alignment that a
    // 16-byte type demands.
    Lanes v;
    std::memcpy(&v, p + i, sizeof v);
    v -= v >= bound;  // a lane that holds is all ones: -1
    std::memcpy(p + i, &v, sizeof v);
  }
  // The last ranks, fewer than four, one by one.
  for (; i < n; ++i) p[i] += p[i] >= from;
}

// Fills the slots of skipped numbers; findOrder treats such a slot as no order, and orderCount_
// leaves it out.
const BookOrder kGap = [] {
  BookOrder gap;
  gap.gap = true;
  return gap;
}();

}  // namespace tick_order_book_detail

using namespace tick_order_book_detail;

// Returns the rank of the price's level and creates the level if needed. Adding 10010 between
// 10000 (id 0) and 10020 (id 1) gives id 2 at rank 1: ranked_ becomes {0, 2, 1}, and so does
// rankOfLevel_.
int TickOrderBook::levelFor(long long price) {
  int found = findLevel(price);
  if (found >= 0) return found;
  auto it = std::lower_bound(levelPrices_.begin(), levelPrices_.end(), price);
  size_t rank = static_cast<size_t>(it - levelPrices_.begin());
  levelPrices_.insert(it, price);
  // The new id is the size of levels_ before the level is added, so this must come ahead of the
  // emplace below.
  ranked_.insert(ranked_.begin() + static_cast<long>(rank), static_cast<int>(levels_.size()));
  // The older ranks are raised before the new one is appended; the other way round, the new level
  // would raise its own rank.
  raiseRanksFrom(rankOfLevel_, static_cast<int>(rank));
  rankOfLevel_.push_back(static_cast<int>(rank));
  levels_.emplace_back().price = price;
  return static_cast<int>(rank);
}

// Adds an order after all the others and returns its position. The switch to storage without gaps
// moves earlier orders, so a position kept from before this call may no longer be valid.
int TickOrderBook::appendOrder(long long orderNo, long long price, long long qty, long long time, bool isBuy,
                               bool inLevel) {
  if (byNumber_ && !orders_.empty()) {
    // The 1024 added to the order count in the test below leaves room for skipped numbers while
    // the book is still small. With first number 100 and last 102, a new 106 fills slots 3 to 5
    // with gaps and lands in slot 6.
    unsigned long long offset = static_cast<unsigned long long>(orderNo) - static_cast<unsigned long long>(firstNo_);
    // Numbers must rise (as the book requires) and stay dense enough; otherwise the
    // orders are kept without gaps and found by search.
    if (orderNo <= lastNo_ ||
        offset >= static_cast<unsigned long long>(kMaxNumbersPerOrder) * (static_cast<unsigned long long>(orderCount_) + 1024))
      keepOrdersWithoutGaps();
    else
      orders_.resize(offset, kGap);  // the numbers skipped
  }
  if (orders_.empty()) firstNo_ = orderNo;
  lastNo_ = orderNo;
  // Tested before the order is added: a size that is a multiple of the block length means that
  // this order opens a block.
  if (!byNumber_ && (orders_.size() & ((size_t{1} << kOrderBlockBits) - 1)) == 0) blockFirstNos_.push_back(orderNo);
  BookOrder& order = orders_.emplace_back();
  order.orderNo = orderNo;
  order.price = price;
  order.qty = qty;
  order.time = time;
  order.isBuy = isBuy;
  order.unpriced = !inLevel;
  ++orderCount_;
  int pos = static_cast<int>(orders_.size() - 1);
  if (inLevel) enterLevel(pos);
  return pos;
}

// Closes the gaps in place and switches findOrder to searching; byNumber_ stays false until
// clear(). With a gap in slot 1, the order in slot 2 moves to slot 1 and moved[2] becomes 1, which
// is then written into the level lists.
void TickOrderBook::keepOrdersWithoutGaps() {
  std::vector<unsigned> moved(orders_.size(), 0);
  size_t kept = 0;
  for (size_t i = 0; i < orders_.size(); ++i) {
    if (orders_[i].gap) continue;
    moved[i] = static_cast<unsigned>(kept);
    // The write position is at or before the read position, so no unread order is overwritten.
    orders_[kept++] = orders_[i];
  }
  orders_.resize(kept);
  // The levels name their orders by position.
  for (BookPriceLevel& level : levels_)
    for (std::vector<unsigned>* positions : {&level.buyOrders, &level.sellOrders})
      for (unsigned& p : *positions) p = moved[p];
  blockFirstNos_.clear();
  for (size_t i = 0; i < kept; i += size_t{1} << kOrderBlockBits) blockFirstNos_.push_back(orders_[i].orderNo);
  byNumber_ = false;
}

// Puts the order at the end of its price level's queue and adds its quantity to the side's sum.
// The best prices are not touched here.
void TickOrderBook::enterLevel(int orderPos) {
  BookOrder& order = orders_[static_cast<size_t>(orderPos)];
  // The level's id straight from the cache when it is there (no rank needed).
  const CachedLevel& cached = cachedLevel(order.price);
  order.level = cached.level >= 0 && cached.price == order.price ? cached.level
                                                                 : ranked_[static_cast<size_t>(levelFor(order.price))];
  BookPriceLevel& level = levelOf(order);
  if (order.isBuy) {
    level.buyQty += order.qty;
    ++level.buyCount;
    level.buyOrders.push_back(static_cast<unsigned>(orderPos));
  } else {
    level.sellQty += order.qty;
    ++level.sellCount;
    level.sellOrders.push_back(static_cast<unsigned>(orderPos));
  }
  // A queued order without quantity keeps a walk's sums right; one below zero does not.
  noteEntry(level, order.isBuy, order.time, order.qty < 0);
  order.queued = true;
  order.unpriced = false;
}

// Takes the order out of the level's count and marks it as gone, while its entry stays in the list
// for now. The quantity sum is left to the caller. An order that is not queued returns at once, so
// it is not counted out twice.
void TickOrderBook::leaveLevel(BookPriceLevel& level, BookOrder& order) {
  if (!order.queued) return;
  order.queued = false;
  std::vector<unsigned>& positions = order.isBuy ? level.buyOrders : level.sellOrders;
  unsigned& left = order.isBuy ? level.buyLeft : level.sellLeft;
  --(order.isBuy ? level.buyCount : level.sellCount);
  // Entries of orders that left are dropped once they are half of the list.
  if (++left >= 16 && left * 2 >= positions.size()) {
    // With 20 entries this comes at the 16th departure, with 100 at the 50th, so the cost of a
    // pass is spread over many departures. It relies on queued having been cleared above.
    dropEntriesOfOrdersThatLeft(positions, order.isBuy ? level.buyFront : level.sellFront);
    left = 0;
  }
}

void TickOrderBook::dropEntriesOfOrdersThatLeft(std::vector<unsigned>& positions, unsigned& front) const {
  // (The entries before the front are not read: their orders left.)
  unsigned* kept = positions.data();
  // The survivors move forward in place and keep their order, which is the queue order that the
  // reads depend on.
  for (const unsigned* p = positions.data() + front; p != positions.data() + positions.size(); ++p)
    if (orders_[*p].queued) *kept++ = *p;
  positions.erase(positions.begin() + (kept - positions.data()), positions.end());
  front = 0;
}

// Takes the order's remaining quantity out of its level and moves the best price on if that level
// was the best and is now empty. The order must already have a level.
void TickOrderBook::cancelAtLevel(BookOrder& order) {
  // An order that is not queued but still has quantity lowers the sum without lowering the queue.
  // The flag set below makes walks read that level's queue at once instead of deferring it.
  BookPriceLevel& level = levels_[static_cast<size_t>(order.level)];
  (order.isBuy ? level.buyIrregular : level.sellIrregular) |= !order.queued && order.qty != 0;
  if (order.isBuy) {
    level.buyQty -= order.qty;
    leaveLevel(level, order);
    if (level.price == bestBid_ && level.buyQty == 0) bestBid_ = bidFrom(rankOf(order) - 1);
  } else {
    level.sellQty -= order.qty;
    leaveLevel(level, order);
    if (level.price == bestAsk_ && level.sellQty == 0) bestAsk_ = askFrom(rankOf(order) + 1);
  }
  // Cleared last, since the sums above need it; a repeated cancel then subtracts 0.
  order.qty = 0;
}

void TickOrderBook::improveBest(long long price, bool isBuy) {
  if (isBuy && price > bestBid_) bestBid_ = price;
  if (!isBuy && price < bestAsk_) bestAsk_ = price;
}

// Searches from a rank down to the lowest price for the next best bid. A rank of -1, as when the
// lowest level has just emptied, gives 0, the mark for no bid.
long long TickOrderBook::bidFrom(int pos) const {
  for (int i = pos; i >= 0; --i) {
    long long q = levelAt(i).buyQty;
    if (i == 0 ? q > 0 : q != 0) return levelAt(i).price;
  }
  return 0;
}

long long TickOrderBook::askFrom(int pos) const {
  // A negative start is taken as rank 0, the lowest price.
  for (size_t i = static_cast<size_t>(std::max(pos, 0)); i < levelPrices_.size(); ++i) {
    long long q = levelAt(static_cast<int>(i)).sellQty;
    if (q != 0) return q < 0 ? NO_ASK : levelAt(static_cast<int>(i)).price;
  }
  return NO_ASK;
}

// The reference for buys is the best ask, then the best bid, the last trade and the previous
// close, whichever exists first. Sells look at the best bid before the best ask.
long long TickOrderBook::buyCageRef() const {
  if (bestAsk_ != NO_ASK) return bestAsk_;
  if (bestBid_ != 0) return bestBid_;
  return lastPrice_ != 0 ? lastPrice_ : prevClose_;
}

long long TickOrderBook::sellCageRef() const {
  if (bestBid_ != 0) return bestBid_;
  if (bestAsk_ != NO_ASK) return bestAsk_;
  return lastPrice_ != 0 ? lastPrice_ : prevClose_;
}

// Two percent above the reference, with the margin rounded down: 10000 gives 10200 and 10049 gives
// 10249. A sum that would overflow becomes the largest value.
long long TickOrderBook::cageAbove(long long ref) {
  long long margin = ref / 50;
  return margin > 0 && ref > std::numeric_limits<long long>::max() - margin ? std::numeric_limits<long long>::max()
                                                                           : ref + margin;
}

long long TickOrderBook::buyCageBound() const { return cageAbove(buyCageRef()); }

long long TickOrderBook::sellCageBound() const {
  long long ref = sellCageRef();
  // For a reference of 10000 the bound is 9800.
  return ref - ref / 50;
}

// The side with the higher order number, which came later, counts as the active one; equal numbers
// count as a sell. A trade of 200 at 10050 adds 2010.0 to the amount. The levels are not changed
// here.
void TickOrderBook::recordTrade(long long price, long long qty, long long buyNo, long long sellNo) {
  if (buyNo > sellNo) {
    activeBuyQty_ += qty;
    activeBuyAmount_ += static_cast<double>(price) / 1000.0 * static_cast<double>(qty);
  } else {
    activeSellQty_ += qty;
    activeSellAmount_ += static_cast<double>(price) / 1000.0 * static_cast<double>(qty);
  }
  lastPrice_ = price;
  if (price > highPrice_) highPrice_ = price;
  if (price < lowPrice_) lowPrice_ = price;
}

// Copies the level's queued orders into the entry until the running quantity reaches the target;
// the order that reaches it is still included.
void TickOrderBook::fillSide(const BookPriceLevel& level, bool bidSide, bool queueDetail, DepthLevel& out,
                             long long target, long long& running) const {
  if (!queueDetail) return;
  const std::vector<unsigned>& positions = bidSide ? level.buyOrders : level.sellOrders;
  unsigned& front = bidSide ? level.buyFront : level.sellFront;
  bool leading = true;  // only entries of orders that left met so far
  for (size_t i = front; i < positions.size(); ++i) {
    const BookOrder& order = orders_[positions[i]];
    if (!order.queued) {
      // A const read also moves the level's front past the leading entries that left. For gone,
      // gone, queued, gone, the front becomes 2, and the next read starts there.
      if (leading) front = static_cast<unsigned>(i + 1);
      continue;
    }
    leading = false;
    out.addToQueue(order.time, order.qty);
    running += order.qty;
    if (running >= target) break;
  }
}

// Walks away from the best price and adds the levels that have quantity and lie inside the cage,
// then pads with zero entries up to want. A fromRank of -1 yields padding alone.
void TickOrderBook::readDepthSide(DepthSide& side, bool bidSide, int fromRank, size_t want, bool queueDetail,
                                  long long target, bool deferQueues, long long limit) const {
  // The cage bounds (none when the cage is off) stay as they are during the read.
  long long lowestAsk = priceCage_ ? sellCageBound() : std::numeric_limits<long long>::min();
  long long highestBid = priceCage_ ? buyCageBound() : std::numeric_limits<long long>::max();
  bool limited = limit != kNoWalkLimit;
  // Without a target the number of entries ends the walk; with one, the quantity gathered from the
  // queues does.
  auto more = [&](long long running) { return target == 0 ? side.size() < want : running < target; };
  long long running = 0;
  int ranks = static_cast<int>(levelPrices_.size());
  if (!bidSide) {
    long long highest = limited ? limit : std::numeric_limits<long long>::max();
    for (int i = fromRank; fromRank >= 0 && i < ranks && more(running); ++i) {
      const BookPriceLevel& level = levelAt(i);
      if (level.price > highest) break;
      // Levels outside the cage are passed over and do not end the walk, as later asks are higher
      // and may lie inside it.
      if (level.sellQty < 1 || level.price < lowestAsk) continue;
      DepthLevel& shown = side.push(level.price, level.sellQty, level.sellCount);
      // Deferring needs a queue that agrees with the level's sum, so an irregular level is read
      // now.
      if (deferQueues && !level.sellIrregular)
        deferQueue(shown, ranked_[static_cast<size_t>(i)], level.sellLastTime, target, running);
      else if (queueDetail)
        fillSide(level, false, queueDetail, shown, target, running);
    }
  } else {
    long long lowest = limited ? limit : std::numeric_limits<long long>::min();
    for (int i = fromRank; i >= 0 && more(running); --i) {
      const BookPriceLevel& level = levelAt(i);
      if (level.price < lowest) break;
      if (level.buyQty <= 0 || level.price > highestBid) continue;
      DepthLevel& shown = side.push(level.price, level.buyQty, level.buyCount);
      if (deferQueues && !level.buyIrregular)
        deferQueue(shown, ranked_[static_cast<size_t>(i)], level.buyLastTime, target, running);
      else if (queueDetail)
        fillSide(level, true, queueDetail, shown, target, running);
    }
  }
  while (side.size() < want) side.push(0, 0, 0);
}

// Inlined into the reads of first levels, which run before every admitted order.
[[gnu::always_inline]] inline bool TickOrderBook::readBestLevel(bool bidSide, DepthSide& out) const {
  // The level of the best price (no rank needed), when it is the first level a read from
  // the best price gives.
  const BookPriceLevel* best = cachedBestLevel(bidSide);
  if (!best) return false;
  const BookPriceLevel& level = *best;
  long long qty = bidSide ? level.buyQty : level.sellQty;
  // Nothing has been pushed yet at this point, so after a false the caller can run the full walk
  // on an empty side.
  if (qty < 1 || !insideDepthCage(level.price, bidSide)) return false;
  out.push(level.price, qty, bidSide ? level.buyCount : level.sellCount);
  return true;
}

void TickOrderBook::getDepthSide(bool bidSide, int depth, bool queueDetail, DepthSide& out, long long target) const {
  out.clear();
  size_t want = depth > 0 ? static_cast<size_t>(depth) : 0;
  if (want == 1 && !queueDetail && target == 0 && readBestLevel(bidSide, out)) return;
  int best = bestRank(bidSide);
  readDepthSide(out, bidSide, best, want, queueDetail, target);
}

// Reads levels until their quantity covers the target or the price passes the limit. As want is 0,
// there is no padding, and a target of 0 gives an empty side.
void TickOrderBook::getWalkSide(bool bidSide, DepthSide& out, long long target, long long limit) const {
  out.clear();
  int best = bestRank(bidSide);
  readDepthSide(out, bidSide, best, 0, true, target, true, limit);
}

// Fills in a queue that the walk put off. It reads the book as it stands now, so it has to run
// before the book changes. The running sum starts at 0, so deferredTarget counts from this level
// alone.
void TickOrderBook::readDeferredQueue(DepthLevel& level, bool bidSide) const {
  if (!level.queueDeferred()) return;
  long long running = 0;
  fillSide(levels_[static_cast<size_t>(level.deferredLevel)], bidSide, true, level, level.deferredTarget, running);
  level.deferredLevel = -1;
}

// Returns the depth asked for, not the number of levels that have quantity.
int TickOrderBook::getDepth(int depth, bool queueDetail, DepthBook& out, long long target) const {
  getDepthSide(false, depth, queueDetail, out.asks, target);
  getDepthSide(true, depth, queueDetail, out.bids, target);
  copyTotals(out);
  return depth;
}

void TickOrderBook::getFirstLevels(DepthBook& out) const {
  // Read before every admitted order: each side straight from the level cache when it
  // can be, without a call or a loop over the sides.
  out.asks.clear();
  if (!readBestLevel(false, out.asks)) readDepthSide(out.asks, false, bestRank(false), 1, false, 0);
  out.bids.clear();
  if (!readBestLevel(true, out.bids)) readDepthSide(out.bids, true, bestRank(true), 1, false, 0);
  copyTotals(out);
}

void TickOrderBook::copyTotals(DepthBook& out) const {
  out.activeBuyQty = activeBuyQty_;
  out.activeSellQty = activeSellQty_;
  out.activeBuyAmount = activeBuyAmount_;
  out.activeSellAmount = activeSellAmount_;
  out.lastPrice = lastPrice_;
  out.highPrice = highPrice_;
  // NO_ASK here means that no trade has set a low yet, and it is shown as 0.
  out.lowPrice = lowPrice_ == NO_ASK ? 0 : lowPrice_;
  out.bestBid = bestBid_;
  out.bestAsk = bestAsk_;
}

void TickOrderBook::completeDepthSide(DepthBook& out, bool bidSide, int depth) const {
  DepthSide& side = bidSide ? out.bids : out.asks;
  size_t want = depth > 0 ? static_cast<size_t>(depth) : 0;
  if (side.size() != 1 || want <= 1) return;
  // Orders mostly trade with the first levels: the others are read when reached.
  side.setFullSize(want);
}

// Makes sure entry i can be read and returns false when it lies beyond the announced size. With
// one entry read and i = 3, up to three more levels are added, and zero entries fill what the book
// lacks.
bool TickOrderBook::readDepthEntry(DepthSide& side, bool bidSide, size_t i) const {
  if (i < side.size()) return true;
  if (i >= side.fullSize() || side.empty()) return false;
  // The levels after the last entry read, as one read of them all would give them (the
  // book and its cage bounds are as they were): up to entry i.
  if (side.back().price == 0) {
    while (side.size() <= i) side.push(0, 0, 0);  // no level beyond
    return true;
  }
  int rank = findLevel(side.back().price);
  readDepthSide(side, bidSide, rank < 0 ? -1 : bidSide ? rank - 1 : rank + 1, i + 1, false, 0);
  return true;
}

// Adds levels behind the last entry until the quantity of those further levels reaches the target.
// A last entry with price 0 is padding, which means there is nothing beyond it.
void TickOrderBook::extendDepth(DepthBook& out, long long target, bool bidSide) const {
  DepthSide& side = bidSide ? out.bids : out.asks;
  if (side.empty() || side.back().price == 0 || target <= 0) return;
  int pos = findLevel(side.back().price);
  if (pos < 0) return;
  long long sum = 0;
  for (int i = bidSide ? pos - 1 : pos + 1; i >= 0 && i < static_cast<int>(levelPrices_.size()); i += bidSide ? -1 : 1) {
    const BookPriceLevel& level = levelAt(i);
    long long q = bidSide ? level.buyQty : level.sellQty;
    if (q <= 0) continue;
    if (insideDepthCage(level.price, bidSide))
      side.push(level.price, q, bidSide ? level.buyCount : level.sellCount);
    sum += q;
    if (sum >= target) break;
  }
}

// Gives the price of the first level that a depth read would show, without building the side; 0
// means there is none.
long long TickOrderBook::firstDepthPrice(bool bidSide) const {
  if (bidSide) {
    for (int i = bestBid_ == 0 ? -1 : findLevel(bestBid_); i >= 0; --i) {
      const BookPriceLevel& level = levelAt(i);
      if (level.buyQty > 0 && insideDepthCage(level.price, true)) return level.price;
    }
    return 0;
  }
  int start = bestAsk_ == NO_ASK ? -1 : findLevel(bestAsk_);
  for (size_t i = static_cast<size_t>(std::max(start, 0)); start >= 0 && i < levelPrices_.size(); ++i) {
    const BookPriceLevel& level = levelAt(static_cast<int>(i));
    if (level.sellQty >= 1 && insideDepthCage(level.price, false)) return level.price;
  }
  return 0;
}

// Splits the volume on the order's own side into better, equal and worse prices, and finds how
// much of the equal part is ahead in the queue. The tick is either already in the book
// (tickApplied) or still to come.
BookQueuePosition& TickOrderBook::getQueuePosition(const StockUserOrderRecord& order, BookQueuePosition& out,
                                               const StockTickQuote& tick, bool includeIncoming,
                                               bool tickApplied) const {
  out = BookQueuePosition();
  bool buy = order.isBuy;
  long long w = order.workingPrice;
  bool incoming = tick.isOrder() && tick.orderType >= TICK_MARKET_ORDER && tick.orderType <= TICK_OWN_BEST_ORDER;
  bool opposite = incoming && tick.isBuy != buy && includeIncoming;
  bool sameSide = incoming && tick.isBuy == buy;
  long long rest = tick.qty;
  auto better = [&](long long h) { return buy ? h > w : h < w; };
  int start = bestRank(buy);
  int n = static_cast<int>(levelPrices_.size());
  for (int i = start; start >= 0 && i >= 0 && i < n; i += buy ? -1 : 1) {
    const BookPriceLevel& level = levelAt(i);
    long long h = level.price;
    long long e = buy ? level.buyQty : level.sellQty;
    long long taken = 0;
    // An incoming order of the other side takes from the best levels first. A sell of 300 at 10000
    // against bids of 200 at 10020 and 500 at 10000 empties the first and leaves 400 at the
    // second.
    if (opposite && (buy ? h >= tick.price : h <= tick.price)) {
      taken = std::min(rest, e);
      rest -= taken;
      e -= taken;
    }
    if (h == w) {
      out.openVolumeAtOrderPrice += e;
      long long ahead = 0;
      const std::vector<unsigned>& positions = buy ? level.buyOrders : level.sellOrders;
      for (size_t k = buy ? level.buyFront : level.sellFront; k < positions.size(); ++k) {
        const BookOrder& o = orders_[positions[k]];
        if (o.queued && o.time <= order.arrivalTime) ahead += o.qty;
      }
      // What the incoming order takes comes off the front of the queue, so it shortens the volume
      // ahead, though not below 0.
      out.priorOpenVolumeAtOrderPrice += std::max(ahead - taken, 0LL);
    } else if (better(h)) {
      out.openVolumeWithBetterPrice += e;
      if (e != 0) ++out.depthWithBetterPrice;
    } else {
      out.openVolumeWithWorsePrice += e;
    }
  }
  if (sameSide && rest > 0 && n > 0) {
    // The incoming order first trades with the other side.
    if (!buy) {
      // What it could trade with the bids at or above its price is taken off; the remainder is
      // what would rest in the book.
      for (int i = n - 1; i >= 0 && levelAt(i).price >= tick.price && rest > 0; --i)
        rest = std::max(rest - levelAt(i).buyQty, 0LL);
    } else {
      for (int i = 0; i < n && levelAt(i).price <= tick.price && rest > 0; ++i)
        rest = std::max(rest - levelAt(i).sellQty, 0LL);
    }
  }
  if (!sameSide) return out;
  long long* bucket = tick.price == w   ? &out.openVolumeAtOrderPrice
                      : better(tick.price) ? &out.openVolumeWithBetterPrice
                                           : &out.openVolumeWithWorsePrice;
  bool ahead = tick.timestamp <= order.arrivalTime;
  // The book already holds the tick's full quantity, so the part that trades is removed. For 500
  // of which 200 trade, rest is 300 and the bucket changes by -200.
  if (tickApplied) {
    if (rest == 0) {
      int at = findLevel(tick.price);
      if (at >= 0 && (buy ? levelAt(at).buyQty : levelAt(at).sellQty) == tick.qty)
        --out.depthWithBetterPrice;
    }
    *bucket += rest - tick.qty;
    if (tick.price == w && ahead) out.priorOpenVolumeAtOrderPrice += rest - tick.qty;
  } else if (includeIncoming && rest > 0) {
    *bucket += rest;
    if (bucket == &out.openVolumeWithBetterPrice) ++out.depthWithBetterPrice;
    if (tick.price == w && ahead) out.priorOpenVolumeAtOrderPrice += rest;
  }
  return out;
}

// Empties the book and returns to slots by number. The last, high and low trade prices are kept,
// so the cage references can still fall back on the last price.
void TickOrderBook::clear() {
  orders_ = decltype(orders_)();  // its storage goes back (it counts against the memory limit)
  blockFirstNos_.clear();
  byNumber_ = true;
  levels_.clear();
  levelPrices_.clear();
  ranked_.clear();
  rankOfLevel_.clear();
  // Ids start again from 0, so an old cache entry would point to a wrong or absent level.
  levelCache_.assign(levelCache_.size(), CachedLevel());
  orderCount_ = 0;
  bestBid_ = 0;
  bestAsk_ = NO_ASK;
  resetTradeTotals();
}

void TickOrderBook::resetTradeTotals() {
  activeBuyQty_ = activeSellQty_ = 0;
  activeBuyAmount_ = activeSellAmount_ = 0;
}

// Returns -1 for an unknown number, which sets it apart from a cancelled order, whose quantity is
// 0.
long long TickOrderBook::orderQty(long long orderNo) const {
  int pos = findOrder(orderNo);
  return pos < 0 ? -1 : orders_[static_cast<size_t>(pos)].qty;
}

// A price without a level gives 0, the same as a level with nothing left on that side.
long long TickOrderBook::levelQty(long long price, bool buySide) const {
  int pos = findLevel(price);
  if (pos < 0) return 0;
  return buySide ? levelAt(pos).buyQty : levelAt(pos).sellQty;
}

int TickOrderBook::levelCount(long long price, bool buySide) const {
  int pos = findLevel(price);
  if (pos < 0) return 0;
  return buySide ? levelAt(pos).buyCount : levelAt(pos).sellCount;
}

}  // namespace vlm::MatchingEnginePlugin

// The depth of an exchange order book as the stock tick handlers read it: each side's
// price levels from the best price outwards, with the book's trade totals. The handler
// keeps one per use and the book refills it; refilling keeps the storage of the levels
// and their queues.
#pragma once

#include <algorithm>
#include <vector>

#include "plugins/matching_engine/core/queue_position.h"

namespace vlm::MatchingEnginePlugin {

// The quantity of the exchange orders of one order time at one price.
struct QueueEntry {
  long long time = 0;
  long long qty = 0;
};

struct DepthLevel {
  long long price = 0;  // 0 for the padding entries after the last level
  long long qty = 0;
  int orderCount = 0;
  std::vector<QueueEntry> queue;  // by time, one entry per time; filled on request
  // A level whose queue a walk reads only when it needs it (TickOrderBook::getWalkSide):
  // the book's level (-1 when the queue is read or not asked for), the quantity the queue
  // must hold from this level on, and the latest time of the level's orders.
  int deferredLevel = -1;
  long long deferredTarget = 0;
  long long lastTime = 0;

  bool queueDeferred() const { return deferredLevel >= 0; }

  // Adds `q` to the entry of `time` (created when missing).
  void addToQueue(long long time, long long q) {
    if (queue.empty() || queue.back().time < time) {
      queue.push_back({time, q});
      return;
    }
    auto it = std::lower_bound(queue.begin(), queue.end(), time,
                               [](const QueueEntry& e, long long t) { return e.time < t; });
    if (it != queue.end() && it->time == time)
      it->qty += q;
    else
      queue.insert(it, {time, q});
  }
};

// One side's levels, best first. `clear` keeps the storage for the next fill. A side may
// stand for more entries than it holds: the book reads the rest when they are reached
// (TickOrderBook::readDepthEntry), as they were when the side was filled.
class DepthSide {
 public:
  void clear() {
    size_ = 0;
    fullSize_ = 0;
  }
  size_t size() const { return size_; }
  // The entries the side stands for: those it holds and those still to read.
  size_t fullSize() const { return std::max(size_, fullSize_); }
  void setFullSize(size_t n) { fullSize_ = n; }
  bool empty() const { return size_ == 0; }
  DepthLevel& operator[](size_t i) { return levels_[i]; }
  const DepthLevel& operator[](size_t i) const { return levels_[i]; }
  DepthLevel& back() { return levels_[size_ - 1]; }
  const DepthLevel& back() const { return levels_[size_ - 1]; }
  DepthLevel& push(long long price, long long qty, int count) {
    if (size_ == levels_.size()) levels_.emplace_back();
    DepthLevel& level = levels_[size_++];
    level.price = price;
    level.qty = qty;
    level.orderCount = count;
    level.queue.clear();
    level.deferredLevel = -1;
    return level;
  }
  // The first level's price, 0 when the side has none.
  long long firstPrice() const { return size_ ? levels_[0].price : 0; }

 private:
  std::vector<DepthLevel> levels_;
  size_t size_ = 0;
  size_t fullSize_ = 0;
};

struct DepthBook {
  DepthSide asks;  // lowest first
  DepthSide bids;  // highest first
  long long activeBuyQty = 0;
  long long activeSellQty = 0;
  double activeBuyAmount = 0;
  double activeSellAmount = 0;
  long long lastPrice = 0;
  long long highPrice = 0;
  long long lowPrice = 0;  // 0 when there was no trade
  long long bestBid = 0;
  long long bestAsk = 0;

  // Best bid and best ask both set and the ask not above the bid (call auctions).
  bool crossed() const {
    long long bid = bids.firstPrice(), ask = asks.firstPrice();
    return bid != 0 && ask != 0 && ask <= bid;
  }
};

// Where a resting user order stands in the exchange queue of its side: the core record
// and the part of the quantity at its price queued ahead of it.
struct BookQueuePosition : QueuePosition {
  long long priorOpenVolumeAtOrderPrice = 0;
};

}  // namespace vlm::MatchingEnginePlugin

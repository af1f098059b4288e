// A generated tick stream of one symbol for the simulator benchmarks: a FIFO exchange book
// (price levels of queues) so that trades name real orders at real prices. Each step is a
// passive limit order (most near the middle, some 2,000 ticks away), a cancel of a live
// order, or an aggressive order taking the best opposite level, published as the exchange
// publishes it (Shanghai shows an aggressive order's trades first and only its rest as an
// order). A step hook sees the book after every step (best prices, top levels), so a
// benchmark can place user orders or take snapshots and bars from the same market.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "plugins/matching_engine/stock_tick/stock_tick_quote.h"

namespace vlm::tick_stream {

using MatchingEnginePlugin::StockTickQuote;

constexpr long long kDay = 1704153600000LL;      // 2024.01.02T00:00:00.000
constexpr long long kStart = kDay + 34'201'000;  // 09:30:01
constexpr long long kMiddle = 100'000;           // 100.000
constexpr long long kTick = 10;                  // 0.01

class Generator {
 public:
  Generator(bool shanghai, unsigned seed) : shanghai_(shanghai), rng_(seed) {}

  // `count` ticks; `afterStep` (optional) runs after every step with the ticks so far.
  std::vector<StockTickQuote> run(size_t count, const std::function<void(const Generator&)>& afterStep = {}) {
    while (ticks_.size() < count) {
      time_ += 5;
      unsigned r = rng_() % 100;
      if (r < 50)
        passive();
      else if (r < 70)
        cancelOne();
      else
        aggressive();
      if (afterStep) afterStep(*this);
    }
    ticks_.resize(count);
    return ticks_;
  }

  long long bestBid() const { return bids_.empty() ? kMiddle - kTick : bids_.rbegin()->first; }
  long long bestAsk() const { return asks_.empty() ? kMiddle + kTick : asks_.begin()->first; }
  long long time() const { return time_; }
  size_t tickCount() const { return ticks_.size(); }
  const StockTickQuote& tickAt(size_t i) const { return ticks_[i]; }
  // The best `n` levels of a side as (price, quantity), best first.
  std::vector<std::pair<long long, long long>> levels(bool bids, size_t n) const {
    std::vector<std::pair<long long, long long>> out;
    auto add = [&](const auto& level) {
      long long qty = 0;
      for (long long no : level.second) qty += orders_[static_cast<size_t>(no)].qty;
      out.emplace_back(level.first, qty);
    };
    if (bids) {
      for (auto it = bids_.rbegin(); it != bids_.rend() && out.size() < n; ++it) add(*it);
    } else {
      for (auto it = asks_.begin(); it != asks_.end() && out.size() < n; ++it) add(*it);
    }
    return out;
  }

 private:
  struct Order {
    long long price, qty;
    bool buy;
  };
  using Levels = std::map<long long, std::deque<long long>>;

  StockTickQuote tick(int source, int type, long long price, long long qty, long long buyNo, long long sellNo,
                      bool buy) {
    StockTickQuote q;
    q.timestamp = time_;
    q.sourceType = source;
    q.orderType = type;
    q.price = price;
    q.qty = qty;
    q.buyNo = buyNo;
    q.sellNo = sellNo;
    q.isBuy = buy;
    q.seqNum = ++seq_;
    return q;
  }
  void addOrderTick(long long no, long long price, long long qty, bool buy) {
    ticks_.push_back(tick(0, 2, price, qty, buy ? no : 0, buy ? 0 : no, buy));
  }
  void rest(long long no, long long price, long long qty, bool buy) {
    orders_.resize(static_cast<size_t>(no) + 1);
    orders_[static_cast<size_t>(no)] = {price, qty, buy};
    (buy ? bids_ : asks_)[price].push_back(no);
    live_.push_back(no);
  }

  void passive() {
    bool buy = rng_() % 2;
    long long a = rng_() % 2000, b = rng_() % 2000;
    long long offset = 1 + a * b / 2000;  // most orders near the middle, some 2,000 ticks away
    long long price = buy ? bestAsk() - offset * kTick : bestBid() + offset * kTick;
    long long qty = 100 * (1 + rng_() % 10);
    long long no = ++orderNo_;
    addOrderTick(no, price, qty, buy);
    rest(no, price, qty, buy);
  }

  void cancelOne() {
    while (!live_.empty()) {
      size_t at = rng_() % live_.size();
      long long no = live_[at];
      live_[at] = live_.back();
      live_.pop_back();
      Order& o = orders_[static_cast<size_t>(no)];
      if (o.qty == 0) continue;
      if (shanghai_)
        ticks_.push_back(tick(0, 10, o.price, o.qty, o.buy ? no : 0, o.buy ? 0 : no, o.buy));
      else
        ticks_.push_back(tick(1, 1, 0, o.qty, o.buy ? no : 0, o.buy ? 0 : no, o.buy));
      Levels& side = o.buy ? bids_ : asks_;
      auto level = side.find(o.price);
      level->second.erase(std::find(level->second.begin(), level->second.end(), no));
      if (level->second.empty()) side.erase(level);
      o.qty = 0;
      return;
    }
    passive();
  }

  void aggressive() {
    bool buy = rng_() % 2;
    Levels& other = buy ? asks_ : bids_;
    if (other.empty()) return passive();
    auto level = buy ? other.begin() : std::prev(other.end());
    long long price = level->first;
    long long qty = 100 * (1 + rng_() % 20);
    long long no = ++orderNo_;
    if (!shanghai_) addOrderTick(no, price, qty, buy);
    std::deque<long long>& queue = level->second;
    while (qty > 0 && !queue.empty()) {
      Order& maker = orders_[static_cast<size_t>(queue.front())];
      long long traded = std::min(qty, maker.qty);
      ticks_.push_back(tick(1, 0, price, traded, buy ? no : queue.front(), buy ? queue.front() : no, buy));
      qty -= traded;
      maker.qty -= traded;
      if (maker.qty == 0) queue.pop_front();
    }
    if (queue.empty()) other.erase(level);
    if (qty > 0) {
      if (shanghai_) addOrderTick(no, price, qty, buy);
      rest(no, price, qty, buy);
    } else {
      orders_.resize(static_cast<size_t>(no) + 1);
    }
  }

  bool shanghai_;
  std::mt19937 rng_;
  std::vector<StockTickQuote> ticks_;
  std::vector<Order> orders_;
  std::vector<long long> live_;
  Levels bids_, asks_;
  long long time_ = kStart;
  long long seq_ = 0;
  long long orderNo_ = 0;
};

}  // namespace vlm::tick_stream

// The exchange order books of the stock tick simulators (levels, best prices and trade
// totals after sequences of ticks, depth reads, queue positions) and the order of the
// opening-call heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "plugins/matching_engine/stock_tick/stock_tick_handler.h"
#include "plugins/matching_engine/stock_tick/tick_heap.h"
#include "plugins/matching_engine/stock_tick/xshe_order_book.h"
#include "plugins/matching_engine/stock_tick/xshg_order_book.h"

namespace vlm::MatchingEnginePlugin {
namespace stock_tick_book_test {

constexpr long long kDay = 1704153600000LL;  // 2024.01.02
long long at(int h, int m) { return kDay + (h * 3600LL + m * 60LL) * 1000; }

StockTickQuote orderTick(long long t, long long no, long long price, long long qty, bool buy, int type = 2) {
  StockTickQuote q;
  q.timestamp = t;
  q.sourceType = ORDER_TICK;
  q.orderType = type;
  q.price = price;
  q.qty = qty;
  (buy ? q.buyNo : q.sellNo) = no;
  q.isBuy = buy;
  q.seqNum = no;
  return q;
}

StockTickQuote tradeTick(long long t, long long price, long long qty, long long buyNo, long long sellNo) {
  StockTickQuote q;
  q.timestamp = t;
  q.sourceType = TRADE_TICK;
  q.orderType = TICK_DEAL;
  q.price = price;
  q.qty = qty;
  q.buyNo = buyNo;
  q.sellNo = sellNo;
  return q;
}

StockTickQuote cancelTick(long long t, long long no, bool buy) {
  StockTickQuote q = tradeTick(t, 0, 0, buy ? no : 0, buy ? 0 : no);
  q.orderType = TICK_CANCEL_TRADE;
  return q;
}

struct Level {
  long long price;
  bool buy;
  long long qty;
  int count;
};

struct BookCase {
  const char* name;
  bool shanghai;
  const char* symbol;
  long long prevClose;
  std::vector<StockTickQuote> ticks;
  long long bestBid, bestAsk;
  std::vector<Level> levels;
  long long activeBuyQty, activeSellQty;
  double activeBuyAmount;
  long long last, high, low;
};

const long long T = at(10, 0);

std::vector<BookCase> bookCases() {
  return {
      {"limits set both best prices", false, "000001", 0,
       {orderTick(T, 1, 10000, 300, true), orderTick(T, 2, 9990, 200, true), orderTick(T, 3, 10010, 100, false)},
       10000, 10010, {{10000, true, 300, 1}, {10010, false, 100, 1}}, 0, 0, 0, 0, 0, NO_ASK},
      {"cancelling the only best bid moves it down", false, "000001", 0,
       {orderTick(T, 1, 10000, 300, true), orderTick(T, 2, 9990, 200, true), cancelTick(T, 1, true)},
       9990, NO_ASK, {{10000, true, 0, 0}, {9990, true, 200, 1}}, 0, 0, 0, 0, 0, NO_ASK},
      {"cancelling the only ask leaves none", false, "000001", 0,
       {orderTick(T, 1, 10010, 100, false), cancelTick(T, 1, false)}, 0, NO_ASK, {{10010, false, 0, 0}}, 0, 0, 0, 0,
       0, NO_ASK},
      {"a trade whose buy number is larger is an active buy", false, "000001", 0,
       {orderTick(T, 400, 10000, 300, false), orderTick(T, 500, 10000, 100, true), tradeTick(T, 10000, 100, 500, 400)},
       0, 10000, {{10000, true, 0, 0}, {10000, false, 200, 1}}, 100, 0, 1000.0, 10000, 10000, 10000},
      {"a trade whose sell number is larger is an active sell", false, "000001", 0,
       {orderTick(T, 400, 10000, 300, true), orderTick(T, 500, 10000, 100, false), tradeTick(T, 10000, 100, 400, 500)},
       10000, NO_ASK, {{10000, true, 200, 1}, {10000, false, 0, 0}}, 0, 100, 0, 10000, 10000, 10000},
      {"a trade naming a missing order changes nothing", false, "000001", 0,
       {orderTick(T, 1, 10000, 300, true), tradeTick(T, 10000, 100, 1, 7)}, 10000, NO_ASK, {{10000, true, 300, 1}}, 0,
       0, 0, 0, 0, NO_ASK},
      {"a caged buy enters the level without the best bid", false, "300001", 10000,
       {orderTick(at(9, 31), 1, 10201, 100, true)}, 0, NO_ASK, {{10201, true, 100, 1}}, 0, 0, 0, 0, 0, NO_ASK},
      {"no cage before 9:30", false, "300001", 10000, {orderTick(at(9, 29), 1, 10201, 100, true)}, 10201, NO_ASK,
       {{10201, true, 100, 1}}, 0, 0, 0, 0, 0, NO_ASK},
      {"a market buy without asks waits outside the levels, then rests at its trade price", false, "000001", 0,
       {orderTick(T, 1, 0, 100, true, TICK_MARKET_ORDER), orderTick(T, 2, 10000, 80, false),
        tradeTick(T, 10000, 50, 1, 2)},
       10000, 10000, {{10000, true, 50, 1}, {10000, false, 30, 1}}, 0, 50, 0, 10000, 10000, 10000},
      {"a market sell takes the best bid as its price", false, "000001", 0,
       {orderTick(T, 1, 9990, 100, true), orderTick(T, 2, 0, 40, false, TICK_MARKET_ORDER)}, 9990, 9990,
       {{9990, true, 100, 1}, {9990, false, 40, 1}}, 0, 0, 0, 0, 0, NO_ASK},
      {"Shanghai: a trade with the buy order missing lowers the resting sell", true, "600000", 0,
       {orderTick(T, 800, 10000, 500, false), tradeTick(T, 10000, 200, 900, 800)}, 0, 10000,
       {{10000, false, 300, 1}}, 200, 0, 2000.0, 10000, 10000, 10000},
      {"Shanghai: a trade with both orders missing still sets the prices", true, "600000", 0,
       {tradeTick(T, 10100, 100, 5, 6), tradeTick(T, 9900, 100, 8, 7)}, 0, NO_ASK, {}, 100, 100, 990.0, 9900, 10100,
       9900},
      {"Shanghai: a cancel of a missing order changes nothing", true, "600000", 0,
       {orderTick(T, 1, 10000, 100, true), cancelTick(T, 5, true)}, 10000, NO_ASK, {{10000, true, 100, 1}}, 0, 0, 0, 0,
       0, NO_ASK},
      {"Shanghai: no cage", true, "300001", 0, {orderTick(T, 1, 90000, 100, true)}, 90000, NO_ASK,
       {{90000, true, 100, 1}}, 0, 0, 0, 0, 0, NO_ASK},
  };
}

template <class Book>
void checkCase(Book& book, const BookCase& c) {
  for (const StockTickQuote& tick : c.ticks) applyTickToBook(book, tick);
  EXPECT_EQ(book.bestBid(), c.bestBid) << c.name;
  EXPECT_EQ(book.bestAsk(), c.bestAsk) << c.name;
  for (const Level& level : c.levels) {
    EXPECT_EQ(book.levelQty(level.price, level.buy), level.qty) << c.name << " at " << level.price;
    EXPECT_EQ(book.levelCount(level.price, level.buy), level.count) << c.name << " at " << level.price;
  }
  EXPECT_EQ(book.activeBuyQty(), c.activeBuyQty) << c.name;
  EXPECT_EQ(book.activeSellQty(), c.activeSellQty) << c.name;
  EXPECT_DOUBLE_EQ(book.activeBuyAmount(), c.activeBuyAmount) << c.name;
  EXPECT_EQ(book.lastPrice(), c.last) << c.name;
  EXPECT_EQ(book.highPrice(), c.high) << c.name;
  EXPECT_EQ(book.lowPrice(), c.low) << c.name;
}

TEST(StockTickBooks, LevelsBestPricesAndTotalsAfterTickSequences) {
  for (const BookCase& c : bookCases()) {
    if (c.shanghai) {
      XSHGOrderBook book(c.symbol);
      checkCase(book, c);
    } else {
      XSHEOrderBook book(c.symbol, c.prevClose);
      checkCase(book, c);
    }
  }
}

TEST(StockTickBooks, ShanghaiRefusesOtherOrderTypesBeforeAnyChange) {
  XSHGOrderBook book("600000");
  EXPECT_THROW(applyTickToBook(book, orderTick(T, 1, 10000, 100, true, TICK_MARKET_ORDER)), RuntimeException);
  EXPECT_EQ(book.orderCount(), 0);
}

TEST(StockTickBooks, DepthIsPaddedAndQueueDetailStopsAtTheTarget) {
  XSHEOrderBook book("000001", 0);
  for (const StockTickQuote& tick : {orderTick(T, 1, 10010, 100, false), orderTick(T + 1, 2, 10010, 200, false),
                                     orderTick(T + 2, 3, 10020, 300, false), orderTick(T, 4, 9990, 50, true)})
    applyTickToBook(book, tick);
  DepthBook depth;
  book.getDepth(5, false, depth, 0);
  ASSERT_EQ(depth.asks.size(), 5u);
  EXPECT_EQ(depth.asks[0].price, 10010);
  EXPECT_EQ(depth.asks[0].qty, 300);
  EXPECT_EQ(depth.asks[0].orderCount, 2);
  EXPECT_EQ(depth.asks[1].price, 10020);
  EXPECT_EQ(depth.asks[2].price, 0);
  EXPECT_EQ(depth.bids[0].price, 9990);
  // Queue detail with target 0 records only the first order of each level.
  book.getDepth(5, true, depth, 0);
  ASSERT_EQ(depth.asks[0].queue.size(), 1u);
  EXPECT_EQ(depth.asks[0].queue[0].qty, 100);
  // With a target, asks are taken until the queue holds it.
  book.getDepth(1, true, depth, 350);
  ASSERT_EQ(depth.asks.size(), 2u);
  EXPECT_EQ(depth.asks[0].queue.size(), 2u);
  EXPECT_EQ(depth.asks[1].price, 10020);
  // Extending fetches the levels beyond the last one for a quantity.
  book.getDepth(1, false, depth, 0);
  book.extendDepth(depth, 100, false);
  ASSERT_EQ(depth.asks.size(), 2u);
  EXPECT_EQ(depth.asks[1].price, 10020);
}

// A side completed for an order stands for the levels a full read of that depth gives;
// its entries, read one by one as sweeps reach them, are those levels (an emptied level
// skipped, padding past the last), and what orders took from the entries read stays.
TEST(StockTickBooks, ACompletedSideReadsTheLevelsOfAFullReadWhenReached) {
  XSHEOrderBook book("000001", 0);
  long long no = 0;
  for (long long p : {10010, 10020, 10030, 10040}) applyTickToBook(book, orderTick(T, ++no, p, p - 9900, false));
  for (long long p : {9990, 9980}) applyTickToBook(book, orderTick(T, ++no, p, 200, true));
  applyTickToBook(book, orderTick(T, ++no, 9980, 50, true));
  applyTickToBook(book, cancelTick(T, 2, false));  // 10020 empties
  using Entry = std::tuple<long long, long long, int>;
  struct Case {
    int depth;
    bool bids;
  };
  for (Case c : {Case{3, false}, Case{6, false}, Case{5, true}, Case{1, true}}) {
    DepthBook full, lazy;
    book.getDepth(c.depth, false, full, 0);
    book.getDepth(1, false, lazy, 0);
    book.completeDepthSide(lazy, c.bids, c.depth);
    DepthSide& side = c.bids ? lazy.bids : lazy.asks;
    const DepthSide& whole = c.bids ? full.bids : full.asks;
    side[0].qty -= 10;  // an order took from the first level
    std::vector<Entry> got, expected;
    for (size_t i = 0; book.readDepthEntry(side, c.bids, i); ++i)
      got.emplace_back(side[i].price, side[i].qty, side[i].orderCount);
    for (size_t i = 0; i < whole.size(); ++i)
      expected.emplace_back(whole[i].price, whole[i].qty - (i == 0 ? 10 : 0), whole[i].orderCount);
    EXPECT_EQ(got, expected) << "depth " << c.depth << (c.bids ? " bids" : " asks");
  }
}

TEST(StockTickBooks, QueuePositionOfARestingBuy) {
  XSHEOrderBook book("000001", 0);
  for (const StockTickQuote& tick : {orderTick(T, 1, 10000, 200, true), orderTick(T, 2, 10010, 300, true),
                                     orderTick(T, 3, 9990, 400, true), orderTick(T + 10, 4, 10000, 100, true)})
    applyTickToBook(book, tick);
  StockUserOrderRecord mine;
  mine.isBuy = true;
  mine.workingPrice = 10000;
  mine.arrivalTime = T + 5;
  BookQueuePosition q;
  book.getQueuePosition(mine, q, tradeTick(T + 10, 10000, 0, 0, 0), true, true);
  EXPECT_EQ(q.openVolumeWithBetterPrice, 300);
  EXPECT_EQ(q.depthWithBetterPrice, 1);
  EXPECT_EQ(q.openVolumeAtOrderPrice, 300);
  EXPECT_EQ(q.priorOpenVolumeAtOrderPrice, 200);
  EXPECT_EQ(q.openVolumeWithWorsePrice, 400);
}

TEST(StockTickBooks, ClearKeepsTheLastHighAndLowPrices) {
  XSHEOrderBook book("000001", 0);
  for (const StockTickQuote& tick : {orderTick(T, 1, 10000, 100, true), orderTick(T, 2, 10000, 100, false),
                                     tradeTick(T, 10000, 100, 1, 2)})
    applyTickToBook(book, tick);
  book.clear();
  EXPECT_EQ(book.lastPrice(), 10000);
  EXPECT_EQ(book.lowPrice(), 10000);
  EXPECT_EQ(book.orderCount(), 0);
  EXPECT_EQ(book.bestAsk(), NO_ASK);
}

TEST(StockTickBooks, OrdersAreFoundByNumberWithAndWithoutGaps) {
  // The numbers of 5,000 orders: dense; with a gap after every third (kept by number);
  // with uneven gaps of up to 500 over several blocks of the search (sparse from the
  // start); dense and then sparse once levels hold orders; and dense with one number
  // that fails to rise. Every order must be found, no number between them, and the
  // levels must still name their orders once the book has turned to search: half of the
  // orders are cancelled and each level's quantity, count and queue must follow.
  auto nextNumber = [](const char* pattern, int i, long long no) {
    std::string p = pattern;
    if (p == "dense") return no + 1;
    if (p == "small gaps") return no + (i % 3 == 0 ? 2 : 1);
    if (p == "sparse") return no + (i % 3 == 0 ? 1 + (i * 7919) % 500 : 1);
    if (p == "sparse later") return no + (i >= 3000 && i % 3 == 0 ? 1 + (i * 7919) % 500 : 1);
    return i == 2500 ? no - 3 : no + 1;  // "falls back": below an earlier number, not in the book
  };
  for (const char* pattern : {"dense", "small gaps", "sparse", "sparse later", "falls back"}) {
    SCOPED_TRACE(pattern);
    XSHGOrderBook book("600000");
    std::vector<long long> numbers;
    long long no = 1000;
    for (int i = 0; i < 5000; ++i) {
      no = nextNumber(pattern, i, no);
      if (std::find(numbers.begin(), numbers.end(), no) != numbers.end()) continue;
      numbers.push_back(no);
      applyTickToBook(book, orderTick(T, no, 10000 + (i % 50) * 10, 100 + i, i % 2 == 0));
    }
    std::set<long long> known(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i) {
      ASSERT_GT(book.orderQty(numbers[i]), 0) << numbers[i];
      if (!known.count(numbers[i] + 1) && numbers[i] + 1 < *known.rbegin()) {
        EXPECT_EQ(book.orderQty(numbers[i] + 1), -1);
      }
    }
    EXPECT_EQ(book.orderQty(999), -1);
    EXPECT_EQ(book.orderQty(*known.rbegin() + 1), -1);
    for (size_t i = 0; i < numbers.size(); i += 2) {
      long long qty = book.orderQty(numbers[i]);
      applyTickToBook(book, orderTick(T, numbers[i], 0, qty, true, TICK_CANCEL_ORDER));
      EXPECT_EQ(book.orderQty(numbers[i]), 0);
    }
    long long remaining = 0;
    for (size_t i = 1; i < numbers.size(); i += 2) remaining += book.orderQty(numbers[i]);
    DepthBook depth;
    book.getDepth(100, true, depth, 1LL << 60);  // every level with its whole queue
    long long shown = 0;
    for (const DepthSide* side : {&depth.asks, &depth.bids})
      for (size_t l = 0; l < side->size() && (*side)[l].price != 0; ++l) {
        const DepthLevel& level = (*side)[l];
        long long queued = 0;
        for (const QueueEntry& e : level.queue) queued += e.qty;
        EXPECT_EQ(queued, level.qty) << level.price;
        EXPECT_EQ(level.qty, book.levelQty(level.price, side == &depth.bids));
        shown += level.qty;
      }
    EXPECT_EQ(shown, remaining);
  }
}

TEST(StockTickBooks, QueuesFollowOrdersLeavingAcrossCompactionAndTheTurnToSearch) {
  // Buy orders on three levels, each of its own time and quantity. Cancels come before
  // the numbering turns sparse (the book then finds orders by search and renumbers the
  // levels' entries), then enough to compact the levels, then a few more; trades take
  // the oldest orders of each level (the front of its queue, which reads skip once its
  // orders left) between reads: each level's queue must list exactly its remaining
  // orders, oldest first, and the quantity queued ahead of a user order at its price
  // must count those that arrived no later.
  XSHGOrderBook book("600000");
  struct Resting {
    long long no, price, time, qty;
    bool live = true;
  };
  std::vector<Resting> orders;
  long long no = 1000;
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i, ++no) {
      Resting r{no, 10000 + (static_cast<long long>(orders.size()) % 3) * 10, at(10, 0) + static_cast<long long>(orders.size()),
                100 + static_cast<long long>(orders.size())};
      applyTickToBook(book, orderTick(r.time, r.no, r.price, r.qty, true));
      orders.push_back(r);
    }
  };
  auto cancelWhere = [&](auto pick) {
    for (size_t i = 0; i < orders.size(); ++i)
      if (orders[i].live && pick(i)) {
        applyTickToBook(book, orderTick(at(10, 5), orders[i].no, 0, orders[i].qty, true, TICK_CANCEL_ORDER));
        orders[i].live = false;
      }
  };
  auto expectQueues = [&](const char* when) {
    SCOPED_TRACE(when);
    DepthBook depth;
    book.getDepth(10, true, depth, 1LL << 60);
    for (size_t l = 0; l < depth.bids.size() && depth.bids[l].price != 0; ++l) {
      const DepthLevel& level = depth.bids[l];
      std::vector<std::pair<long long, long long>> want, got;
      for (const Resting& r : orders)
        if (r.live && r.price == level.price) want.emplace_back(r.time, r.qty);
      for (const QueueEntry& e : level.queue) got.emplace_back(e.time, e.qty);
      EXPECT_EQ(got, want) << level.price;
      EXPECT_EQ(level.orderCount, static_cast<int>(want.size())) << level.price;
      if (want.empty()) continue;
      StockUserOrderRecord mine;
      mine.isBuy = true;
      mine.workingPrice = level.price;
      mine.arrivalTime = want[want.size() / 2].first;
      long long ahead = 0;
      for (const auto& [time, qty] : want) ahead += time <= mine.arrivalTime ? qty : 0;
      BookQueuePosition q;
      book.getQueuePosition(mine, q, StockTickQuote(), false, false);
      EXPECT_EQ(q.priorOpenVolumeAtOrderPrice, ahead) << level.price;
    }
  };
  // At each price the oldest order trades whole and the next in part (it stays queued).
  auto tradeOldest = [&] {
    for (long long price : {10000LL, 10010LL, 10020LL}) {
      int taken = 0;
      for (Resting& r : orders) {
        if (!r.live || r.price != price) continue;
        long long qty = taken == 0 ? r.qty : 40;
        applyTickToBook(book, tradeTick(at(10, 6), price, qty, r.no, 1));
        r.qty -= qty;
        r.live = r.qty > 0;
        if (++taken == 2) break;
      }
    }
  };
  add(120);
  tradeOldest();
  cancelWhere([](size_t i) { return i % 4 == 1; });
  expectQueues("before the turn");
  tradeOldest();
  expectQueues("after trades at the front");
  no += 5000;  // sparse from here on
  add(30);
  for (int i = 0; i < 4; ++i) tradeOldest();
  cancelWhere([](size_t i) { return i % 4 == 2 || i % 4 == 3; });
  expectQueues("after compaction");
  tradeOldest();
  cancelWhere([](size_t i) { return i % 8 == 0; });
  add(3);
  expectQueues("after more leave");
  for (int i = 0; i < 12; ++i) tradeOldest();
  expectQueues("after the fronts traded away");
}

// The short reads of a book give what its full reads give. A read of the first levels
// alone (what admissions read after every tick) is a depth read of one level. A walk's
// read of a side leaves the queues of regular levels to read when needed. Random
// books (times out of order now and then, orders without quantity, trades beyond an
// order's quantity, trades and cancels of finished orders) must give, once every queue
// left is read, exactly what a full read with queue detail gives; a level left unread
// must hold the sum of its queued orders, none below zero nor later than its time. A
// walk's read with a price limit is the read without it, up to the first level beyond.
template <class Book>
void checkWalkReads(Book& book, bool shanghai) {
  std::mt19937 rng(shanghai ? 5 : 6);
  long long no = 0, time = T;
  int deferred = 0, readAtOnce = 0, takenAhead = 0;
  std::mt19937 probes(7);  // (apart from the book's stream)
  for (int step = 0; step < 3000; ++step) {
    unsigned r = rng() % 100;
    time += rng() % 7 == 0 ? -static_cast<long long>(rng() % 3) : static_cast<long long>(rng() % 3);
    if (r < 50 || no < 4) {
      long long qty = rng() % 25 == 0 ? 0 : 100 * static_cast<long long>(1 + rng() % 5);
      applyTickToBook(book, orderTick(time, ++no, 9990 + 10 * static_cast<long long>(rng() % 5), qty, rng() % 2));
    } else if (r < 85) {
      // Any two orders, finished ones too, now and then beyond their quantity.
      long long b = 1 + static_cast<long long>(rng() % no), s = 1 + static_cast<long long>(rng() % no);
      long long qty = std::max(book.orderQty(b), 0LL) + (rng() % 6 == 0 ? 50 : 0);
      if (rng() % 2) qty = std::min(qty, 100LL);
      applyTickToBook(book, tradeTick(time, 10000, qty, b, s));
    } else {
      long long n = 1 + static_cast<long long>(rng() % no);
      applyTickToBook(book, cancelTick(time, n, rng() % 2));
    }
    // The first levels read the short way are those of a depth read of one level.
    DepthBook first, one;
    book.getFirstLevels(first);
    book.getDepth(1, false, one, 0);
    for (auto [got, want] : {std::pair{&first.bids, &one.bids}, std::pair{&first.asks, &one.asks}}) {
      ASSERT_EQ(got->size(), want->size()) << step;
      for (size_t i = 0; i < want->size(); ++i)
        ASSERT_EQ(std::tie((*got)[i].price, (*got)[i].qty, (*got)[i].orderCount),
                  std::tie((*want)[i].price, (*want)[i].qty, (*want)[i].orderCount)) << step;
    }
    EXPECT_EQ(std::tie(first.bestBid, first.bestAsk, first.activeBuyQty, first.lowPrice),
              std::tie(one.bestBid, one.bestAsk, one.activeBuyQty, one.lowPrice)) << step;
    for (bool bids : {true, false}) {
      // The first level takes a quantity ahead of a user order only as the walk's read of
      // the side shows it: better than the order's price, or at it, regular (its queue
      // left to read) and no later than the order.
      for (long long qty : {1LL, 100LL, 300LL, 1000LL}) {
        long long price = 9980 + 10 * static_cast<long long>(probes() % 7);
        long long arrival = time - 3 + static_cast<long long>(probes() % 7);
        DepthSide walk;
        book.getWalkSide(bids, walk, qty);
        bool ahead = !walk.empty() && walk[0].qty >= qty &&
                     ((bids ? walk[0].price > price : walk[0].price < price) ||
                      (walk[0].price == price && walk[0].queueDeferred() && walk[0].lastTime <= arrival));
        bool takes = book.firstLevelTakes(bids, qty, price, arrival);
        if (takes) ++takenAhead;
        ASSERT_TRUE(!takes || ahead) << step << " qty " << qty << " price " << price << " arrival " << arrival;
      }
      for (long long target : {1LL, 250LL, 1000LL, 1LL << 40}) {
        DepthSide full, walk;
        book.getDepthSide(bids, 0, true, full, target);
        book.getWalkSide(bids, walk, target);
        ASSERT_EQ(walk.size(), full.size()) << step;
        // With a price limit the read is the same up to the first level beyond it.
        for (long long limit : {9980LL, 9990LL, 10010LL, 10030LL, 10040LL}) {
          DepthSide limited;
          book.getWalkSide(bids, limited, target, limit);
          size_t within = 0;
          while (within < walk.size() && (bids ? walk[within].price >= limit : walk[within].price <= limit)) ++within;
          ASSERT_EQ(limited.size(), within) << step << " limit " << limit;
          for (size_t i = 0; i < within; ++i)
            ASSERT_EQ(std::tie(limited[i].price, limited[i].qty, limited[i].deferredTarget),
                      std::tie(walk[i].price, walk[i].qty, walk[i].deferredTarget)) << step << " limit " << limit;
        }
        for (size_t i = 0; i < full.size(); ++i) {
          DepthLevel& level = walk[i];
          ASSERT_EQ(std::tie(level.price, level.qty, level.orderCount),
                    std::tie(full[i].price, full[i].qty, full[i].orderCount)) << step;
          if (level.queueDeferred()) {
            ++deferred;
            long long sum = 0;
            for (const QueueEntry& e : full[i].queue) {
              EXPECT_GE(e.qty, 0) << step;
              EXPECT_LE(e.time, level.lastTime) << step;
              sum += e.qty;
            }
            // The full read stops inside the level once the target is reached.
            if (target == (1LL << 40)) {
              EXPECT_EQ(sum, level.qty) << step << " level " << level.price;
            }
            book.readDeferredQueue(level, bids);
          } else {
            ++readAtOnce;
          }
          std::vector<std::pair<long long, long long>> got, want;
          for (const QueueEntry& e : level.queue) got.emplace_back(e.time, e.qty);
          for (const QueueEntry& e : full[i].queue) want.emplace_back(e.time, e.qty);
          ASSERT_EQ(got, want) << step << " level " << level.price;
        }
      }
    }
  }
  // Both kinds of levels were met.
  EXPECT_GT(deferred, 1000);
  EXPECT_GT(readAtOnce, 1000);
  EXPECT_GT(takenAhead, 1000);
}

TEST(StockTickBooks, ShortReadsGiveWhatFullReadsGive) {
  XSHEOrderBook shenzhen("000001", 0);
  checkWalkReads(shenzhen, false);
  XSHGOrderBook shanghai("600000");
  checkWalkReads(shanghai, true);
}

TEST(StockTickBooks, LevelsCreatedInAnyPriceOrderReadBackSorted) {
  // New levels at new highs, new lows and between existing ones (ranks move up by one from
  // the new level's): after each order both sides read back as a sorted model gives them.
  XSHEOrderBook book("000001", 0);
  std::map<long long, long long> bids, asks;  // price -> quantity
  std::mt19937 rng(3);
  for (long long no = 1; no <= 300; ++no) {
    long long price = 9000 + 10 * static_cast<long long>(rng() % 120);
    bool buy = price < 9600 || (price < 9700 && rng() % 2);  // sides may share prices
    long long qty = 100 * static_cast<long long>(1 + rng() % 3);
    applyTickToBook(book, orderTick(T, no, price, qty, buy));
    (buy ? bids : asks)[price] += qty;
    DepthBook depth;
    book.getDepth(200, false, depth, 0);
    std::vector<std::pair<long long, long long>> gotBids, gotAsks, wantBids(bids.rbegin(), bids.rend()),
        wantAsks(asks.begin(), asks.end());
    for (size_t i = 0; i < depth.bids.size() && depth.bids[i].price != 0; ++i)
      gotBids.emplace_back(depth.bids[i].price, depth.bids[i].qty);
    for (size_t i = 0; i < depth.asks.size() && depth.asks[i].price != 0; ++i)
      gotAsks.emplace_back(depth.asks[i].price, depth.asks[i].qty);
    ASSERT_EQ(gotBids, wantBids) << "order " << no;
    ASSERT_EQ(gotAsks, wantAsks) << "order " << no;
  }
}

TEST(StockTickBooks, OpeningHeapTakesBetterPriceEarlierArrivalThenLargerId) {
  auto order = [](long long id, long long price, long long arrival, bool buy) {
    StockUserOrderRecord o;
    o.orderId = id;
    o.workingPrice = price;
    o.arrivalTime = arrival;
    o.isBuy = buy;
    return o;
  };
  TickHeap buys(true);
  for (const auto& o : {order(1, 10000, 5, true), order(2, 10010, 9, true), order(3, 10000, 5, true),
                        order(4, 10000, 3, true), order(5, 9990, 1, true)})
    buys.push(o);
  std::vector<long long> ids;
  while (!buys.empty()) ids.push_back(buys.pop().orderId);
  EXPECT_EQ(ids, (std::vector<long long>{2, 4, 3, 1, 5}));
  TickHeap sells(false);
  for (const auto& o : {order(1, 10010, 1, false), order(2, 10000, 2, false), order(3, 10020, 0, false)})
    sells.push(o);
  ids.clear();
  while (!sells.empty()) ids.push_back(sells.pop().orderId);
  EXPECT_EQ(ids, (std::vector<long long>{2, 1, 3}));
}

}  // namespace stock_tick_book_test
}  // namespace vlm::MatchingEnginePlugin

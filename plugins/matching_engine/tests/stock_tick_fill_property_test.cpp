// Properties of the stock tick simulators on random tick streams: a random exchange (price
// levels of FIFO queues, limit orders that rest or sweep several levels, cancels) publishes
// its ticks in each exchange's form, and random user limit orders (resting, marketable,
// cancelled, some at the same millisecond as exchange orders) go in between. After every
// tick the fills it gave the user's resting orders are checked against the exchange order
// that came in:
//   - what it filled of user orders, plus the exchange quantity that stood ahead of the
//     last user order it filled (in the book as it was when it came in), is at most its
//     quantity: no unit of exchange liquidity fills user orders twice, and no user order
//     is filled while exchange orders ahead of it stay unfilled;
//   - no fill is earlier than its order, and no order is filled beyond its quantity.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/tables/table.h"
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"
#include "plugins/matching_engine/tests/simulator_engines_test_support.h"

namespace vlm::MatchingEnginePlugin::stock_tick_fill_property_test {

using namespace engine_test_support;

const Schema kTicks = {{"symbol", "timestamp", "sourceType", "orderType", "price", "qty", "buyNo", "sellNo",
                        "direction", "seqNum"},
                       {DT_STRING, DT_TIMESTAMP, DT_INT, DT_INT, DT_DOUBLE, DT_LONG, DT_LONG, DT_LONG, DT_INT, DT_LONG}};
const Schema kOrders = {{"symbol", "timestamp", "orderType", "price", "orderQty", "direction", "orderId"},
                        {DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG}};

constexpr long long kOpen = 1704153600000LL + 34'200'000;  // 2024.01.02T09:30:00.000
constexpr long long kTick = 10;                            // 0.01
constexpr long long kMiddle = 10'000;                      // 10.00
const char* const kSymbol = "000001";

// An exchange order still in the random exchange's book.
struct Resting {
  long long price, time, qty;
};

// What the simulator must respect for one incoming exchange order: its quantity and the
// crossing orders of the other side as they stood when it came in, in priority order.
struct Incoming {
  long long qty = 0;
  bool buy = false;
  std::vector<Resting> crossing;
};

struct UserOrder {
  long long price, time, qty;
  bool buy;
};

// One step of the stream: a tick, a user order, or a user cancel.
struct Step {
  enum Kind { kTick, kUserOrder, kUserCancel } kind;
  StockTickQuote tick;
  long long incomingNo = 0;  // the incoming exchange order the tick belongs to (0: none)
  UserOrder user{};
  long long cancelOf = 0;  // index of the user order a cancel names
};

class RandomExchange {
 public:
  RandomExchange(bool shanghai, unsigned seed) : shanghai_(shanghai), rng_(seed) {}

  std::vector<Step> run(int events) {
    for (int i = 0; i < events; ++i) {
      time_ += rng_() % 4;  // often several events in one millisecond
      unsigned r = rng_() % 100;
      if (r < 30)
        limitOrder(false);
      else if (r < 50)
        limitOrder(true);
      else if (r < 60)
        cancelOne();
      else if (r < 90)
        userOrder();
      else
        userCancel();
    }
    return steps_;
  }
  const std::map<long long, Incoming>& incoming() const { return incoming_; }

 private:
  struct Order {
    long long price, qty, time;
    bool buy;
  };
  using Levels = std::map<long long, std::deque<long long>>;

  long long bestBid() const { return bids_.empty() ? kMiddle - kTick : bids_.rbegin()->first; }
  long long bestAsk() const { return asks_.empty() ? kMiddle + kTick : asks_.begin()->first; }
  long long between(long long lo, long long hi) { return lo + static_cast<long long>(rng_() % (hi - lo + 1)); }

  void tick(int source, int type, long long price, long long qty, long long buyNo, long long sellNo, bool buy,
            long long incomingNo) {
    Step s{Step::kTick, {}, incomingNo};
    s.tick.timestamp = time_;
    s.tick.sourceType = source;
    s.tick.orderType = type;
    s.tick.price = price;
    s.tick.qty = qty;
    s.tick.buyNo = buyNo;
    s.tick.sellNo = sellNo;
    s.tick.isBuy = buy;
    s.tick.seqNum = ++seq_;
    steps_.push_back(s);
  }
  void orderTick(long long no, long long price, long long qty, bool buy) {
    tick(ORDER_TICK, TICK_LIMIT_ORDER, price, qty, buy ? no : 0, buy ? 0 : no, buy, no);
  }

  // A limit order resting behind the best price, or crossing up to three levels.
  void limitOrder(bool aggressive) {
    bool buy = rng_() % 2;
    long long qty = 100 * between(1, 8);
    long long no = ++orderNo_;
    long long price = aggressive ? (buy ? bestAsk() + kTick * between(0, 2) : bestBid() - kTick * between(0, 2))
                                 : (buy ? bestAsk() - kTick * between(1, 4) : bestBid() + kTick * between(1, 4));
    Levels& other = buy ? asks_ : bids_;
    Incoming& in = incoming_[no];
    in.qty = qty;
    in.buy = buy;
    // The crossing orders of the other side, best price first, then time.
    auto crosses = [&](long long p) { return buy ? p <= price : p >= price; };
    if (buy) {
      for (auto it = other.begin(); it != other.end() && crosses(it->first); ++it)
        for (long long o : it->second) in.crossing.push_back({it->first, orders_[o].time, orders_[o].qty});
    } else {
      for (auto it = other.rbegin(); it != other.rend() && crosses(it->first); ++it)
        for (long long o : it->second) in.crossing.push_back({it->first, orders_[o].time, orders_[o].qty});
    }
    if (!shanghai_) orderTick(no, price, qty, buy);
    long long left = qty;
    while (left > 0 && !other.empty()) {
      auto level = buy ? other.begin() : std::prev(other.end());
      if (!crosses(level->first)) break;
      std::deque<long long>& queue = level->second;
      Order& maker = orders_[queue.front()];
      long long traded = std::min(left, maker.qty);
      tick(TRADE_TICK, TICK_DEAL, level->first, traded, buy ? no : queue.front(), buy ? queue.front() : no, buy, no);
      left -= traded;
      maker.qty -= traded;
      if (maker.qty == 0) queue.pop_front();
      if (queue.empty()) other.erase(level);
    }
    if (left > 0) {
      if (shanghai_) orderTick(no, price, left, buy);
      orders_[no] = {price, left, time_, buy};
      (buy ? bids_ : asks_)[price].push_back(no);
    }
  }

  void cancelOne() {
    std::vector<long long> live;
    for (const auto& [no, o] : orders_)
      if (o.qty > 0) live.push_back(no);
    if (live.empty()) return limitOrder(false);
    long long no = live[rng_() % live.size()];
    Order& o = orders_[no];
    if (shanghai_)
      tick(ORDER_TICK, TICK_CANCEL_ORDER, o.price, o.qty, o.buy ? no : 0, o.buy ? 0 : no, o.buy, 0);
    else
      tick(TRADE_TICK, TICK_CANCEL_TRADE, 0, o.qty, o.buy ? no : 0, o.buy ? 0 : no, o.buy, 0);
    Levels& side = o.buy ? bids_ : asks_;
    auto level = side.find(o.price);
    level->second.erase(std::find(level->second.begin(), level->second.end(), no));
    if (level->second.empty()) side.erase(level);
    o.qty = 0;
  }

  // A user limit order a few ticks around the best prices: resting, at the best price
  // or marketable.
  void userOrder() {
    bool buy = rng_() % 2;
    long long price = buy ? bestBid() + kTick * (between(0, 5) - 3) : bestAsk() - kTick * (between(0, 5) - 3);
    Step s{Step::kUserOrder, {}, 0};
    s.user = {price, time_, 100 * between(1, 5), buy};
    steps_.push_back(s);
    ++userOrders_;
  }

  void userCancel() {
    if (userOrders_ == 0) return userOrder();
    Step s{Step::kUserCancel, {}, 0};
    s.cancelOf = static_cast<long long>(rng_() % userOrders_);
    s.user.time = time_ + 1;
    steps_.push_back(s);
  }

  bool shanghai_;
  std::mt19937 rng_;
  std::vector<Step> steps_;
  std::map<long long, Order> orders_;
  std::map<long long, Incoming> incoming_;
  Levels bids_, asks_;
  long long time_ = kOpen + 1000;
  long long seq_ = 0;
  long long orderNo_ = 0;
  long long userOrders_ = 0;
};

// A one-row table of `schema` holding `values`.
TablePtr oneRow(const Schema& schema, const std::vector<ConstantPtr>& values) {
  std::vector<ConstantPtr> columns;
  for (size_t i = 0; i < values.size(); ++i) {
    VectorPtr v = Util::createVector(schema.types[i], 1);
    v->set(0, values[i]);
    columns.push_back(v);
  }
  return Util::createTable(schema.names, columns);
}

TablePtr orderRow(long long time, int type, double price, long long qty, int direction, long long id) {
  return oneRow(kOrders, {Util::createString(kSymbol), Util::createLong(time), Util::createInt(type),
                          Util::createDouble(price), Util::createLong(qty), Util::createInt(direction),
                          Util::createLong(id)});
}

// One row of the order details.
struct Detail {
  long long id, sendingTime, tradeTime, qty;
  int status, flag;
};

class Details {
 public:
  explicit Details(const TablePtr& table) : table_(table) {
    for (const char* name : {"OrderSysID", "SendingTime", "TradeTime", "VolumeTraded", "OrderStatus", "extraInt"})
      columns_.push_back(table->getColumn(table->getColumnIndex(name)));
  }
  // The rows written since the last call.
  std::vector<Detail> fresh() {
    std::vector<Detail> out;
    for (INDEX r = read_; r < table_->size(); ++r)
      out.push_back({columns_[0]->getLong(r), columns_[1]->getLong(r), columns_[2]->getLong(r), columns_[3]->getLong(r),
                     columns_[4]->getInt(r), columns_[5]->getInt(r)});
    read_ = table_->size();
    return out;
  }

 private:
  TablePtr table_;
  std::vector<ConstantPtr> columns_;
  INDEX read_ = 0;
};

// `depth` is the simulator's depth setting: small depths make incoming orders reach user
// orders behind more exchange levels than the depth shows.
void checkStream(const std::string& exchange, unsigned seed, int depth) {
  SCOPED_TRACE(exchange + " seed " + std::to_string(seed) + " depth " + std::to_string(depth));
  RandomExchange generator(exchange == "XSHG", seed);
  std::vector<Step> steps = generator.run(1500);
  TablePtr table;
  ConstantPtr engine = createSimulator("fill_property_" + exchange + std::to_string(seed), exchange,
                                       {{"dataType", 0}, {"outputOrderTradeFlag", 1}, {"depth", depth}}, kTicks, kOrders, table);
  auto* sim = static_cast<StockTickEngine*>(engine.get());
  Details details(table);
  std::vector<long long> ids;                // simulator id of each user order, in sending order
  std::map<long long, UserOrder> userById;  // by simulator id
  std::map<long long, long long> filled;    // by simulator id
  // Resting fills by incoming exchange order, then by user order.
  std::map<long long, std::map<long long, long long>> incomingFills;
  auto checkRows = [&](const std::vector<Detail>& rows, long long incomingNo) {
    std::map<long long, long long> byUser;  // resting fills this tick gave, by user order
    for (const Detail& d : rows) {
      if (d.status != STATUS_FILLED && d.status != STATUS_PARTLY_FILLED) continue;
      const UserOrder& u = userById.at(d.id);
      EXPECT_GE(d.tradeTime, d.sendingTime) << "order " << d.id;
      EXPECT_GE(d.tradeTime, u.time) << "order " << d.id;
      filled[d.id] += d.qty;
      EXPECT_LE(filled[d.id], u.qty) << "order " << d.id;
      if (d.flag == 1) byUser[d.id] += d.qty;
    }
    if (byUser.empty()) return;
    ASSERT_NE(incomingNo, 0) << "a tick without an incoming order filled resting orders";
    for (const auto& [id, qty] : byUser) incomingFills[incomingNo][id] += qty;
  };
  for (const Step& step : steps) {
    if (step.kind == Step::kTick) {
      sim->processQuote(kSymbol, step.tick);
      checkRows(details.fresh(), step.incomingNo);
    } else if (step.kind == Step::kUserOrder) {
      const UserOrder& u = step.user;
      ConstantPtr got = sim->appendUserOrders(orderRow(u.time, LIMIT_ORDER, u.price / 1e3, u.qty, u.buy ? 1 : 2, 0), true);
      long long id = got->getLong(0);
      ids.push_back(id);
      userById[id] = u;
      checkRows(details.fresh(), 0);
    } else {
      long long id = ids[static_cast<size_t>(step.cancelOf)];
      sim->appendUserOrders(orderRow(step.user.time, CANCEL_ORDER, 0, 0, 1, id), true);
      checkRows(details.fresh(), 0);
    }
  }
  // Per incoming exchange order: user fills plus the exchange quantity ahead of the last
  // user order it filled never exceed its quantity.
  int checked = 0;
  for (const auto& [no, fills] : incomingFills) {
    const Incoming& in = generator.incoming().at(no);
    long long users = 0;
    const UserOrder* last = nullptr;
    long long lastId = 0;
    for (const auto& [id, qty] : fills) {
      users += qty;
      const UserOrder& u = userById.at(id);
      bool later = !last || (in.buy ? u.price > last->price : u.price < last->price) ||
                   (u.price == last->price && (u.time > last->time || (u.time == last->time && id > lastId)));
      if (later) {
        last = &u;
        lastId = id;
      }
    }
    long long ahead = 0;
    for (const Resting& e : in.crossing)
      if ((in.buy ? e.price < last->price : e.price > last->price) || (e.price == last->price && e.time <= last->time))
        ahead += e.qty;
    EXPECT_LE(users + ahead, in.qty) << "incoming order " << no << ": user fills " << users << ", exchange ahead "
                                     << ahead;
    ++checked;
  }
  EXPECT_GT(checked, 10) << "too few incoming orders filled user orders to test anything";
  std::vector<ConstantPtr> args = {engine};
  MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, args);
}

TEST(StockTickFillProperties, RandomStreamsNeverFillBeyondTheIncomingLiquidity) {
  for (const char* exchange : {"XSHE", "XSHG"})
    for (unsigned seed = 1; seed <= 8; ++seed) checkStream(exchange, seed, seed % 2 ? 2 : 10);
}

TEST(StockTickFillProperties, ARunOfTicksGoesInOnlyUnderTheSimulatorsOwnLock) {
  TablePtr table;
  ConstantPtr engine = createSimulator("fill_property_lock", "XSHG", {{"dataType", 0}}, kTicks, kOrders, table);
  auto* sim = static_cast<StockTickEngine*>(engine.get());
  StockTickQuote tick;
  tick.timestamp = 1;
  tick.sourceType = 0;
  tick.orderType = 2;
  tick.qty = 100;
  tick.buyNo = 1;
  tick.isBuy = true;
  auto refusal = [&](const std::unique_lock<Mutex>& lock) {
    try {
      sim->processInsertedQuote(lock, kSymbol, tick, 10.0);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  Mutex other;
  std::unique_lock<Mutex> foreign(other);
  std::unique_lock<Mutex> released(sim->engineMutex(), std::defer_lock);
  EXPECT_EQ(refusal(foreign), "A tick was handed to the simulator without its lock.");
  EXPECT_EQ(refusal(released), "A tick was handed to the simulator without its lock.");
  std::unique_lock<Mutex> own(sim->engineMutex());
  EXPECT_EQ(refusal(own), "");
  own.unlock();
  std::vector<ConstantPtr> args = {engine};
  MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, args);
}

}  // namespace vlm::MatchingEnginePlugin::stock_tick_fill_property_test

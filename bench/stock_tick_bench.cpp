// Ticks per second through one Shenzhen and one Shanghai stock tick simulator, and the
// time per tick (p50, p99), against a minimal C++ book (std::map from price to the
// quantity at that price, orders in a vector by number) replaying the same ticks.
//
// The workload: 1,000,000 generated order and trade ticks of one symbol over thousands of
// price levels (passive limit orders up to 2,000 ticks from the middle, cancels of live
// orders, aggressive orders taking the best opposite level), in the form each exchange
// publishes them (Shanghai shows an aggressive order's trades first and only its rest as
// an order). Each book runs without user orders and with 10,000 user limit orders resting
// inside the exchange's levels (they fill as the price reaches them). Also timed: the same
// ticks inserted as one table (reading included), and 100,000 user orders inserted as one
// table.
//
// Prints one JSON object per measurement: {"name": ..., "ms": ..., "peer_ms": ...,
// "p50_ns": ..., "p99_ns": ...}. bench/stock_tick_bench.py runs it and reports.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/matching_engine/core/plugin_manager.h"
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"

namespace vlm::stock_tick_bench {

using bench::bestMilliseconds;
using MatchingEnginePlugin::MatchingEngineSimulatorPlugin;
using MatchingEnginePlugin::StockTickEngine;
using MatchingEnginePlugin::StockTickQuote;

constexpr size_t kTicks = 1'000'000;
constexpr int kResting = 10'000;
constexpr int kUserOrders = 100'000;
constexpr long long kDay = 1704153600000LL;        // 2024.01.02T00:00:00.000
constexpr long long kStart = kDay + 34'201'000;    // 09:30:01
constexpr long long kMiddle = 100'000;             // 100.000
constexpr long long kTick = 10;                    // 0.01
constexpr const char* kSymbol = "000001";

// ---- the workload ------------------------------------------------------------------

// A FIFO book of the generator, so that trades name real orders at real prices.
class Generator {
 public:
  Generator(bool shanghai, unsigned seed) : shanghai_(shanghai), rng_(seed) {}

  std::vector<StockTickQuote> run() {
    while (ticks_.size() < kTicks) {
      time_ += 5;
      unsigned r = rng_() % 100;
      if (r < 50)
        passive();
      else if (r < 70)
        cancelOne();
      else
        aggressive();
    }
    ticks_.resize(kTicks);
    return ticks_;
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
  long long bestBid() const { return bids_.empty() ? kMiddle - kTick : bids_.rbegin()->first; }
  long long bestAsk() const { return asks_.empty() ? kMiddle + kTick : asks_.begin()->first; }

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

// ---- the reference ----------------------------------------------------------------------

// A minimal book: the quantity at each price per side and the remaining quantity of
// each order; the best prices are the ends of the maps.
struct ReferenceBook {
  struct Order {
    long long price, qty;
    bool buy;
  };
  std::vector<Order> orders;
  std::map<long long, long long> bids, asks;

  void take(long long no, long long qty) {
    if (no <= 0 || no >= static_cast<long long>(orders.size())) return;
    Order& o = orders[static_cast<size_t>(no)];
    if (o.qty <= 0) return;
    qty = std::min(qty, o.qty);
    o.qty -= qty;
    auto& side = o.buy ? bids : asks;
    auto level = side.find(o.price);
    if ((level->second -= qty) == 0) side.erase(level);
  }
  void apply(const StockTickQuote& t) {
    if (t.sourceType == 0 && t.orderType != 10) {
      long long no = t.isBuy ? t.buyNo : t.sellNo;
      if (no >= static_cast<long long>(orders.size())) orders.resize(static_cast<size_t>(no) + 1);
      orders[static_cast<size_t>(no)] = {t.price, t.qty, t.isBuy};
      (t.isBuy ? bids : asks)[t.price] += t.qty;
    } else if (t.orderType == 0) {
      take(t.buyNo, t.qty);
      take(t.sellNo, t.qty);
    } else {
      long long no = t.buyNo != 0 ? t.buyNo : t.sellNo;
      take(no, orders.size() > static_cast<size_t>(no) ? orders[static_cast<size_t>(no)].qty : 0);
    }
  }
  long long best() const { return (bids.empty() ? 0 : bids.rbegin()->first) + (asks.empty() ? 0 : asks.begin()->first); }
};

// ---- the simulator --------------------------------------------------------------------

TablePtr tickTable(const std::vector<StockTickQuote>& ticks, size_t n) {
  INDEX rows = static_cast<INDEX>(n);
  VectorPtr symbol = Util::createVector(DT_STRING, rows), time = Util::createVector(DT_TIMESTAMP, rows),
            source = Util::createVector(DT_INT, rows), type = Util::createVector(DT_INT, rows),
            price = Util::createVector(DT_DOUBLE, rows), qty = Util::createVector(DT_LONG, rows),
            buyNo = Util::createVector(DT_LONG, rows), sellNo = Util::createVector(DT_LONG, rows),
            direction = Util::createVector(DT_INT, rows), seq = Util::createVector(DT_LONG, rows);
  for (INDEX i = 0; i < rows; ++i) {
    const StockTickQuote& t = ticks[static_cast<size_t>(i)];
    symbol->setString(i, kSymbol);
    time->setLong(i, t.timestamp);
    source->setInt(i, t.sourceType);
    type->setInt(i, t.orderType);
    price->setDouble(i, static_cast<double>(t.price) / 1000.0);
    qty->setLong(i, t.qty);
    buyNo->setLong(i, t.buyNo);
    sellNo->setLong(i, t.sellNo);
    direction->setInt(i, t.isBuy ? 1 : 2);
    seq->setLong(i, t.seqNum);
  }
  return Util::createTable(
      {"symbol", "timestamp", "sourceType", "orderType", "price", "qty", "buyNo", "sellNo", "direction", "seqNum"},
      {symbol, time, source, type, price, qty, buyNo, sellNo, direction, seq});
}

// User limit orders: buys below the middle and sells above it, spread over 2,000 ticks.
TablePtr orderTable(int n, long long time, long long nearest) {
  INDEX rows = static_cast<INDEX>(n);
  VectorPtr symbol = Util::createVector(DT_STRING, rows), stamp = Util::createVector(DT_TIMESTAMP, rows),
            type = Util::createVector(DT_INT, rows), price = Util::createVector(DT_DOUBLE, rows),
            qty = Util::createVector(DT_LONG, rows), direction = Util::createVector(DT_INT, rows),
            id = Util::createVector(DT_LONG, rows);
  for (INDEX i = 0; i < rows; ++i) {
    bool buy = i % 2 == 0;
    long long offset = nearest + (i / 2) % 2000;
    symbol->setString(i, kSymbol);
    stamp->setLong(i, time);
    type->setInt(i, 5);
    price->setDouble(i, static_cast<double>(buy ? kMiddle - offset * kTick : kMiddle + offset * kTick) / 1000.0);
    qty->setLong(i, 100);
    direction->setInt(i, buy ? 1 : 2);
    id->setLong(i, i);
  }
  return Util::createTable({"symbol", "timestamp", "orderType", "price", "orderQty", "direction", "orderId"},
                           {symbol, stamp, type, price, qty, direction, id});
}

ConstantPtr identityMap(const TablePtr& table) {
  DictionaryPtr map = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_STRING, SymbolBasePtr());
  for (INDEX c = 0; c < table->columns(); ++c)
    map->set(Util::createString(table->getColumnName(c)), Util::createString(table->getColumnName(c)));
  return map;
}

ConstantPtr createSimulator(const std::string& exchange, const std::vector<StockTickQuote>& ticks) {
  DictionaryPtr config = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  config->set(Util::createString("dataType"), Util::createDouble(0));
  config->set(Util::createString("registerStreamEngine"), Util::createDouble(0));
  auto layout = MatchingEnginePlugin::orderDetailLayout(MatchingEnginePlugin::Config(),
                                                        MatchingEnginePlugin::SimulatorOptions(),
                                                        MatchingEnginePlugin::STOCK_TICK, exchange);
  TablePtr details = Util::createTable(layout.names, layout.types, 0, kUserOrders);
  TablePtr quotes = tickTable(ticks, 1);
  TablePtr orders = orderTable(1, kStart, 1);
  std::vector<ConstantPtr> args = {Util::createString("bench_" + exchange), Util::createString(exchange), config,
                                   quotes, identityMap(quotes), orders, identityMap(orders), details};
  return MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(nullptr, args);
}

void drop(const ConstantPtr& engine) {
  std::vector<ConstantPtr> args = {engine};
  MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, args);
}

void report(const std::string& name, double ms, double peerMs, double p50 = 0, double p99 = 0) {
  std::printf("{\"name\": \"%s\", \"ms\": %.3f, \"peer_ms\": %.3f, \"p50_ns\": %.0f, \"p99_ns\": %.0f}\n",
              name.c_str(), ms, peerMs, p50, p99);
}

// One pass of the ticks through a new simulator, tick by tick; with `resting` user
// orders booked first. Fills `perTick` (ns) when given.
double replay(const std::string& exchange, const std::vector<StockTickQuote>& ticks, int resting,
              std::vector<double>* perTick) {
  ConstantPtr engine = createSimulator(exchange, ticks);
  auto* sim = static_cast<StockTickEngine*>(engine.get());
  // The first tick opens the book; the user orders are then admitted at once.
  sim->processQuote(kSymbol, ticks[0]);
  if (resting) sim->appendUserOrders(orderTable(resting, ticks[0].timestamp, 1), false);
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 1; i < ticks.size(); ++i) {
    if (perTick) {
      auto t0 = std::chrono::steady_clock::now();
      sim->processQuote(kSymbol, ticks[i]);
      (*perTick)[i] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    } else {
      sim->processQuote(kSymbol, ticks[i]);
    }
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  drop(engine);
  return ms;
}

double percentile(std::vector<double> v, double p) {
  size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
  return v[at];
}

// With an argument, only that exchange ("XSHE" or "XSHG") runs.
int run(int argc, char** argv) {
  for (const std::string exchange : {"XSHE", "XSHG"}) {
    if (argc > 1 && exchange != argv[1]) continue;
    std::vector<StockTickQuote> ticks = Generator(exchange == "XSHG", 7).run();
    long long check = 0;
    double reference = bestMilliseconds(3, [&] {
      ReferenceBook book;
      for (const StockTickQuote& t : ticks) book.apply(t);
      check = book.best();
    });
    if (check == 0) std::fprintf(stderr, "reference book ended empty\n");
    for (int resting : {0, kResting}) {
      double best = 1e300;
      for (int r = 0; r < 3; ++r) best = std::min(best, replay(exchange, ticks, resting, nullptr));
      std::vector<double> perTick(ticks.size(), 0);
      replay(exchange, ticks, resting, &perTick);
      perTick.erase(perTick.begin());
      report(exchange + "_ticks_resting_" + std::to_string(resting), best, reference, percentile(perTick, 0.5),
             percentile(perTick, 0.99));
    }
    // The whole tick table through insertMsg (the rows read as well).
    TablePtr table = tickTable(ticks, ticks.size());
    double inserted = bestMilliseconds(3, [&] {
      ConstantPtr engine = createSimulator(exchange, ticks);
      std::vector<ConstantPtr> args = {engine, table, Util::createInt(1)};
      MatchingEngineSimulatorPlugin::getPlugin().insertMsg(nullptr, args);
      drop(engine);
    });
    report(exchange + "_tick_table", inserted, reference);
    // User orders through insertMsg: they rest (buys below, sells above the book).
    TablePtr orders = orderTable(kUserOrders, ticks[0].timestamp, 3000);
    double ordersMs = bestMilliseconds(3, [&] {
      ConstantPtr engine = createSimulator(exchange, ticks);
      static_cast<StockTickEngine*>(engine.get())->processQuote(kSymbol, ticks[0]);
      std::vector<ConstantPtr> args = {engine, orders, Util::createInt(2)};
      MatchingEngineSimulatorPlugin::getPlugin().insertMsg(nullptr, args);
      drop(engine);
    });
    report(exchange + "_user_orders", ordersMs, 0);
  }
  return 0;
}

}  // namespace vlm::stock_tick_bench

int main(int argc, char** argv) { return vlm::stock_tick_bench::run(argc, argv); }

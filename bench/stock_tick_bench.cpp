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
// The tick passes and the reference are timed in the thread's CPU time (what a loaded
// machine's other processes leave out), in rounds that run each of them once; reported
// are the medians over the rounds and the median of the rounds' ratios.
//
// Prints one JSON object per measurement: {"name": ..., "ms": ..., "peer_ms": ...,
// "ratio": ..., "p50_ns": ..., "p99_ns": ...}. bench/stock_tick_bench.py runs it and
// reports.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/tick_stream.h"
#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/matching_engine/core/plugin_manager.h"
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"

namespace vlm::stock_tick_bench {

using MatchingEnginePlugin::MatchingEngineSimulatorPlugin;
using MatchingEnginePlugin::StockTickEngine;
using MatchingEnginePlugin::StockTickQuote;
using tick_stream::Generator;
using tick_stream::kMiddle;
using tick_stream::kStart;
using tick_stream::kTick;

constexpr size_t kTicks = 1'000'000;
constexpr int kRounds = 7;
constexpr int kResting = 10'000;
constexpr int kUserOrders = 100'000;
constexpr const char* kSymbol = "000001";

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

// `ms` and `peerMs` are medians over the rounds, `ratio` the median of the rounds' ratios.
void report(const std::string& name, double ms, double peerMs, double ratio, double p50 = 0, double p99 = 0) {
  std::printf(
      "{\"name\": \"%s\", \"ms\": %.3f, \"peer_ms\": %.3f, \"ratio\": %.3f, \"p50_ns\": %.0f, "
      "\"p99_ns\": %.0f}\n",
      name.c_str(), ms, peerMs, ratio, p50, p99);
  std::fflush(stdout);
}

// One pass of the ticks through a new simulator, tick by tick; with `resting` user
// orders booked first. Fills `perTick` (ns) when given. Returns the thread's CPU ms.
double replayOn(const ConstantPtr& engine, const std::vector<StockTickQuote>& ticks, int resting,
                std::vector<double>* perTick) {
  auto* sim = static_cast<StockTickEngine*>(engine.get());
  // The first tick opens the book; the user orders are then admitted at once.
  sim->processQuote(kSymbol, ticks[0]);
  if (resting) sim->appendUserOrders(orderTable(resting, ticks[0].timestamp, 1), false);
  // The backtester holds the engine's lock over a batch of quotes; processQuote then only
  // enters it again.
  std::lock_guard<std::recursive_mutex> batch(sim->engineMutex());
  double start = bench::threadCpuMilliseconds();
  for (size_t i = 1; i < ticks.size(); ++i) {
    if (perTick) {
      auto t0 = std::chrono::steady_clock::now();
      sim->processQuote(kSymbol, ticks[i]);
      (*perTick)[i] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    } else {
      sim->processQuote(kSymbol, ticks[i]);
    }
  }
  return bench::threadCpuMilliseconds() - start;
}

double replay(const std::string& exchange, const std::vector<StockTickQuote>& ticks, int resting,
              std::vector<double>* perTick) {
  ConstantPtr engine = createSimulator(exchange, ticks);
  double ms = replayOn(engine, ticks, resting, perTick);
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
    std::vector<StockTickQuote> ticks = Generator(exchange == "XSHG", 7).run(kTicks);
    // Rounds of the reference and of both simulator passes one after the other, so that a
    // change of the machine's load hits all of them alike; medians over the rounds.
    long long check = 0;
    std::vector<double> reference, plain, resting, plainRatio, restingRatio;
    for (int r = 0; r < kRounds; ++r) {
      reference.push_back(bench::bestCpuMilliseconds(1, [&] {
        ReferenceBook book;
        for (const StockTickQuote& t : ticks) book.apply(t);
        check = book.best();
      }));
      plain.push_back(replay(exchange, ticks, 0, nullptr));
      resting.push_back(replay(exchange, ticks, kResting, nullptr));
      plainRatio.push_back(plain.back() / reference.back());
      restingRatio.push_back(resting.back() / reference.back());
    }
    if (check == 0) std::fprintf(stderr, "reference book ended empty\n");
    double peer = bench::median(reference);
    for (int rest : {0, kResting}) {
      std::vector<double> perTick(ticks.size(), 0);
      replay(exchange, ticks, rest, &perTick);
      perTick.erase(perTick.begin());
      report(exchange + "_ticks_resting_" + std::to_string(rest), bench::median(rest ? resting : plain), peer,
             bench::median(rest ? restingRatio : plainRatio), percentile(perTick, 0.5), percentile(perTick, 0.99));
    }
    // The whole tick table through insertMsg (the rows read as well).
    TablePtr table = tickTable(ticks, ticks.size());
    double inserted = bench::medianCpuMilliseconds(5, [&] {
      ConstantPtr engine = createSimulator(exchange, ticks);
      std::vector<ConstantPtr> args = {engine, table, Util::createInt(1)};
      MatchingEngineSimulatorPlugin::getPlugin().insertMsg(nullptr, args);
      drop(engine);
    });
    report(exchange + "_tick_table", inserted, peer, inserted / peer);
    // User orders through insertMsg: they rest (buys below, sells above the book).
    TablePtr orders = orderTable(kUserOrders, ticks[0].timestamp, 3000);
    double ordersMs = bench::medianCpuMilliseconds(5, [&] {
      ConstantPtr engine = createSimulator(exchange, ticks);
      static_cast<StockTickEngine*>(engine.get())->processQuote(kSymbol, ticks[0]);
      std::vector<ConstantPtr> args = {engine, orders, Util::createInt(2)};
      MatchingEngineSimulatorPlugin::getPlugin().insertMsg(nullptr, args);
      drop(engine);
    });
    report(exchange + "_user_orders", ordersMs, 0, 0);
  }
  return 0;
}

}  // namespace vlm::stock_tick_bench

int main(int argc, char** argv) { return vlm::stock_tick_bench::run(argc, argv); }

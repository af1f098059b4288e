// Orders per second through one stock minute-bar simulator, against a minimal C++ book
// (std::map from price to a deque of orders) that makes the same fills, in the same run.
//
// The workload: 10,000 orders that rest all day far from the price, then 240 minute
// bars, each preceded by an order table of its share of 100,000 orders (buys and sells
// at the bar's price, all filled at that bar up to the bar's volume). Results go to a
// plain table and, in a second run, to a stream table. Also timed: creating 1,000
// simulators and listing them.
//
// The simulator and the reference are timed in the thread's CPU time, in rounds that run
// each of them once; reported are medians over the rounds and the median of the rounds'
// ratios. Prints one JSON object per measurement: {"name": ..., "ms": ..., "peer_ms": ...,
// "ratio": ...} (peer_ms 0 when there is no peer). bench/simulator_bench.py runs it and
// reports.
#include <malloc.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/table_digest.h"
#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/streaming/stream_table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::simulator_bench {

using bench::bestMilliseconds;
using MatchingEnginePlugin::MatchingEngineSimulatorPlugin;

constexpr int kBars = 240;
constexpr int kResting = 10'000;
constexpr int kOrders = 100'000;
constexpr long long kDay = 1704153600000LL;        // 2024.01.02T00:00:00.000
constexpr long long kFirstBar = kDay + 34'260'000;  // 09:31
constexpr long long kMinute = 60'000;
constexpr long long kVolume = 1'000'000;
// Rounds of the reference and of each simulator path (bench/simulator_bench.py uses the
// same count for its Python runs).
constexpr int kRuns = 15;

// `ms` and `peerMs` are medians over the rounds, `ratio` the median of the rounds' ratios.
void report(const char* name, double ms, double peerMs, double ratio) {
  std::printf("{\"name\": \"%s\", \"ms\": %.3f, \"peer_ms\": %.3f, \"ratio\": %.3f}\n", name, ms, peerMs, ratio);
  std::fflush(stdout);
}

struct Order {
  long long time;
  long long price;  // x1000
  long long qty;
  bool buy;
};

// The orders of each step: step 0 holds the resting orders, step b + 1 those sent
// before bar b.
std::vector<std::vector<Order>> workload() {
  std::vector<std::vector<Order>> steps(kBars + 1);
  for (int i = 0; i < kResting; ++i)
    steps[0].push_back({kDay + 34'200'000, i % 2 ? 11'000 : 9'000, 100, i % 2 == 0});
  for (int i = 0; i < kOrders; ++i) {
    int bar = i % kBars;
    steps[static_cast<size_t>(bar) + 1].push_back({kFirstBar + bar * kMinute - 30'000, 10'000, 100, i % 4 < 2});
  }
  return steps;
}

TablePtr orderTable(const std::vector<Order>& orders) {
  INDEX n = static_cast<INDEX>(orders.size());
  VectorPtr symbol = Util::createVector(DT_STRING, n), time = Util::createVector(DT_TIMESTAMP, n),
            type = Util::createVector(DT_INT, n), price = Util::createVector(DT_DOUBLE, n),
            qty = Util::createVector(DT_LONG, n), direction = Util::createVector(DT_INT, n),
            id = Util::createVector(DT_LONG, n);
  for (INDEX i = 0; i < n; ++i) {
    const Order& o = orders[static_cast<size_t>(i)];
    symbol->setString(i, "000001");
    time->setLong(i, o.time);
    type->setInt(i, 5);
    price->setDouble(i, static_cast<double>(o.price) / 1000.0);
    qty->setLong(i, o.qty);
    direction->setInt(i, o.buy ? 1 : 2);
    id->setLong(i, i);
  }
  return Util::createTable({"symbol", "timestamp", "orderType", "price", "orderQty", "direction", "orderId"},
                           {symbol, time, type, price, qty, direction, id});
}

TablePtr barTable(int bar) {
  auto one = [](int type, double v) {
    VectorPtr c = Util::createVector(type, 1);
    if (type == DT_DOUBLE)
      c->setDouble(0, v);
    else
      c->setLong(0, static_cast<long long>(v));
    return ConstantPtr(c);
  };
  VectorPtr symbol = Util::createVector(DT_STRING, 1);
  symbol->setString(0, "000001");
  VectorPtr time = Util::createVector(DT_TIMESTAMP, 1);
  time->setLong(0, kFirstBar + bar * kMinute);
  return Util::createTable({"symbol", "tradeTime", "open", "low", "high", "close", "volume", "amount", "upLimitPrice",
                            "downLimitPrice"},
                           {symbol, time, one(DT_DOUBLE, 10.0), one(DT_DOUBLE, 9.95), one(DT_DOUBLE, 10.05),
                            one(DT_DOUBLE, 10.0), one(DT_LONG, kVolume), one(DT_DOUBLE, 0), one(DT_DOUBLE, 11.0),
                            one(DT_DOUBLE, 9.0)});
}

ConstantPtr identityMap(const TablePtr& table) {
  DictionaryPtr map = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_STRING, SymbolBasePtr());
  for (INDEX c = 0; c < table->columns(); ++c)
    map->set(Util::createString(table->getColumnName(c)), Util::createString(table->getColumnName(c)));
  return map;
}

MatchingEnginePlugin::OrderDetailLayout detailLayout() {
  return MatchingEnginePlugin::orderDetailLayout(MatchingEnginePlugin::Config(), MatchingEnginePlugin::SimulatorOptions(),
                                                 MatchingEnginePlugin::STOCK_MINUTE_BAR, "XSHE");
}

ConstantPtr createSimulator(const std::string& name, const TablePtr& details) {
  DictionaryPtr config = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  config->set(Util::createString("dataType"), Util::createDouble(4));
  config->set(Util::createString("registerStreamEngine"), Util::createDouble(0));
  TablePtr quotes = barTable(0);
  TablePtr orders = orderTable({{0, 0, 0, true}});
  std::vector<ConstantPtr> args = {Util::createString(name), Util::createString("XSHE"), config, quotes,
                                   identityMap(quotes), orders, identityMap(orders), details};
  return MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(nullptr, args);
}

void drop(const ConstantPtr& engine) {
  std::vector<ConstantPtr> args = {engine};
  MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, args);
}

// The simulator run: returns the number of result rows.
INDEX runSimulator(const std::vector<TablePtr>& orderTables, const std::vector<TablePtr>& bars,
                   const TablePtr& details) {
  MatchingEngineSimulatorPlugin& plugin = MatchingEngineSimulatorPlugin::getPlugin();
  ConstantPtr engine = createSimulator("bench", details);
  ConstantPtr userOrders = Util::createInt(2), marketData = Util::createInt(1);
  for (size_t step = 0; step < orderTables.size(); ++step) {
    std::vector<ConstantPtr> orders = {engine, orderTables[step], userOrders};
    plugin.insertMsg(nullptr, orders);
    if (step == 0) continue;
    std::vector<ConstantPtr> bar = {engine, bars[step - 1], marketData};
    plugin.insertMsg(nullptr, bar);
  }
  drop(engine);
  bench::printDigestIfAsked("bars", details);
  return details->size();
}

// The reference: one book per side, price levels of FIFO queues; each bar fills every
// crossing order up to the bar's volume and records one result row.
struct Row {
  long long id, sendingTime, tradeTime, qty, traded;
  double limitPrice, tradePrice;
  int direction, status;
};

size_t runReference(const std::vector<std::vector<Order>>& steps) {
  struct Resting {
    long long id, time, qty, open;
    bool buy;
  };
  std::map<long long, std::deque<Resting>, std::greater<long long>> buys;
  std::map<long long, std::deque<Resting>> sells;
  std::vector<Row> results;
  long long nextId = 1;
  auto fill = [&](auto& book, bool buy, long long limit, long long time) {
    for (auto level = book.begin(); level != book.end();) {
      if (buy ? level->first < limit : level->first > limit) break;
      auto& queue = level->second;
      for (auto it = queue.begin(); it != queue.end();) {
        long long traded = std::min(it->open, kVolume);
        it->open -= traded;
        results.push_back({it->id, it->time, time, it->qty, traded, level->first / 1000.0, level->first / 1000.0,
                           buy ? 1 : 2, it->open == 0 ? 1 : 0});
        it = it->open == 0 ? queue.erase(it) : std::next(it);
      }
      level = queue.empty() ? book.erase(level) : std::next(level);
    }
  };
  for (size_t step = 0; step < steps.size(); ++step) {
    for (const Order& o : steps[step]) {
      Resting r{nextId++, o.time, o.qty, o.qty, o.buy};
      if (o.buy)
        buys[o.price].push_back(r);
      else
        sells[o.price].push_back(r);
    }
    if (step == 0) continue;
    long long time = kFirstBar + static_cast<long long>(step - 1) * kMinute;
    fill(sells, false, 10'050, time);
    fill(buys, true, 9'950, time);
  }
  return results.size();
}

int run() {
  // One heap regime for the whole run. glibc otherwise raises its mmap and trim
  // thresholds when a large block is freed, and whether the reference's growing result
  // vector then gets fresh, page-faulting memory in each round depends on what the
  // simulator freed before: the reference's time doubled or halved from build to build.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  std::vector<std::vector<Order>> steps = workload();
  std::vector<TablePtr> orderTables;
  for (const auto& step : steps) orderTables.push_back(orderTable(step));
  std::vector<TablePtr> bars;
  for (int b = 0; b < kBars; ++b) bars.push_back(barTable(b));
  MatchingEnginePlugin::OrderDetailLayout layout = detailLayout();

  // Rounds of the reference and of both simulator runs one after the other, timed in the
  // thread's CPU time, so that a change of the machine's load hits all of them alike.
  size_t referenceRows = 0;
  INDEX plainRows = 0, streamRows = 0;
  std::vector<int> scales(layout.types.size(), 0);
  std::vector<double> reference, plain, stream, plainRatio, streamRatio;
  for (int r = 0; r < kRuns; ++r) {
    reference.push_back(bench::bestCpuMilliseconds(1, [&] { referenceRows = runReference(steps); }));
    plain.push_back(bench::bestCpuMilliseconds(1, [&] {
      plainRows = runSimulator(orderTables, bars, Util::createTable(layout.names, layout.types, 0, kOrders));
    }));
    stream.push_back(bench::bestCpuMilliseconds(1, [&] {
      TablePtr details(new streaming::StreamTable(layout.names, layout.types, scales, 0, kOrders));
      streamRows = runSimulator(orderTables, bars, details);
    }));
    plainRatio.push_back(plain.back() / reference.back());
    streamRatio.push_back(stream.back() / reference.back());
  }
  if (plainRows != static_cast<INDEX>(referenceRows) || streamRows != plainRows) {
    std::fprintf(stderr, "result rows differ: simulator %lld and %lld, reference %zu\n",
                 static_cast<long long>(plainRows), static_cast<long long>(streamRows), referenceRows);
    return 1;
  }
  double peer = bench::median(reference);
  report("bars_plain_table", bench::median(plain), peer, bench::median(plainRatio));
  report("bars_stream_table", bench::median(stream), peer, bench::median(streamRatio));

  std::vector<ConstantPtr> engines;
  double create = bestMilliseconds(1, [&] {
    for (int i = 0; i < 1000; ++i)
      engines.push_back(createSimulator("many_" + std::to_string(i),
                                        Util::createTable(layout.names, layout.types, 0, 1)));
  });
  std::vector<ConstantPtr> none;
  double list = bestMilliseconds(5, [&] { MatchingEngineSimulatorPlugin::getPlugin().getAllMatchEngine(nullptr, none); });
  for (const ConstantPtr& e : engines) drop(e);
  report("create_1000", create, 0, 0);
  report("list_1000", list, 0, 0);
  return 0;
}

}  // namespace vlm::simulator_bench

int main() { return vlm::simulator_bench::run(); }

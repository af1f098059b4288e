// Orders through the stock minute-bar simulator, placed by a backtest engine and placed
// straight into a simulator of the same configuration, in one program.
//
// SYMBOLS symbols trade BARS minute bars (a random walk). At every bar time each symbol
// gets one buy order at a price just under its close (most fill on a later bar), and every
// tenth order is cancelled right after it is placed. The backtest engine is the test asset
// engine over the engine base (the stock engine is not built yet): the bars go in through
// its quotation flow, the orders through submitUserOrder and cancelOrder, which check,
// number and send them and book every result the simulator reports. The simulator alone
// gets the same bars and the same one-row order and cancel tables through insertMsg.
//
//   backtest_orders_bench SYMBOLS BARS RUNS   one JSON line per timing:
//     {"name": "orders" | "run", "backtest_ms": ..., "simulator_ms": ..., "orders": n}
//   "orders" times the order and cancel calls only; "run" the whole replay (bars too).
//   Thread CPU time, best of RUNS.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/core/simulator_tables.h"
#include "plugins/backtest/tests/flow_test_engine.h"

namespace vlm::orders_bench {

using BacktestPlugin::flow_test::FlowTestEngine;
using namespace BacktestPlugin;

constexpr long long FIRST_BAR = 1704187860000LL;  // 2024.01.02T09:31:00.000

struct Market {
  std::vector<std::string> symbols;
  std::vector<std::vector<double>> closes;  // by bar, by symbol
};

Market makeMarket(int symbols, int bars) {
  Market m;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> step(0, 0.002);
  std::vector<double> price(static_cast<size_t>(symbols), 10.0);
  for (int s = 0; s < symbols; ++s) {
    char code[16];
    std::snprintf(code, sizeof code, "%06d.XSHE", s + 1);
    m.symbols.push_back(code);
  }
  for (int b = 0; b < bars; ++b) {
    for (double& p : price) p *= 1 + step(rng);
    m.closes.push_back(price);
  }
  return m;
}

// The bars of one time in the engine's layout (`simulatorLayout` false) or the
// simulator's (with an amount column).
TablePtr barTable(const Market& m, int bar, bool simulatorLayout) {
  const size_t n = m.symbols.size();
  long long time = FIRST_BAR + 60000LL * bar;
  VectorPtr symbol = Util::createVector(DT_STRING, 0, static_cast<INDEX>(n));
  symbol->appendString(m.symbols.data(), static_cast<int>(n));
  VectorPtr times = Util::createVector(DT_TIMESTAMP, 0, static_cast<INDEX>(n));
  VectorPtr open = Util::createVector(DT_DOUBLE, 0), low = Util::createVector(DT_DOUBLE, 0);
  VectorPtr high = Util::createVector(DT_DOUBLE, 0), close = Util::createVector(DT_DOUBLE, 0);
  VectorPtr volume = Util::createVector(DT_LONG, 0), zero = Util::createVector(DT_DOUBLE, 0);
  for (size_t s = 0; s < n; ++s) {
    double c = m.closes[static_cast<size_t>(bar)][s], l = c * 0.998, h = c * 1.002, z = 0;
    long long v = 100000;
    times->appendLong(&time, 1);
    open->appendDouble(&c, 1);
    low->appendDouble(&l, 1);
    high->appendDouble(&h, 1);
    close->appendDouble(&c, 1);
    volume->appendLong(&v, 1);
    zero->appendDouble(&z, 1);
  }
  if (simulatorLayout)
    return Util::createTable(stockMatchBarColumnNames,
                             {symbol, times, open, low, high, close, volume, zero, zero->getValue(), zero->getValue()});
  return Util::createTable(stockBarColumnNames, {symbol, times, open, low, high, close, volume, zero, zero->getValue()});
}

double orderPrice(const Market& m, int bar, size_t s) { return m.closes[static_cast<size_t>(bar)][s] * 0.999; }

struct Timing {
  double orders = 0;
  double run = 0;
  long long placed = 0;
};

Timing runBacktest(Heap* heap, const Market& m, int bars, int round) {
  BacktestConfig config;
  config.strategyGroup = STOCK_GROUP;
  config.dataType = 3;
  config.startDate = 19724;  // 2024.01.02
  config.endDate = 19724;
  config.cash = 1e9;
  config.matchingMode = 1;
  config.depth = 10;
  FlowTestEngine engine(heap, "orders_bench_backtest_" + std::to_string(round), config, true);
  StrategyCallbacks callbacks;
  callbacks.onBar = heap->getSession()->run("def (mutable ctx, msg, ind) { }").as<FunctionDef>();
  engine.setCallbacks(heap, callbacks, engine.context);
  engine.subscriptionsOpen = false;
  std::vector<TablePtr> tables;
  for (int b = 0; b < bars; ++b) tables.push_back(barTable(m, b, false));
  Timing t;
  double runStart = bench::threadCpuMilliseconds();
  for (int b = 0; b < bars; ++b) {
    engine.appendQuotationMsg(heap, tables[static_cast<size_t>(b)]);
    long long time = FIRST_BAR + 60000LL * b;
    // The strategy's order tuples are made before the clock starts, as the simulator's
    // order table is.
    std::vector<ConstantPtr> messages;
    for (size_t s = 0; s < m.symbols.size(); ++s)
      messages.push_back(Util::createVectorFrom(
          DT_ANY, {Util::createString(m.symbols[s]), Util::createTemporal(DT_TIMESTAMP, time), Util::createInt(5),
                   Util::createDouble(orderPrice(m, b, s)), Util::createLong(100), Util::createInt(1)}));
    double start = bench::threadCpuMilliseconds();
    for (size_t s = 0; s < m.symbols.size(); ++s) {
      ConstantPtr ids = engine.submitUserOrder(heap, "bench", messages[s], 0, "");
      if (++t.placed % 10 == 0) engine.cancelOrder(heap, "", {ids->getLong(0)}, "");
    }
    t.orders += bench::threadCpuMilliseconds() - start;
  }
  t.run = bench::threadCpuMilliseconds() - runStart;
  return t;
}

Timing runSimulator(Heap* heap, const Market& m, int bars, int round, const DictionaryPtr& simulatorConfig) {
  std::vector<std::pair<std::string, int>> columns;
  TablePtr details = Util::createTable(matchTradeColumnNames, matchTradeColumnTypes, 0, 0);
  TablePtr quoteTemplate = Util::createTable(stockMatchBarColumnNames, stockMatchBarColumnTypes, 0, 0);
  std::vector<ConstantPtr> arguments{Util::createString("orders_bench_simulator_" + std::to_string(round)),
                                     Util::createString("XSHE"),
                                     simulatorConfig,
                                     quoteTemplate,
                                     identityColumnMap(stockMatchBarColumnNames),
                                     getDummyUserOrderTable(STOCK_GROUP),
                                     getUserOrderColMap(STOCK_GROUP),
                                     details};
  auto& plugin = MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin();
  ConstantPtr simulator = plugin.createMatchEngine(heap, arguments);
  std::vector<TablePtr> tables;
  for (int b = 0; b < bars; ++b) tables.push_back(barTable(m, b, true));
  TablePtr order = Util::createTable(stockMatchOrderColumnNames, stockMatchOrderColumnTypes, 1, 1);
  Timing t;
  double runStart = bench::threadCpuMilliseconds();
  for (int b = 0; b < bars; ++b) {
    std::vector<ConstantPtr> quotes{simulator, tables[static_cast<size_t>(b)], Util::createInt(1)};
    plugin.insertMsg(heap, quotes);
    long long time = FIRST_BAR + 60000LL * b;
    double start = bench::threadCpuMilliseconds();
    for (size_t s = 0; s < m.symbols.size(); ++s) {
      order->getColumn(0)->setString(0, m.symbols[s]);
      order->getColumn(1)->setLong(0, time);
      order->getColumn(2)->setInt(0, 5);
      order->getColumn(3)->setDouble(0, orderPrice(m, b, s));
      order->getColumn(4)->setLong(0, 100);
      order->getColumn(5)->setInt(0, 1);
      order->getColumn(6)->setLong(0, 0);
      std::vector<ConstantPtr> insert{simulator, order, Util::createInt(2)};
      ConstantPtr ids = plugin.insertMsg(heap, insert);
      if (++t.placed % 10 == 0) {
        order->getColumn(2)->setInt(0, 6);
        order->getColumn(6)->setLong(0, ids->getLong(0));
        std::vector<ConstantPtr> cancel{simulator, order, Util::createInt(2)};
        plugin.insertMsg(heap, cancel);
      }
    }
    t.orders += bench::threadCpuMilliseconds() - start;
  }
  t.run = bench::threadCpuMilliseconds() - runStart;
  std::vector<ConstantPtr> stop{simulator};
  plugin.stopMatchEngine(heap, stop);
  return t;
}

int run(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: backtest_orders_bench SYMBOLS BARS RUNS\n");
    return 2;
  }
  int symbols = std::stoi(argv[1]), bars = std::stoi(argv[2]), runs = std::stoi(argv[3]);
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  Market market = makeMarket(symbols, bars);
  DictionaryPtr simulatorConfig;
  {
    BacktestConfig config;
    config.strategyGroup = STOCK_GROUP;
    config.dataType = 3;
    config.matchingMode = 1;
    config.depth = 10;
    FlowTestEngine probe(heap, "orders_bench_probe", config, false);
    simulatorConfig = probe.buildSimulatorConfig();
  }
  Timing best{1e300, 1e300, 0}, bestSimulator{1e300, 1e300, 0};
  for (int r = 0; r < runs; ++r) {
    Timing b = runBacktest(heap, market, bars, r);
    Timing s = runSimulator(heap, market, bars, r, simulatorConfig);
    best = {std::min(best.orders, b.orders), std::min(best.run, b.run), b.placed};
    bestSimulator = {std::min(bestSimulator.orders, s.orders), std::min(bestSimulator.run, s.run), s.placed};
  }
  std::printf("{\"name\": \"orders\", \"backtest_ms\": %.3f, \"simulator_ms\": %.3f, \"orders\": %lld}\n", best.orders,
              bestSimulator.orders, best.placed);
  std::printf("{\"name\": \"run\", \"backtest_ms\": %.3f, \"simulator_ms\": %.3f, \"orders\": %lld}\n", best.run,
              bestSimulator.run, best.placed);
  return 0;
}

}  // namespace vlm::orders_bench

int main(int argc, char** argv) { return vlm::orders_bench::run(argc, argv); }

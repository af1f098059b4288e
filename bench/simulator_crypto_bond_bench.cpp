// Quote throughput of the crypto snapshot and bond simulators against the futures
// snapshot simulator (int64 prices and quantities) in the same run, and the memory of an
// idle bond simulator.
//
// Crypto: snapshot rows per second at 10 and 1,024 levels a side (DECIMAL128 at scale
// 8), 1,000 orders resting away from the price, replayed through insertMsg as tables;
// the futures engine replays the same snapshots (its record holds at most 50 levels, so
// the 1,024-level case is compared per level value against its 50-level replay).
// Bonds: quotes per second at 1, 10, 50 and 1,024 levels a side with 0 and 500 trades,
// 1,000 sells resting at the traded price behind a large quoted quantity (so every trade
// goes through the queue of every entry), against the futures replay at the same depth.
//
// Prints one JSON object per measurement: {"name": ..., "ms": ..., "rows": ...} or
// {"name": ..., "kb": ...}; bench/simulator_crypto_bond_bench.py reports the ratios.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/containers.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::simulator_crypto_bond_bench {

using bench::bestMilliseconds;
using namespace MatchingEnginePlugin;

// Builds quote and order tables in memory, feeds them to the matching engine plugin and prints how
// long each replay took. Column builders fill vectors from small lambdas, and the table functions
// join those into each market's columns. createSimulator derives its schema tables and role maps
// from the same tables, so a column added there reaches the simulator without a second edit.
// timedReplay creates, books, times and drops a simulator per run, in that order, so that only the
// quote replay is on the clock. run() goes through the cases and ends with the memory figure.
constexpr long long kStart = 1704189600000LL;  // 2024.01.02T10:00:00.000
constexpr int kScale = 8;
constexpr int128 kUnit = 100000000;  // 1 at scale 8
// Also sets the room in the result table (4 * kResting rows in timedReplay). Order ids run from 0
// to kResting - 1.
constexpr int kResting = 1000;

// The name goes into the JSON unescaped, so it must hold no quotes or backslashes. `rows` is the
// size of one replay, matching `ms`, which is the time of one replay.
void report(const std::string& name, double ms, long long rows) {
  std::printf("{\"name\": \"%s\", \"ms\": %.3f, \"rows\": %lld}\n", name.c_str(), ms, rows);
}

// ---- column builders ------------------------------------------------------------------------

VectorPtr strings(INDEX n, const std::string& value) {
  VectorPtr v = Util::createVector(DT_STRING, n);
  for (INDEX i = 0; i < n; ++i) v->setString(i, value);
  return v;
}

// Row i is stamped kStart + i * step: with step 100, row 3 is at 10:00:00.300. Step 0 puts every
// row at kStart, which the order tables use to arrive together.
VectorPtr times(INDEX n, long long step) {
  VectorPtr v = Util::createVector(DT_TIMESTAMP, n);
  for (INDEX i = 0; i < n; ++i) v->setLong(i, kStart + i * step);
  return v;
}

// Serves DT_INT and DT_LONG columns alike, since both are written through setLong. `value` gets
// the row number here, while in levelsColumn it gets the level.
template <class F>
VectorPtr longs(int type, INDEX n, F value) {
  VectorPtr v = Util::createVector(type, n);
  for (INDEX i = 0; i < n; ++i) v->setLong(i, value(i));
  return v;
}

template <class F>
VectorPtr doubles(INDEX n, F value) {
  VectorPtr v = Util::createVector(DT_DOUBLE, n);
  for (INDEX i = 0; i < n; ++i) v->setDouble(i, value(i));
  return v;
}

// `value(i)` must return the number already multiplied by kUnit: 1 is passed as 100000000. The
// scale is given both to the vector and to each write, and the two must agree.
template <class F>
VectorPtr decimals(INDEX n, F value) {
  VectorPtr v = Util::createVector(DT_DECIMAL128, n, n, true, kScale);
  for (INDEX i = 0; i < n; ++i) v->setDecimal128(i, kScale, value(i));
  return v;
}

// An array vector of `rows` rows of `levels` values each; `value(level)` gives a value
// (as double, long long or int128 by `type`).
template <class F>
VectorPtr levelsColumn(int type, INDEX rows, int levels, F value) {
  // With `levels` 0 (a quote without trades) the total is 0, so the fill loop never runs and i %
  // levels is never evaluated.
  INDEX total = rows * levels;
  VectorPtr ends = Util::createVector(DT_INT, rows);
  // Each entry is the end position of its row in the flat values, not the row's length: 3 rows of
  // 10 levels give 10, 20, 30, and row 1 covers positions 10 to 19.
  for (INDEX r = 0; r < rows; ++r) ends->setInt(r, static_cast<int>((r + 1) * levels));
  VectorPtr values = type == DT_DECIMAL128 ? Util::createVector(type, total, total, true, kScale)
                                           : Util::createVector(type, total);
  for (INDEX i = 0; i < total; ++i) {
    auto v = value(static_cast<int>(i % levels));
    // The setter follows the return type of the lambda first and `type` only for integers, so the
    // two must fit: a DT_LONG column needs a lambda returning an integer, such as 10LL rather than
    // 10.0. `if constexpr` also keeps an int128 from being compiled into the double or long long
    // setters.
    if constexpr (std::is_same_v<decltype(v), double>)
      values->setDouble(i, v);
    else if constexpr (std::is_same_v<decltype(v), int128>)
      values->setDecimal128(i, kScale, v);
    else if (type == DT_INT)
      values->setInt(i, static_cast<int>(v));
    else
      values->setLong(i, v);
  }
  return VectorPtr(new ArrayVector(ends, values));
}

// Maps each role to a column of the same name. This holds because the tables here name their
// columns by the roles themselves.
ConstantPtr identityMap(const std::vector<std::string>& roles) {
  DictionaryPtr map = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_STRING, SymbolBasePtr());
  for (const std::string& r : roles) map->set(Util::createString(r), Util::createString(r));
  return map;
}

// Copies names, types and scales but no rows. The scales matter for the DECIMAL128 columns, whose
// values are written at kScale.
TablePtr emptyLike(const TablePtr& table) {
  std::vector<std::string> names;
  std::vector<int> types, scales;
  for (INDEX c = 0; c < table->columns(); ++c) {
    names.push_back(table->getColumnName(c));
    types.push_back(table->getColumnType(c));
    scales.push_back(table->getColumnScale(c));
  }
  return Util::createTable(names, types, 0, 1, scales);
}

// A simulator over dummy tables shaped like `quotes` and `orders`, results in a table
// with room for `resultRows`.
ConstantPtr createSimulator(const std::string& name, const std::string& exchange, int dataType,
                            const TablePtr& quotes, const TablePtr& orders, INDEX resultRows) {
  DictionaryPtr config = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  config->set(Util::createString("dataType"), Util::createDouble(dataType));
  // The dictionary holds DT_DOUBLE values, so flags and the data type are passed as doubles too.
  config->set(Util::createString("registerStreamEngine"), Util::createDouble(0));
  Config c;
  c.dataType = dataType;
  // The result columns come from the plugin's own layout function for this data type and exchange,
  // so the table passed below follows the layout instead of a list kept by hand.
  OrderDetailLayout layout = orderDetailLayout(c, SimulatorOptions(), dataType, exchange);
  std::vector<std::string> quoteRoles, orderRoles;
  for (INDEX i = 0; i < quotes->columns(); ++i) quoteRoles.push_back(quotes->getColumnName(i));
  for (INDEX i = 0; i < orders->columns(); ++i) orderRoles.push_back(orders->getColumnName(i));
  // The arguments are positional: name, exchange, config, quote schema and its map, order schema
  // and its map, result table. The result table is built in place, so callers get the simulator
  // handle and not the fills.
  std::vector<ConstantPtr> args = {
      Util::createString(name),
      Util::createString(exchange),
      config,
      emptyLike(quotes),
      identityMap(quoteRoles),
      emptyLike(orders),
      identityMap(orderRoles),
      Util::createTable(layout.names, layout.types, 0, resultRows, std::vector<int>(layout.types.size(), kScale))};
  return MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(nullptr, args);
}

// Pairs with createSimulator: timedReplay drops its simulator before the next run creates one, and
// run() drops the idle ones after measuring.
void drop(const ConstantPtr& sim) {
  std::vector<ConstantPtr> args = {sim};
  MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, args);
}

// `kind` tells the plugin what the rows are: 1 for quotes, 2 for orders.
void insert(const ConstantPtr& sim, const TablePtr& data, int kind) {
  std::vector<ConstantPtr> args = {sim, data, Util::createInt(kind)};
  MatchingEngineSimulatorPlugin::getPlugin().insertMsg(nullptr, args);
}

// ---- crypto and futures snapshots ----------------------------------------------------------------

TablePtr cryptoSnapshots(INDEX rows, int levels) {
  // Goes through whole hundredths to reach scale 8: 999.5 becomes 99950, then times 1000000 gives
  // 99950000000. The cast truncates, which loses nothing for the multiples of 0.5 used here, but a
  // price such as 0.29 could land one hundredth low.
  auto price = [](double p) { return static_cast<int128>(p * 100) * (kUnit / 100); };
  return Util::createTable(
      {"symbol", "symbolSource", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty",
       "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty", "highPrice", "lowPrice"},
      {strings(rows, "BTC"), strings(rows, "BINANCE"), times(rows, 100), decimals(rows, [&](INDEX) { return price(1000); }),
       decimals(rows, [](INDEX) { return int128(0); }), decimals(rows, [](INDEX) { return int128(0); }),
       decimals(rows, [&](INDEX) { return levels * 10 * kUnit; }), decimals(rows, [&](INDEX) { return levels * 10 * kUnit; }),
       levelsColumn(DT_DECIMAL128, rows, levels, [&](int l) { return price(999.5 - l * 0.5); }),
       levelsColumn(DT_DECIMAL128, rows, levels, [](int) { return int128(10) * kUnit + kUnit / 4; }),
       levelsColumn(DT_DECIMAL128, rows, levels, [&](int l) { return price(1000.5 + l * 0.5); }),
       levelsColumn(DT_DECIMAL128, rows, levels, [](int) { return int128(10) * kUnit + kUnit / 4; }),
       decimals(rows, [&](INDEX) { return price(1001); }), decimals(rows, [&](INDEX) { return price(999); })});
}

// Even ids are buys from 900.00 down to 890.02, odd ids are sells from 1100.01 up to 1109.99. The
// best quotes stay at 999.5 and 1000.5 and the last price at 1000, so no order is reached and the
// book is the same for every row.
TablePtr cryptoRestingOrders() {
  INDEX n = kResting;
  return Util::createTable(
      {"symbol", "symbolSource", "timestamp", "orderType", "price", "orderQty", "direction", "orderId", "timeInForce"},
      {strings(n, "BTC"), strings(n, "BINANCE"), times(n, 0), longs(DT_INT, n, [](INDEX) { return 5; }),
       decimals(n, [](INDEX i) { return (i % 2 ? 1100 * kUnit + i * kUnit / 100 : 900 * kUnit - i * kUnit / 100); }),
       decimals(n, [](INDEX) { return kUnit; }), longs(DT_INT, n, [](INDEX i) { return i % 2 ? 2 : 1; }),
       longs(DT_LONG, n, [](INDEX i) { return i; }), longs(DT_INT, n, [](INDEX) { return 0; })});
}

// The same price ladder and timestamps as cryptoSnapshots, in doubles and whole quantities. Keep
// the two in step, or the ratio between the engines compares different markets.
TablePtr futuresSnapshots(INDEX rows, int levels) {
  return Util::createTable(
      {"symbol", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty", "totalOfferQty",
       "bidPrice", "bidQty", "offerPrice", "offerQty", "highPrice", "lowPrice"},
      {strings(rows, "cu2401"), times(rows, 100), doubles(rows, [](INDEX) { return 1000.0; }),
       doubles(rows, [](INDEX) { return 0.0; }), doubles(rows, [](INDEX) { return 0.0; }),
       longs(DT_LONG, rows, [&](INDEX) { return levels * 10LL; }),
       longs(DT_LONG, rows, [&](INDEX) { return levels * 10LL; }),
       levelsColumn(DT_DOUBLE, rows, levels, [](int l) { return 999.5 - l * 0.5; }),
       levelsColumn(DT_LONG, rows, levels, [](int) { return 10LL; }),
       levelsColumn(DT_DOUBLE, rows, levels, [](int l) { return 1000.5 + l * 0.5; }),
       levelsColumn(DT_LONG, rows, levels, [](int) { return 10LL; }), doubles(rows, [](INDEX) { return 1001.0; }),
       doubles(rows, [](INDEX) { return 999.0; })});
}

// Mirrors cryptoRestingOrders price for price: id 2 buys at 899.98 and id 1 sells at 1100.01 in
// both.
TablePtr futuresRestingOrders() {
  INDEX n = kResting;
  return Util::createTable(
      {"symbol", "timestamp", "orderType", "price", "orderQty", "direction", "orderId", "timeInForce"},
      {strings(n, "cu2401"), times(n, 0), longs(DT_INT, n, [](INDEX) { return 5; }),
       doubles(n, [](INDEX i) { return i % 2 ? 1100.0 + i * 0.01 : 900.0 - i * 0.01; }),
       longs(DT_LONG, n, [](INDEX) { return 1LL; }), longs(DT_INT, n, [](INDEX i) { return i % 2 ? 2 : 1; }),
       longs(DT_LONG, n, [](INDEX i) { return i; }), longs(DT_INT, n, [](INDEX) { return 0; })});
}

// The best time of replaying `quotes` into a fresh simulator that holds the resting
// `orders` (booked against `first`, when given, else against the replay's first row).
double timedReplay(const std::string& exchange, int dataType, const TablePtr& first, const TablePtr& quotes,
                   const TablePtr& orders, int runs) {
  // Larger than any real time, so the first run replaces it; with `runs` 0 it would be returned as
  // is.
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    ConstantPtr sim = createSimulator("bench_" + std::to_string(dataType) + "_" + std::to_string(r), exchange,
                                      dataType, quotes, orders, 4 * kResting);
    // A null `first` skips this step, and the orders then go in before any quote.
    if (first) insert(sim, first, 1);
    insert(sim, orders, 2);
    // Timed once per simulator, because a replay moves the simulator's state and a second pass
    // over the same rows would not measure the same work. The minimum is taken across fresh
    // simulators instead.
    best = std::min(best, bestMilliseconds(1, [&] { insert(sim, quotes, 1); }));
    drop(sim);
  }
  return best;
}

// ---- bonds -------------------------------------------------------------------------------------------

TablePtr bondQuotes(INDEX rows, int levels, int trades, bool firstQuote) {
  auto dbl = [&](auto f) { return levelsColumn(DT_DOUBLE, rows, levels, f); };
  // The first quote quotes the traded price 100.0 with a large size, so the sells booked
  // against it have that much ahead of them.
  auto askPrice = [&](int l) { return firstQuote && l == 0 ? 100.0 : 101.0 + l * 0.001; };
  // The size outlasts the replay's trades: 400 rows of 500 trades of 100000 make 2 * 10^10,
  // against 10^15 quoted here. Raising the rows, trades or trade size must keep that margin, or
  // the sells could start to fill and the work per row would change.
  auto askQty = [&](int l) { return firstQuote && l == 0 ? 1000000000000000LL : 1000000LL; };
  return Util::createTable(
      {"symbol", "symbolSource", "timestamp", "bidMDEntryPx", "bidMDEntrySize", "bidSettlType", "askMDEntryPx",
       "askMDEntrySize", "askSettlType", "tradePrice", "tradeQty", "settlType", "yield"},
      {strings(rows, "B1"), strings(rows, "X_BOND"), times(rows, 100), dbl([](int l) { return 99.0 - l * 0.001; }),
       levelsColumn(DT_LONG, rows, levels, [](int) { return 1000000LL; }),
       levelsColumn(DT_INT, rows, levels, [](int) { return 0LL; }), dbl(askPrice),
       levelsColumn(DT_LONG, rows, levels, askQty), levelsColumn(DT_INT, rows, levels, [](int) { return 0LL; }),
       levelsColumn(DT_DOUBLE, rows, trades, [](int) { return 100.0; }),
       levelsColumn(DT_LONG, rows, trades, [](int) { return 100000LL; }),
       levelsColumn(DT_INT, rows, trades, [](int) { return 0LL; }),
       levelsColumn(DT_DOUBLE, rows, trades, [](int) { return 2.5; })});
}

// Every order sells at 100.0, the price of each trade in bondQuotes, so all of them share one
// price level. The bid side is zero, and `channel` carries the same text as the quotes'
// symbolSource.
TablePtr bondRestingOrders() {
  INDEX n = kResting;
  return Util::createTable(
      {"symbol", "timestamp", "orderType", "direction", "orderId", "settlType", "bidPrice", "bidQty", "askPrice",
       "askQty", "channel"},
      {strings(n, "B1"), times(n, 0), longs(DT_INT, n, [](INDEX) { return 1; }),
       longs(DT_INT, n, [](INDEX) { return 2; }), longs(DT_LONG, n, [](INDEX i) { return i; }),
       longs(DT_INT, n, [](INDEX) { return 0; }), doubles(n, [](INDEX) { return 0.0; }),
       longs(DT_LONG, n, [](INDEX) { return 0LL; }), doubles(n, [](INDEX) { return 100.0; }),
       longs(DT_LONG, n, [](INDEX) { return 100000LL; }), strings(n, "X_BOND")});
}

// The first two fields of statm are the total and resident sizes in pages: 1000 resident pages of
// 4096 bytes give 4000 KB. If the file can't be read the result is 0.
long long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE) / 1024;
}

void run() {
  const int runs = 3;
  for (int levels : {10, 1024}) {
    // Fewer rows at the deep case keep the volume comparable: 20000 * 10 is 200000 level values
    // per column, 400 * 1024 is 409600.
    INDEX rows = levels == 10 ? 20000 : 400;
    TablePtr quotes = cryptoSnapshots(rows, levels);
    report("crypto_" + std::to_string(levels), timedReplay("BINANCE", 13, TablePtr(), quotes, cryptoRestingOrders(), runs),
           rows);
  }
  for (int levels : {1, 10, 50}) {
    INDEX rows = levels == 50 ? 4000 : 20000;
    TablePtr quotes = futuresSnapshots(rows, levels);
    // Caught per depth, so a failure skips that JSON line and the remaining cases still run.
    try {
      report("futures_" + std::to_string(levels),
             timedReplay("commodity", 6, TablePtr(), quotes, futuresRestingOrders(), runs), rows);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "futures snapshots: %s\n", e.what());  // a build without the futures engine
    }
  }
  for (int levels : {1, 10, 50, 1024}) {
    for (int trades : {0, 500}) {
      // Either heavy setting alone cuts the rows: 500 trades against 1000 sells is already 500000
      // pairs per row.
      INDEX rows = levels == 1024 || trades == 500 ? 400 : 20000;
      // One row without trades, inserted ahead of the orders so that they queue behind its large
      // size at 100.0. The replayed quotes start at 101.0 instead.
      TablePtr first = bondQuotes(1, levels, 0, true);
      TablePtr quotes = bondQuotes(rows, levels, trades, false);
      report("bond_" + std::to_string(levels) + "_" + std::to_string(trades),
             timedReplay("XSHE", 3, first, quotes, bondRestingOrders(), runs), rows);
    }
  }
  // Memory of idle bond simulators.
  TablePtr quotes = bondQuotes(1, 1, 0, false);
  TablePtr orders = bondRestingOrders();
  std::vector<ConstantPtr> sims;
  // Read after the shared tables exist, so their memory is not counted.
  long long before = residentKb();
  // The handles are kept so that all 1000 simulators are alive at the second reading. A result
  // capacity of 1 keeps the result tables from dominating the figure.
  for (int i = 0; i < 1000; ++i) sims.push_back(createSimulator("idle_bond_" + std::to_string(i), "XSHE", 3, quotes, orders, 1));
  long long after = residentKb();
  // The growth is averaged over the 1000 simulators: 25000 KB more would print 25.00. Change the
  // divisor together with the loop count.
  std::printf("{\"name\": \"bond_idle_kb\", \"kb\": %.2f}\n", static_cast<double>(after - before) / 1000.0);
  for (const ConstantPtr& sim : sims) drop(sim);
}

}  // namespace vlm::simulator_crypto_bond_bench

// A futures replay that throws does not change the exit code, since run() catches it; exceptions
// from the crypto and bond cases are not caught and end the program.
int main() {
  vlm::simulator_crypto_bond_bench::run();
  return 0;
}

// Snapshots per second through the Shenzhen stock snapshot simulator, against a plain
// C++ loop that walks the same levels (and, in matching mode 2, the same trades) against
// the same resting orders, in the same run.
//
// Each case: 10 or 50 levels a side, matching mode 1 or 2 (500 trades a row), 1 or 1,000
// symbols with 1,000 resting orders each (half buys at the bid levels, half sells at the
// offer levels), "mutualTrigger" off or on, 20,000 snapshot rows in one table. The trades
// print between the best bid and the best offer, so the books stay as they are and every
// snapshot does the same work.
//
// Prints one JSON object per case: {"name", "snapshots", "symbols", "ms", "peer_ms"}.
// bench/snapshot_bench.py runs it and reports the ratios.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/plugin_bases/matching/simulator_manager.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/containers.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::snapshot_bench {

using bench::bestCpuMilliseconds;
using MatchingEnginePlugin::Config;
using MatchingEnginePlugin::MatchingEngineSimulatorPlugin;
using MatchingEnginePlugin::SimulatorManager;
using MatchingEnginePlugin::SimulatorOptions;

int kRows = 20000;  // SNAPSHOT_BENCH_ROWS changes it (for profiling)
constexpr int kResting = 1000;
constexpr int kTrades = 500;
constexpr long long kStart = 1704153600000LL + 34'260'000;  // 2024.01.02T09:31:00.000

const std::vector<std::string> kQuoteNames = {"symbol",   "timestamp", "lastPrice", "upLimitPrice",
                                              "downLimitPrice", "totalBidQty", "totalOfferQty", "bidPrice",
                                              "bidQty",   "offerPrice", "offerQty", "tradePrice", "tradeQty"};
const std::vector<int> kQuoteTypes = {DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG,
                                      DT_DOUBLE + DT_ARRAY_BASE, DT_LONG + DT_ARRAY_BASE, DT_DOUBLE + DT_ARRAY_BASE,
                                      DT_LONG + DT_ARRAY_BASE, DT_DOUBLE + DT_ARRAY_BASE, DT_LONG + DT_ARRAY_BASE};
const std::vector<std::string> kOrderNames = {"symbol",   "timestamp", "orderType", "price",
                                              "orderQty", "direction", "orderId"};
const std::vector<int> kOrderTypes = {DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG};

std::string symbolOf(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%06d", i + 1);
  return text;
}

double bidAt(int k) { return 10.00 - 0.01 * k; }
double offerAt(int k) { return 10.02 + 0.01 * k; }
constexpr double kTradePrice = 10.01;

ConstantPtr identity(const std::vector<std::string>& roles) {
  DictionaryPtr map = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_STRING, SymbolBasePtr());
  for (const std::string& r : roles) map->set(Util::createString(r), Util::createString(r));
  return map;
}

ConstantPtr arrayColumn(int type, int rows, int perRow, double (*value)(int)) {
  VectorPtr ends = Util::createVector(DT_INT, rows);
  VectorPtr flat = Util::createVector(type, static_cast<INDEX>(rows) * perRow);
  for (int r = 0; r < rows; ++r) {
    ends->setInt(r, (r + 1) * perRow);
    for (int k = 0; k < perRow; ++k) {
      INDEX at = static_cast<INDEX>(r) * perRow + k;
      if (type == DT_DOUBLE)
        flat->setDouble(at, value(k));
      else
        flat->setLong(at, static_cast<long long>(value(k)));
    }
  }
  return ConstantPtr(new ArrayVector(ends, flat));
}

// `kRows` snapshot rows cycling over `symbols`, each round 3 s after the one before,
// the first round at `first`.
TablePtr snapshots(int symbols, int levels, int trades, long long first, int rowCount = kRows) {
  VectorPtr symbol = Util::createVector(DT_STRING, rowCount);
  VectorPtr time = Util::createVector(DT_TIMESTAMP, rowCount);
  std::vector<VectorPtr> doubles, longs;
  for (int c = 0; c < 3; ++c) doubles.push_back(Util::createVector(DT_DOUBLE, rowCount));
  for (int c = 0; c < 2; ++c) longs.push_back(Util::createVector(DT_LONG, rowCount));
  for (int r = 0; r < rowCount; ++r) {
    symbol->setString(r, symbolOf(r % symbols));
    time->setLong(r, first + 3000LL * (r / symbols));
    doubles[0]->setDouble(r, kTradePrice);
    doubles[1]->setDouble(r, 11.0);
    doubles[2]->setDouble(r, 9.0);
    longs[0]->setLong(r, 50'000);
    longs[1]->setLong(r, 50'000);
  }
  std::vector<ConstantPtr> columns = {symbol, time, doubles[0], doubles[1], doubles[2], longs[0], longs[1]};
  columns.push_back(arrayColumn(DT_DOUBLE, rowCount, levels, bidAt));
  columns.push_back(arrayColumn(DT_LONG, rowCount, levels, [](int) { return 1000.0; }));
  columns.push_back(arrayColumn(DT_DOUBLE, rowCount, levels, offerAt));
  columns.push_back(arrayColumn(DT_LONG, rowCount, levels, [](int) { return 1000.0; }));
  columns.push_back(arrayColumn(DT_DOUBLE, rowCount, trades, [](int) { return kTradePrice; }));
  columns.push_back(arrayColumn(DT_LONG, rowCount, trades, [](int k) { return 100.0 + k % 7; }));
  return Util::createTable(kQuoteNames, columns);
}

// kResting orders per symbol: buys at the first bid levels, sells at the first offer levels.
TablePtr restingOrders(int symbols, int levels) {
  INDEX n = static_cast<INDEX>(symbols) * kResting;
  std::vector<VectorPtr> c;
  for (int type : kOrderTypes) c.push_back(Util::createVector(type, n));
  int spread = std::min(levels, 10);
  for (INDEX i = 0; i < n; ++i) {
    int s = static_cast<int>(i / kResting);
    int j = static_cast<int>(i % kResting);
    bool buy = j % 2 == 0;
    c[0]->setString(i, symbolOf(s));
    c[1]->setLong(i, kStart);
    c[2]->setInt(i, 5);
    c[3]->setDouble(i, buy ? bidAt(j / 2 % spread) : offerAt(j / 2 % spread));
    c[4]->setLong(i, 100);
    c[5]->setInt(i, buy ? 1 : 2);
    c[6]->setLong(i, 0);
  }
  return Util::createTable(kOrderNames, std::vector<ConstantPtr>(c.begin(), c.end()));
}

ConstantPtr createEngine(int mode, bool mutual, int symbols, int levels, TablePtr& details) {
  DictionaryPtr config = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  config->set(Util::createString("dataType"), Util::createDouble(1));
  config->set(Util::createString("matchingMode"), Util::createDouble(mode));
  config->set(Util::createString("mutualTrigger"), Util::createDouble(mutual ? 1 : 0));
  config->set(Util::createString("registerStreamEngine"), Util::createDouble(0));
  Config parsed;
  SimulatorOptions options;
  auto layout = MatchingEnginePlugin::orderDetailLayout(parsed, options, 1, "XSHE");
  details = Util::createTable(layout.names, layout.types, 0, 1024);
  std::vector<ConstantPtr> args = {Util::createString("snapshot_bench"),
                                   Util::createString("XSHE"),
                                   config,
                                   Util::createTable(kQuoteNames, kQuoteTypes, 0, 1),
                                   identity(kQuoteNames),
                                   Util::createTable(kOrderNames, kOrderTypes, 0, 1),
                                   identity(kOrderNames),
                                   details};
  ConstantPtr engine = MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(nullptr, args);
  // A first snapshot per symbol, then the resting orders (they arrive at once).
  std::vector<ConstantPtr> first = {engine, snapshots(symbols, levels, 0, kStart, symbols), Util::createInt(1)};
  SimulatorManager::getInstance().insertMsg(nullptr, first);
  std::vector<ConstantPtr> insert = {engine, restingOrders(symbols, levels), Util::createInt(2)};
  SimulatorManager::getInstance().insertMsg(nullptr, insert);
  return engine;
}

// ---- the reference: a plain walk of the same data ---------------------------------------

struct Resting {
  long long price;
  long long qty;
  long long queue;
};

struct Book {
  std::map<long long, std::vector<Resting>, std::greater<long long>> buys;
  std::map<long long, std::vector<Resting>> sells;
};

// Reads each row's levels (×1000) and walks the best resting buy and sell against the
// opposite levels, and in mode 2 every trade against the best resting orders, as a
// matcher must; returns the fills (none here) to keep the work.
long long reference(const TablePtr& table, std::vector<Book>& books, int symbols, int mode) {
  long long fills = 0;
  INDEX rows = table->size();
  auto* bidP = static_cast<ArrayVector*>(table->getColumn(7).get());
  auto* bidQ = static_cast<ArrayVector*>(table->getColumn(8).get());
  auto* offP = static_cast<ArrayVector*>(table->getColumn(9).get());
  auto* offQ = static_cast<ArrayVector*>(table->getColumn(10).get());
  auto* trP = static_cast<ArrayVector*>(table->getColumn(11).get());
  auto* trQ = static_cast<ArrayVector*>(table->getColumn(12).get());
  std::vector<double> dbuf;
  std::vector<long long> lbuf;
  auto read = [&](ArrayVector* column, INDEX r, std::vector<long long>& out, bool price) {
    INDEX start = r == 0 ? 0 : column->getIndexVector()->getInt(r - 1);
    INDEX end = column->getIndexVector()->getInt(r);
    int n = static_cast<int>(end - start);
    out.resize(static_cast<size_t>(n));
    if (price) {
      dbuf.resize(static_cast<size_t>(n));
      const double* v = column->getValueVector()->getDoubleConst(start, n, dbuf.data());
      for (int k = 0; k < n; ++k) out[static_cast<size_t>(k)] = static_cast<long long>(v[k] * 1000 + 0.5);
    } else {
      const long long* v = column->getValueVector()->getLongConst(start, n, out.data());
      if (v != out.data()) std::copy(v, v + n, out.begin());
    }
  };
  std::vector<long long> bp, bq, op, oq, tp, tq;
  for (INDEX r = 0; r < rows; ++r) {
    Book& book = books[static_cast<size_t>(r % symbols)];
    read(bidP, r, bp, true);
    read(bidQ, r, bq, false);
    read(offP, r, op, true);
    read(offQ, r, oq, false);
    if (mode == 2) {
      read(trP, r, tp, true);
      read(trQ, r, tq, false);
      for (size_t k = 0; k < tp.size(); ++k) {
        if (!book.sells.empty() && tp[k] >= book.sells.begin()->first) fills += tq[k];
        if (!book.buys.empty() && tp[k] <= book.buys.begin()->first) fills += tq[k];
      }
    }
    if (!book.buys.empty()) {
      long long p = book.buys.begin()->first;
      for (size_t k = 0; k < op.size() && op[k] <= p; ++k) fills += oq[k];
    }
    if (!book.sells.empty()) {
      long long p = book.sells.begin()->first;
      for (size_t k = 0; k < bp.size() && bp[k] >= p; ++k) fills += bq[k];
    }
  }
  return fills;
}

std::vector<Book> referenceBooks(int symbols, int levels) {
  std::vector<Book> books(static_cast<size_t>(symbols));
  int spread = std::min(levels, 10);
  for (Book& book : books)
    for (int j = 0; j < kResting; ++j) {
      if (j % 2 == 0) {
        long long p = static_cast<long long>(bidAt(j / 2 % spread) * 1000 + 0.5);
        book.buys[p].push_back({p, 100, 1000});
      } else {
        long long p = static_cast<long long>(offerAt(j / 2 % spread) * 1000 + 0.5);
        book.sells[p].push_back({p, 100, 1000});
      }
    }
  return books;
}

void runCase(int levels, int mode, int symbols, bool mutual) {
  TablePtr rows = snapshots(symbols, levels, mode == 2 ? kTrades : 0, kStart + 3000);
  std::vector<Book> books = referenceBooks(symbols, levels);
  // Every snapshot moves the clock, so each timed run gets a fresh simulator (built and
  // booked outside the timing). The engine's and the reference's runs alternate, so both
  // meet the same machine; the reference runs twice in a row (the second on warm data),
  // and the best of each side counts.
  constexpr int kRuns = 5;
  double ms = 1e300;
  double peer = 1e300;
  long long fills = 0;
  long long sink = 0;
  for (int run = 0; run < kRuns; ++run) {
    TablePtr details;
    ConstantPtr engine = createEngine(mode, mutual, symbols, levels, details);
    std::vector<ConstantPtr> insert = {engine, rows, Util::createInt(1)};
    ms = std::min(ms, bestCpuMilliseconds(1, [&] { SimulatorManager::getInstance().insertMsg(nullptr, insert); }));
    fills += details->size();
    std::vector<ConstantPtr> drop = {engine};
    MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, drop);
    peer = std::min(peer, bestCpuMilliseconds(2, [&] { sink += reference(rows, books, symbols, mode); }));
  }
  if (fills != 0) std::fprintf(stderr, "unexpected fills: %lld\n", fills);
  std::printf(
      "{\"name\": \"levels%d_mode%d_symbols%d_mutual%d\", \"levels\": %d, \"mode\": %d, \"symbols\": %d, "
      "\"mutual\": %d, \"snapshots\": %d, \"ms\": %.3f, \"peer_ms\": %.3f, \"sink\": %lld}\n",
      levels, mode, symbols, mutual ? 1 : 0, levels, mode, symbols, mutual ? 1 : 0, kRows, ms, peer, sink % 2);
  std::fflush(stdout);
}

}  // namespace vlm::snapshot_bench

// SNAPSHOT_BENCH_ONLY=<case name> runs that case alone, SNAPSHOT_BENCH_ROWS=<n> with n rows
// (for profiling).
int main() {
  using namespace vlm::snapshot_bench;
  const char* only = std::getenv("SNAPSHOT_BENCH_ONLY");
  if (const char* rows = std::getenv("SNAPSHOT_BENCH_ROWS")) kRows = std::atoi(rows);
  for (int symbols : {1, 1000})
    for (int levels : {10, 50})
      for (int mode : {1, 2})
        for (bool mutual : {false, true}) {
          char name[64];
          std::snprintf(name, sizeof name, "levels%d_mode%d_symbols%d_mutual%d", levels, mode, symbols, mutual ? 1 : 0);
          if (!only || std::string(only) == name) runCase(levels, mode, symbols, mutual);
        }
  return 0;
}

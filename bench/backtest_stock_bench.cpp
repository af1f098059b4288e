// Rows per second through a stock backtest with a strategy that does nothing: the
// placeholder callbacks ("placeholder") or an empty script callback ("script"), on
// 10-level snapshots (data type 1) or minute bars (3), with a given number of symbols
// per timestamp. The table is appended in two halves; the second half is timed (CPU time
// of this thread) and its memory allocations counted, so the numbers are those of an
// engine in its steady state. Prints one JSON object per run:
// {"name": ..., "ms": ..., "rows": ..., "allocs_per_row": ...}.
//
//   backtest_stock_bench <dataType> <rows> <symbols per timestamp> <placeholder|script>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/script/compiled_function.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/common/dictionary_helpers.h"

// The counting allocator's new takes its memory from malloc, so its deletes give it back
// with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Gates the count so that only the timed append is counted. Both atomics are constant-initialized,
// so the operator new below can read them even while other globals are still being constructed.
std::atomic<bool> counting{false};
// Adds up calls from whichever thread allocates while counting is on, whereas the reported time
// covers the calling thread alone.
std::atomic<long long> allocations{0};

}  // namespace

// Replaces the global new for the whole program. The default new[] forwards here and is counted
// too; direct malloc calls and over-aligned allocations are not. A zero size becomes 1 because
// malloc(0) may return null, which new must not.
void* operator new(std::size_t size) {
  // Relaxed order is enough: the counter guards no other data, only its total matters.
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form has to be replaced as well, so that either delete the compiler picks returns
// malloc's memory to free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vlm::backtest_stock_bench {

constexpr long long DAY_MS = 86400000LL;
constexpr long long FIRST_DAY_MS = 19724LL * DAY_MS;  // 2024.01.02
constexpr int LEVELS = 10;

// Created with size 0 and the full capacity, so the append fills reserved space instead of adding
// after existing rows. The count is passed as int, which bounds the rows of a table.
VectorPtr doubleColumn(const std::vector<double>& v) {
  VectorPtr c = Util::createVector(DT_DOUBLE, 0, static_cast<INDEX>(v.size()));
  c->appendDouble(v.data(), static_cast<int>(v.size()));
  return c;
}

// `type` is DT_LONG or DT_TIMESTAMP here; both take their values as long long.
VectorPtr longColumn(int type, const std::vector<long long>& v) {
  VectorPtr c = Util::createVector(type, 0, static_cast<INDEX>(v.size()));
  c->appendLong(v.data(), static_cast<int>(v.size()));
  return c;
}

VectorPtr textColumn(const std::vector<std::string>& v) {
  VectorPtr c = Util::createVector(DT_STRING, 0, static_cast<INDEX>(v.size()));
  c->appendString(v.data(), static_cast<int>(v.size()));
  return c;
}

// LEVELS values per row, `first` + level * step.
template <class T>
VectorPtr levelColumn(int elementType, long long rows, const std::vector<double>& base, double step) {
  // Cumulative end offsets, one per row: row 0 ends at 10, row 1 at 20. They are ints, so rows *
  // LEVELS must stay within the int range.
  VectorPtr ends = Util::createVector(DT_INT, 0, static_cast<INDEX>(rows));
  VectorPtr values = Util::createVector(elementType, 0, static_cast<INDEX>(rows * LEVELS));
  for (long long r = 0; r < rows; ++r) {
    for (int l = 0; l < LEVELS; ++l) {
      // A base of 10.00 with step -0.01 gives 10.00, 9.99 down to 9.91; a base of 100 with step
      // 100 gives 100 to 1000.
      T v = static_cast<T>(base[static_cast<size_t>(r)] + l * step);
      if constexpr (std::is_same_v<T, double>) values->appendDouble(&v, 1);
      else values->appendLong(&v, 1);
    }
    int end = static_cast<int>((r + 1) * LEVELS);
    ends->appendInt(&end, 1);
  }
  return VectorPtr(new ArrayVector(ends, values));
}

// `rows` quotation rows from row `first` on, `symbols` per timestamp: minute bars 09:31
// to 14:30 or snapshots every 3 seconds from 09:30, day after day.
TablePtr quotationTable(int dataType, long long first, long long rows, int symbols) {
  std::vector<std::string> sym(static_cast<size_t>(rows));
  std::vector<long long> time(static_cast<size_t>(rows)), volume(static_cast<size_t>(rows), 10000);
  std::vector<double> price(static_cast<size_t>(rows));
  std::vector<std::string> names;
  for (int s = 0; s < symbols; ++s) names.push_back("S" + std::to_string(s) + ".XSHG");
  const long long perDay = dataType == 3 ? 240 : 4800, step = dataType == 3 ? 60000 : 3000;
  const long long open = dataType == 3 ? 34260000 : 34200000;
  for (long long r = 0; r < rows; ++r) {
    // `i` numbers rows across both halves and `k` numbers timestamps. With 2 symbols, row 5 is
    // symbol S1 at the third timestamp (k = 2).
    long long i = first + r, k = i / symbols;
    sym[static_cast<size_t>(r)] = names[static_cast<size_t>(i % symbols)];
    // For minute bars k = 239 is the last bar of the first day and k = 240 the first bar of the
    // next. Days are consecutive calendar days, with no gap for weekends.
    time[static_cast<size_t>(r)] = FIRST_DAY_MS + (k / perDay) * DAY_MS + open + (k % perDay) * step;
    // Cycles from 10.00 to 10.99 by row, not by symbol: with 100 symbols each one keeps a constant
    // price, with one symbol it moves every row.
    price[static_cast<size_t>(r)] = 10.0 + static_cast<double>(i % 100) * 0.01;
  }
  // The limits are 10% either side of the row's own price, so the price stays between them on
  // every row.
  std::vector<double> up(price), down(price), low(price), high(price);
  for (size_t i = 0; i < price.size(); ++i) {
    up[i] = price[i] * 1.1;
    down[i] = price[i] * 0.9;
    low[i] = price[i] - 0.1;
    high[i] = price[i] + 0.1;
  }
  if (dataType == 3)
    return Util::createTable({"symbol", "tradeTime", "open", "low", "high", "close", "volume", "upLimitPrice",
                              "downLimitPrice"},
                             {textColumn(sym), longColumn(DT_TIMESTAMP, time), doubleColumn(price), doubleColumn(low),
                              doubleColumn(high), doubleColumn(price), longColumn(DT_LONG, volume), doubleColumn(up),
                              doubleColumn(down)});
  std::vector<std::string> source(static_cast<size_t>(rows), "XSHG");
  std::vector<double> bidBase(price), offerBase(price), qtyBase(static_cast<size_t>(rows), 100.0);
  // Puts the best offer 0.01 above the best bid, which equals the last price: at 10.00 the bids
  // run down to 9.91 and the offers from 10.01 up to 10.10.
  for (double& p : offerBase) p += 0.01;
  return Util::createTable({"symbol", "symbolSource", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice",
                            "totalBidQty", "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty"},
                           {textColumn(sym), textColumn(source), longColumn(DT_TIMESTAMP, time), doubleColumn(price),
                            doubleColumn(up), doubleColumn(down), longColumn(DT_LONG, volume),
                            longColumn(DT_LONG, volume), levelColumn<double>(DT_DOUBLE, rows, bidBase, -0.01),
                            levelColumn<long long>(DT_LONG, rows, qtyBase, 100),
                            levelColumn<double>(DT_DOUBLE, rows, offerBase, 0.01),
                            levelColumn<long long>(DT_LONG, rows, qtyBase, 100)});
}

int run(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: backtest_stock_bench <dataType> <rows> <symbols> <placeholder|script>\n");
    return 2;
  }
  int dataType = std::atoi(argv[1]);
  long long rows = std::atoll(argv[2]);
  int symbols = std::atoi(argv[3]);
  std::string strategy = argv[4];
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  using namespace BacktestPlugin;
  DictionaryPtr config = createStringAnyDictionary();
  auto set = [&](const char* key, const ConstantPtr& value) { config->set(Util::createString(key), value); };
  set("startDate", Util::createTemporal(DT_DATE, 19724));
  set("endDate", Util::createTemporal(DT_DATE, 19724 + 3650));
  set("strategyGroup", Util::createString("stock"));
  set("dataType", Util::createInt(dataType));
  set("cash", Util::createDouble(1e8));
  // Any word other than "script" selects the placeholder.
  FunctionDefPtr callback = strategy == "script"
                                ? VelmoraLib::execute(session, "def (mutable ctx, msg, ind) { }").as<FunctionDef>()
                                : FunctionDefPtr(new JITEmptyFunctionDef());
  DictionaryPtr callbacks = createStringAnyDictionary();
  // Only the callback matching the data type is given: onBar for 3, onSnapshot otherwise.
  callbacks->set(Util::createString(dataType == 3 ? "onBar" : "onSnapshot"), callback);
  BacktestEngineRegistry& registry = getBacktestEngineRegistry();
  std::vector<ConstantPtr> create{Util::createString("stock_bench"), config, callbacks};
  ConstantPtr engine = registry.createBacktester(heap, create);

  // Both tables are built before the clock starts, so generating them costs the result nothing.
  TablePtr first = quotationTable(dataType, 0, rows, symbols);
  // Starts at row `rows`, so time runs on from the first half: 1000 rows of 10 symbols cover
  // timestamps 0 to 99, then 100 to 199. If `rows` is not a multiple of `symbols`, one timestamp
  // is split between the two appends.
  TablePtr second = quotationTable(dataType, rows, rows, symbols);
  std::vector<ConstantPtr> warm{engine, first};
  // Untimed warm-up, run on the same engine that is timed next.
  registry.appendQuotationMsg(heap, warm);
  // Filled before counting starts, so the argument vector's own allocation stays out of the
  // figure.
  std::vector<ConstantPtr> timed{engine, second};
  allocations = 0;
  counting = true;
  double start = bench::threadCpuMilliseconds();
  registry.appendQuotationMsg(heap, timed);
  // Read before counting is switched off and before anything is printed, so the interval holds
  // little but the append.
  double ms = bench::threadCpuMilliseconds() - start;
  counting = false;
  // `rows` is the timed half alone, which is also the divisor: 50 allocations over 1000 rows print
  // as 0.0500.
  std::printf("{\"name\": \"%s_%d_%d\", \"ms\": %.3f, \"rows\": %lld, \"allocs_per_row\": %.4f}\n",
              strategy.c_str(), dataType, symbols, ms, rows,
              static_cast<double>(allocations.load()) / static_cast<double>(rows));
  // The engine is destroyed after the figures are printed, so its teardown is in neither of them.
  std::vector<ConstantPtr> drop{engine};
  registry.destroyBacktestEngine(heap, drop);
  return 0;
}

}  // namespace vlm::backtest_stock_bench

int main(int argc, char** argv) { return vlm::backtest_stock_bench::run(argc, argv); }

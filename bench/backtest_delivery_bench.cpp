// Quotation messages delivered to an empty onBar through the quotation flow of the test
// asset engine (the engine base with the stock bar layout), in the three forms a
// strategy can take them: the rows as a table, dictionaries by symbol (script), and
// compiled instances by symbol (compiled callbacks). After a first table of one bar time
// (which builds the message pools), one table of SYMBOLS x BARS minute bars is appended
// and timed; every bar time is one onBar call with SYMBOLS messages.
//
//   backtest_delivery_bench SYMBOLS BARS RUNS [FORM]   one JSON line per form (or FORM only):
//     {"name": "table" | "dictionary" | "compiled", "ns": ns per message, thread CPU,
//      best of RUNS}
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/tests/flow_test_engine.h"

namespace vlm::delivery_bench {

using namespace BacktestPlugin;

constexpr long long FIRST_BAR = 1704187860000LL;  // 2024.01.02T09:31:00.000

// Bars `first` to `first + count - 1` of every symbol.
TablePtr bars(int symbols, int first, int count) {
  VectorPtr symbol = Util::createVector(DT_STRING, 0), time = Util::createVector(DT_TIMESTAMP, 0);
  VectorPtr price = Util::createVector(DT_DOUBLE, 0), volume = Util::createVector(DT_LONG, 0);
  VectorPtr zero = Util::createVector(DT_DOUBLE, 0);
  for (int b = first; b < first + count; ++b) {
    long long t = FIRST_BAR + 60000LL * b;
    for (int s = 0; s < symbols; ++s) {
      std::string code = "S" + std::to_string(s);
      double p = 10 + 0.01 * b, z = 0;
      long long v = 1000;
      symbol->appendString(&code, 1);
      time->appendLong(&t, 1);
      price->appendDouble(&p, 1);
      volume->appendLong(&v, 1);
      zero->appendDouble(&z, 1);
    }
  }
  return Util::createTable(stockBarColumnNames, {symbol, time, price, price->getValue(), price->getValue(),
                                                 price->getValue(), volume, zero, zero->getValue()});
}

// Appends `warmUp` (which builds the message pools), then times the append of `table`.
double deliver(Heap* heap, const TablePtr& warmUp, const TablePtr& table, bool asTable, bool compiled,
               const std::string& name) {
  BacktestConfig config;
  config.strategyGroup = STOCK_GROUP;
  config.dataType = 3;
  config.startDate = 19724;
  config.endDate = 19724;
  config.msgAsTable = asTable;
  config.jit = compiled;
  flow_test::FlowTestEngine engine(heap, name, config);
  StrategyCallbacks callbacks;
  const char* body = compiled ? "@jit def (ctx, msg, ind) { }" : "def (ctx, msg, ind) { }";
  callbacks.onBar = heap->getSession()->run(body).as<FunctionDef>();
  engine.setCallbacks(heap, callbacks, engine.context);
  engine.appendQuotationMsg(heap, warmUp);
  double start = bench::threadCpuMilliseconds();
  engine.appendQuotationMsg(heap, table);
  return bench::threadCpuMilliseconds() - start;
}

int run(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: backtest_delivery_bench SYMBOLS BARS RUNS\n");
    return 2;
  }
  int symbols = std::stoi(argv[1]), count = std::stoi(argv[2]), runs = std::stoi(argv[3]);
  SessionPtr session = VelmoraLib::createSession();
  TablePtr warmUp = bars(symbols, 0, 1), table = bars(symbols, 1, count);
  const double messages = static_cast<double>(symbols) * count;
  struct Form {
    const char* name;
    bool asTable;
    bool compiled;
  };
  int round = 0;
  for (const Form& f : {Form{"table", true, false}, Form{"dictionary", false, false}, Form{"compiled", false, true}}) {
    if (argc > 4 && std::string(argv[4]) != f.name) continue;
    double best = 1e300;
    for (int r = 0; r < runs; ++r)
      best = std::min(best, deliver(session->getHeap(), warmUp, table, f.asTable, f.compiled,
                                    "delivery_bench_" + std::to_string(++round)));
    std::printf("{\"name\": \"%s\", \"ns\": %.1f}\n", f.name, best * 1e6 / messages);
  }
  return 0;
}

}  // namespace vlm::delivery_bench

int main(int argc, char** argv) { return vlm::delivery_bench::run(argc, argv); }

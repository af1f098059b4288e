// The return summary of a backtest engine (computeReturnSummary, every field of the
// record) over a daily net-value series and a benchmark series read from a file of raw
// little-endian doubles (the net values, then the benchmark values, of equal count).
//
//   backtest_engine_summary_bench DATA_FILE REPEAT RUNS   {"name": "summary", "ms": best of RUNS
//                                                   runs of REPEAT summaries, thread CPU}
//   backtest_engine_summary_bench DATA_FILE values        one JSON object of the record's figures
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_timing.h"
#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/tests/flow_test_engine.h"

namespace vlm::summary_bench {

using namespace BacktestPlugin;

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: backtest_engine_summary_bench DATA_FILE (REPEAT RUNS | values)\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  INDEX n = static_cast<INDEX>(static_cast<size_t>(in.tellg()) / sizeof(double) / 2);
  in.seekg(0);
  SessionPtr session = VelmoraLib::createSession();
  BacktestConfig config;
  config.strategyGroup = STOCK_GROUP;
  config.dataType = 4;
  config.benchmark = "B";
  flow_test::FlowTestEngine engine(session->getHeap(), "summary_bench", config);
  VectorPtr nav = Util::createVector(DT_DOUBLE, n, n), benchmark = Util::createVector(DT_DOUBLE, n, n);
  in.read(static_cast<char*>(nav->getDataArray()), static_cast<std::streamsize>(n * sizeof(double)));
  in.read(static_cast<char*>(benchmark->getDataArray()), static_cast<std::streamsize>(n * sizeof(double)));
  engine.netValues = nav;
  engine.benchmarkNetValues = benchmark;
  engine.settledDays = n - 1;
  Heap* heap = session->getHeap();
  if (std::string(argv[2]) == "values") {
    ReturnSummaryRecord r;
    engine.computeReturnSummary(heap, r, false);
    std::printf("{\"totalReturn\": %.17g, \"annualReturn\": %.17g, \"annualVolatility\": %.17g, \"annualSkew\": %.17g, "
                "\"annualKur\": %.17g, \"sharpeRatio\": %.17g, \"maxDrawdown\": %.17g, \"drawdownRatio\": %.17g, "
                "\"beta\": %.17g, \"alpha\": %.17g, \"annualExcessReturn\": %.17g, \"benchmarkReturn\": %.17g}\n",
                r.totalReturn, r.annualReturn, r.annualVolatility, r.annualSkew, r.annualKur, r.sharpeRatio,
                r.maxDrawdown, r.drawdownRatio, r.beta, r.alpha, r.annualExcessReturn, r.benchmarkReturn);
    return 0;
  }
  int repeat = std::stoi(argv[2]);
  int runs = argc > 3 ? std::stoi(argv[3]) : 5;
  volatile double sink = 0;
  double ms = bench::bestCpuMilliseconds(runs, [&] {
    for (int i = 0; i < repeat; ++i) {
      ReturnSummaryRecord r;
      engine.computeReturnSummary(heap, r, false);
      sink = r.beta;
    }
  });
  std::printf("{\"name\": \"summary\", \"ms\": %.3f}\n", ms);
  return 0;
}

}  // namespace vlm::summary_bench

int main(int argc, char** argv) { return vlm::summary_bench::run(argc, argv); }

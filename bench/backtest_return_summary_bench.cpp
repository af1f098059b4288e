// Times the statistics of a backtest's return summary over a daily net-value series and
// a benchmark series, called as the backtester calls them: each builtin looked up by
// name once, then called with engine vectors (a new result each call). The data file
// holds the net values and then the benchmark values, as raw little-endian doubles of
// equal count.
//
//   backtest_return_summary_bench DATA_FILE REPEAT RUNS   one JSON line per timing:
//                                                          {"name": ..., "ms": best of RUNS
//                                                          runs of REPEAT summaries}
//   backtest_return_summary_bench DATA_FILE values         one JSON object of the figures
//
// bench/backtest_return_summary_bench.py writes the data, computes the same figures with
// numpy, checks them and reports the ratio.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::return_summary_bench {

struct Figures {
  double std, skew, kurtosis, maxDrawdown, covar, benchmarkStd;
};

class Statistics {
 public:
  Statistics() {
    for (const char* name : {"max", "deltas", "prev", "cummax", "sub", "ratio", "std", "skew", "kurtosis", "covar"}) {
      FunctionDefPtr fn = FunctionRegistry::instance().find(name);
      if (!fn) throw RuntimeException(std::string("no builtin ") + name);
      functions_.push_back(fn);
    }
  }

  Figures summary(const VectorPtr& nav, const VectorPtr& benchmark) const {
    ConstantPtr returns = dailyReturns(nav);
    ConstantPtr benchmarkReturns = dailyReturns(benchmark);
    ConstantPtr peak = call(CUMMAX, {nav});
    ConstantPtr drawdown = call(RATIO, {call(SUB, {peak, nav}), peak});
    return Figures{call(STD, {returns})->getDouble(),      call(SKEW, {returns})->getDouble(),
                   call(KURTOSIS, {returns})->getDouble(), call(MAX, {drawdown})->getDouble(),
                   call(COVAR, {returns, benchmarkReturns})->getDouble(), call(STD, {benchmarkReturns})->getDouble()};
  }

 private:
  enum Id { MAX, DELTAS, PREV, CUMMAX, SUB, RATIO, STD, SKEW, KURTOSIS, COVAR };
  ConstantPtr call(Id id, std::vector<ConstantPtr> args) const { return functions_[id]->call(nullptr, args); }
  ConstantPtr dailyReturns(const VectorPtr& series) const {
    return call(RATIO, {call(DELTAS, {series}), call(PREV, {series})});
  }
  std::vector<FunctionDefPtr> functions_;
};

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: backtest_return_summary_bench DATA_FILE (REPEAT RUNS | values)\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  INDEX n = static_cast<INDEX>(static_cast<size_t>(in.tellg()) / sizeof(double) / 2);
  in.seekg(0);
  VectorPtr nav = Util::createVector(DT_DOUBLE, n, n), benchmark = Util::createVector(DT_DOUBLE, n, n);
  in.read(static_cast<char*>(nav->getDataArray()), static_cast<std::streamsize>(n * sizeof(double)));
  in.read(static_cast<char*>(benchmark->getDataArray()), static_cast<std::streamsize>(n * sizeof(double)));
  Statistics statistics;
  if (std::string(argv[2]) == "values") {
    Figures f = statistics.summary(nav, benchmark);
    std::printf("{\"std\": %.17g, \"skew\": %.17g, \"kurtosis\": %.17g, \"maxDrawdown\": %.17g, \"covar\": %.17g, "
                "\"benchmarkStd\": %.17g}\n",
                f.std, f.skew, f.kurtosis, f.maxDrawdown, f.covar, f.benchmarkStd);
    return 0;
  }
  int repeat = std::stoi(argv[2]);
  int runs = argc > 3 ? std::stoi(argv[3]) : 5;
  volatile double sink = 0;
  double ms = bench::bestMilliseconds(runs, [&] {
    for (int i = 0; i < repeat; ++i) sink = statistics.summary(nav, benchmark).std;
  });
  std::printf("{\"name\": \"summary\", \"ms\": %.3f}\n", ms);
  return 0;
}

}  // namespace vlm::return_summary_bench

int main(int argc, char** argv) { return vlm::return_summary_bench::run(argc, argv); }

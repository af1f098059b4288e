// Times the stateful vector functions (the ones that run a sequential kernel) called
// as a session calls them, on an engine vector of raw little-endian doubles read from
// a file; prints one JSON object per function: {"name": ..., "ms": the best thread CPU
// time of the runs}.
// bench/sequential_bench.py writes the data, times pandas and numpy on the same values
// and reports the ratios.
//
// The rows named "f LONG" run f on LONG values near 1e15 (the doubles times 1e13,
// rounded; nulls kept), where every mean is of an exact sum past 2^53, and "f INT" on
// INT values near 1e4 (the doubles times 100), whose sums stay within 2^53; "tmf 60s"
// runs the time window over 60 seconds (60,000 rows, one a millisecond). Names given after the runs
// choose the rows to time (all of them without).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::sequential_bench {

using bench::bestCpuMilliseconds;

// The doubles times 1e13 as LONG, rounded, a null (NaN) as the LONG null.
VectorPtr scaledLongs(const double* xs, INDEX n) {
  VectorPtr v = Util::createVector(DT_LONG, n, n);
  long long* out = static_cast<long long*>(v->getDataArray());
  for (INDEX i = 0; i < n; ++i) out[i] = std::isnan(xs[i]) ? LONG_NULL : std::llround(xs[i] * 1e13);
  return v;
}

// The doubles times 100 as INT (prices in cents), rounded, a null as the INT null.
VectorPtr cents(const double* xs, INDEX n) {
  VectorPtr v = Util::createVector(DT_INT, n, n);
  int* out = static_cast<int*>(v->getDataArray());
  for (INDEX i = 0; i < n; ++i) out[i] = std::isnan(xs[i]) ? INT_NULL : static_cast<int>(std::lround(xs[i] * 100));
  return v;
}

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sequential_bench DATA_FILE WINDOW [RUNS [NAME...]]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  INDEX n = static_cast<INDEX>(static_cast<size_t>(in.tellg()) / sizeof(double));
  in.seekg(0);
  VectorPtr x = Util::createVector(DT_DOUBLE, n, n);
  in.read(static_cast<char*>(x->getDataArray()), static_cast<std::streamsize>(n * sizeof(double)));
  // A second series for the pair functions: x shifted by one.
  VectorPtr y = Util::createVector(DT_DOUBLE, n, n);
  double* ys = static_cast<double*>(y->getDataArray());
  const double* xs = static_cast<const double*>(x->getDataArray());
  for (INDEX i = 0; i < n; ++i) ys[i] = xs[(i + 1) % n];
  VectorPtr lx = scaledLongs(xs, n), ly = scaledLongs(ys, n), ix = cents(xs, n);
  // The times of the time-window functions: one row a millisecond.
  VectorPtr t = Util::createVector(DT_TIMESTAMP, n, n);
  long long* ts = static_cast<long long*>(t->getDataArray());
  for (INDEX i = 0; i < n; ++i) ts[i] = i;
  int runs = argc > 3 ? std::stoi(argv[3]) : 5;
  std::set<std::string> chosen(argv + std::min(argc, 4), argv + argc);
  ConstantPtr w = Util::createInt(std::stoi(argv[2])), minute = Util::createInt(60'000);
  volatile INDEX sink = 0;
  struct Case {
    const char* name;
    const char* function;
    std::vector<ConstantPtr> args;
  };
  const Case cases[] = {
      {"prev", "prev", {x}},
      {"move", "move", {x, Util::createInt(3)}},
      {"deltas", "deltas", {x}},
      {"ratios", "ratios", {x}},
      {"percentChange", "percentChange", {x}},
      {"cumsum", "cumsum", {x}},
      {"cumprod", "cumprod", {x}},
      {"cummax", "cummax", {x}},
      {"cummin", "cummin", {x}},
      {"cumavg", "cumavg", {x}},
      {"cumcount", "cumcount", {x}},
      {"cumstd", "cumstd", {x}},
      {"cumvar", "cumvar", {x}},
      {"msum", "msum", {x, w}},
      {"mavg", "mavg", {x, w}},
      {"mmax", "mmax", {x, w}},
      {"mmin", "mmin", {x, w}},
      {"mcount", "mcount", {x, w}},
      {"mstd", "mstd", {x, w}},
      {"mstdp", "mstdp", {x, w}},
      {"mvar", "mvar", {x, w}},
      {"mvarp", "mvarp", {x, w}},
      {"mfirst", "mfirst", {x, w}},
      {"mlast", "mlast", {x, w}},
      {"mprod", "mprod", {x, w}},
      {"mcorr", "mcorr", {x, y, w}},
      {"mcovar", "mcovar", {x, y, w}},
      {"mbeta", "mbeta", {x, y, w}},
      {"mwavg", "mwavg", {x, y, w}},
      {"mwsum", "mwsum", {x, y, w}},
      {"ema", "ema", {x, w}},
      {"sma", "sma", {x, w}},
      {"wma", "wma", {x, w}},
      {"tmsum", "tmsum", {t, x, w}},
      {"tmavg", "tmavg", {t, x, w}},
      {"tmvar", "tmvar", {t, x, w}},
      {"tmcorr", "tmcorr", {t, x, y, w}},
      {"cumsum LONG", "cumsum", {lx}},
      {"cumavg LONG", "cumavg", {lx}},
      {"msum LONG", "msum", {lx, w}},
      {"mavg LONG", "mavg", {lx, w}},
      {"wma LONG", "wma", {lx, w}},
      {"cumavg INT", "cumavg", {ix}},
      {"mavg INT", "mavg", {ix, w}},
      {"tmsum 60s", "tmsum", {t, x, minute}},
      {"tmavg 60s", "tmavg", {t, x, minute}},
      {"tmvar 60s", "tmvar", {t, x, minute}},
      {"tmcorr 60s", "tmcorr", {t, x, y, minute}},
      {"tmsum 60s LONG", "tmsum", {t, lx, minute}},
      {"tmavg 60s LONG", "tmavg", {t, lx, minute}},
      {"tmvar 60s LONG", "tmvar", {t, lx, minute}},
      {"tmcorr 60s LONG", "tmcorr", {t, lx, ly, minute}},
  };
  for (const Case& c : cases) {
    if (!chosen.empty() && !chosen.count(c.name)) continue;
    FunctionDefPtr fn = FunctionRegistry::instance().find(c.function);
    std::vector<ConstantPtr> args = c.args;
    double ms = bestCpuMilliseconds(runs, [&] { sink = fn->call(nullptr, args)->size(); });
    std::printf("{\"name\": \"%s\", \"ms\": %.3f}\n", c.name, ms);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace vlm::sequential_bench

int main(int argc, char** argv) { return vlm::sequential_bench::run(argc, argv); }

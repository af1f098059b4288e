// Times the stateful vector functions (the ones that run a sequential kernel) called
// as a session calls them, on an engine vector of raw little-endian doubles read from
// a file; prints one JSON object per function: {"name": ..., "ms": best of the runs}.
// bench/sequential_bench.py writes the data, times pandas and numpy on the same values
// and reports the ratios.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::sequential_bench {

using bench::bestMilliseconds;

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sequential_bench DATA_FILE WINDOW [RUNS]\n");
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
  // The times of the time-window functions: one row a millisecond.
  VectorPtr t = Util::createVector(DT_TIMESTAMP, n, n);
  long long* ts = static_cast<long long*>(t->getDataArray());
  for (INDEX i = 0; i < n; ++i) ts[i] = i;
  int runs = argc > 3 ? std::stoi(argv[3]) : 5;
  ConstantPtr w = Util::createInt(std::stoi(argv[2]));
  volatile INDEX sink = 0;
  struct Case {
    const char* name;
    std::vector<ConstantPtr> args;
  };
  const Case cases[] = {
      {"prev", {x}},       {"move", {x, Util::createInt(3)}}, {"deltas", {x}},     {"ratios", {x}},
      {"percentChange", {x}}, {"cumsum", {x}},             {"cumprod", {x}},      {"cummax", {x}},
      {"cummin", {x}},     {"cumavg", {x}},                 {"cumcount", {x}},     {"cumstd", {x}},
      {"cumvar", {x}},     {"msum", {x, w}},                {"mavg", {x, w}},      {"mmax", {x, w}},
      {"mmin", {x, w}},    {"mcount", {x, w}},              {"mstd", {x, w}},      {"mstdp", {x, w}},
      {"mvar", {x, w}},    {"mvarp", {x, w}},               {"mfirst", {x, w}},    {"mlast", {x, w}},
      {"mprod", {x, w}},   {"mcorr", {x, y, w}},            {"mcovar", {x, y, w}}, {"mbeta", {x, y, w}},
      {"mwavg", {x, y, w}}, {"mwsum", {x, y, w}},           {"ema", {x, w}},       {"sma", {x, w}},
      {"wma", {x, w}},        {"tmsum", {t, x, w}},           {"tmavg", {t, x, w}},  {"tmvar", {t, x, w}},
      {"tmcorr", {t, x, y, w}},
  };
  for (const Case& c : cases) {
    FunctionDefPtr fn = FunctionRegistry::instance().find(c.name);
    std::vector<ConstantPtr> args = c.args;
    double ms = bestMilliseconds(runs, [&] { sink = fn->call(nullptr, args)->size(); });
    std::printf("{\"name\": \"%s\", \"ms\": %.3f}\n", c.name, ms);
  }
  return 0;
}

}  // namespace vlm::sequential_bench

int main(int argc, char** argv) { return vlm::sequential_bench::run(argc, argv); }

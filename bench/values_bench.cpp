// Times the bulk paths of the fixed-width vectors against plain loops over the same
// buffers in the same run, and prints one JSON object per operation:
// {"name": ..., "ms": best of the runs, "peer_ms": the plain loop's best}.
// bench/values_bench.py runs it and reports the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::values_bench {

using bench::bestMilliseconds;

volatile double sink;  // keeps the peers' results alive

void report(const char* name, double ms, double peerMs) {
  std::printf("{\"name\": \"%s\", \"ms\": %.3f, \"peer_ms\": %.3f}\n", name, ms, peerMs);
}

int run() {
  constexpr INDEX n = 10'000'000;
  constexpr int runs = 5;
  std::vector<double> source(n), out(n);
  std::vector<int> ints(n), positions(n);
  std::mt19937 rng(7);
  std::normal_distribution<double> normal(100.0, 5.0);
  for (INDEX i = 0; i < n; ++i) source[i] = normal(rng);
  std::uniform_int_distribution<int> pick(0, n - 1);
  for (INDEX i = 0; i < n; ++i) positions[i] = pick(rng);

  // Appending a buffer is one copy plus the null scan.
  double append = bestMilliseconds(runs, [&] {
    VectorPtr v = Util::createVector(DT_DOUBLE, 0, n);
    v->appendDouble(source.data(), n);
  });
  // The peer allocates a fresh buffer too, as the vector does.
  double allocateAndCopy = bestMilliseconds(runs, [&] {
    auto* fresh = static_cast<double*>(std::malloc(sizeof(double) * n));
    std::memcpy(fresh, source.data(), sizeof(double) * n);
    sink = fresh[n / 2];
    std::free(fresh);
  });
  report("appendDouble", append, allocateAndCopy);
  double copy = bestMilliseconds(runs, [&] { std::memcpy(out.data(), source.data(), sizeof(double) * n); });

  VectorPtr v = Util::createVector(DT_DOUBLE, 0, n);
  v->appendDouble(source.data(), n);
  double read = bestMilliseconds(runs, [&] { v->getDouble(0, n, out.data()); });
  report("getDouble", read, copy);

  double narrow = bestMilliseconds(runs, [&] { v->getInt(0, n, ints.data()); });
  double plainNarrow = bestMilliseconds(runs, [&] {
    for (INDEX i = 0; i < n; ++i) ints[i] = static_cast<int>(source[i]);
  });
  report("getInt of DOUBLE", narrow, plainNarrow);

  double gather = bestMilliseconds(runs, [&] { VectorPtr g = v->getByIndices(positions.data(), n); });
  double plainGather = bestMilliseconds(runs, [&] {
    std::vector<double> fresh(n);
    for (INDEX i = 0; i < n; ++i) fresh[i] = source[positions[i]];
    sink = fresh[n / 2];
  });
  report("getByIndices", gather, plainGather);
  return 0;
}

}  // namespace vlm::values_bench

int main() { return vlm::values_bench::run(); }

// Times the builtin function kernels over a file of raw little-endian doubles, and
// the same functions called as a session calls them (engine vectors in, a new
// result out), and prints one JSON object per timing: {"name": ..., "ms": best of
// the runs}.
// bench/functions_bench.py writes the data, runs numpy on the same values and
// reports the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "bench/bench_timing.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/registry.h"
#include "engine/functions/windows/window_kernels.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::functions_bench {

// A buffer of doubles backed by transparent huge pages where the kernel offers
// them, as numpy asks for its large arrays: streaming 80 MB through 4 KiB pages
// costs more in TLB misses than the arithmetic does.
struct HugeBuffer {
  double* data = nullptr;
  size_t count = 0, bytes = 0;
  explicit HugeBuffer(size_t n) : count(n), bytes(std::max<size_t>(n * sizeof(double), 1)) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);
    data = static_cast<double*>(p);
  }
  ~HugeBuffer() { munmap(data, bytes); }
  HugeBuffer(const HugeBuffer&) = delete;
  HugeBuffer& operator=(const HugeBuffer&) = delete;
};

using bench::bestMilliseconds;

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: functions_bench DATA_FILE WINDOW [RUNS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  HugeBuffer x(static_cast<size_t>(in.tellg()) / sizeof(double)), out(x.count);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(x.data), static_cast<std::streamsize>(x.count * sizeof(double)));
  std::fill(out.data, out.data + out.count, 0.0);
  INDEX n = static_cast<INDEX>(x.count), window = std::stoi(argv[2]);
  int runs = argc > 3 ? std::stoi(argv[3]) : 5;
  volatile double sink = 0;

  double sumMs = bestMilliseconds(runs, [&] {
    INDEX valid = 0;
    sink = kernels::sumValid(x.data, n, valid);
  });
  double varMs = bestMilliseconds(runs, [&] { sink = kernels::varianceOf(x.data, n, true); });
  double mavgMs = bestMilliseconds(runs, [&] { kernels::movingAverage(x.data, n, window, window, out.data); });
  double mmaxMs = bestMilliseconds(runs, [&] { kernels::movingMax(x.data, n, window, window, out.data); });
  // Through the registry, on an engine vector holding the same values.
  VectorPtr vec = Util::createVector(DT_DOUBLE, n, n);
  std::copy(x.data, x.data + n, static_cast<double*>(vec->getDataArray()));
  auto callMs = [&](const char* name, std::vector<ConstantPtr> args) {
    FunctionDefPtr fn = FunctionRegistry::instance().find(name);
    return bestMilliseconds(runs, [&] { sink = fn->call(nullptr, args)->size(); });
  };
  double sumCallMs = callMs("sum", {vec});
  double mavgCallMs = callMs("mavg", {vec, Util::createInt(window)});
  std::printf("{\"name\": \"sum\", \"ms\": %.3f}\n", sumMs);
  std::printf("{\"name\": \"var\", \"ms\": %.3f}\n", varMs);
  std::printf("{\"name\": \"mavg\", \"ms\": %.3f}\n", mavgMs);
  std::printf("{\"name\": \"mmax\", \"ms\": %.3f}\n", mmaxMs);
  std::printf("{\"name\": \"sum()\", \"ms\": %.3f}\n", sumCallMs);
  std::printf("{\"name\": \"mavg()\", \"ms\": %.3f}\n", mavgCallMs);
  return 0;
}

}  // namespace vlm::functions_bench

int main(int argc, char** argv) { return vlm::functions_bench::run(argc, argv); }

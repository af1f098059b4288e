// Times the linear-algebra builtins as a session calls them (engine matrices in, a
// new result out) on the matrices that bench/linalg_bench.py writes, and prints one
// JSON object per timing: {"name": ..., "ms": best of the runs}.
//
// usage: linalg_bench DIR RUNS, DIR holding raw little-endian doubles column by column:
//   square.f8 and other.f8 (N x N), design.f8 (M x K), target.f8 (M), symmetric.f8 (S x S),
//   and sizes.txt with "N M K S".
//
// Or linalg_bench --call NAME N RUNS: calls one builtin (dot, inverse, solve, cholesky,
// qr, svd, eig, ols) RUNS times on random inputs of size N, as the session table of
// bench/linalg_bench.py does, and prints the median and best wall and thread CPU times;
// a process to profile one builtin in (perf record), its BLAS threads set by
// OPENBLAS_NUM_THREADS.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::linalg_bench {

using bench::bestMilliseconds;

// A DOUBLE engine matrix (or a vector when cols is 0) read from a file of raw doubles.
VectorPtr load(const std::string& path, INDEX rows, INDEX cols) {
  INDEX count = rows * (cols > 0 ? cols : 1);
  VectorPtr v = cols > 0 ? Util::createMatrix(DT_DOUBLE, cols, rows) : Util::createVector(DT_DOUBLE, rows, rows);
  std::ifstream in(path, std::ios::binary);
  in.read(static_cast<char*>(v->getDataArray()), static_cast<std::streamsize>(count * sizeof(double)));
  if (!in) throw std::runtime_error("cannot read " + path);
  return v;
}

// A DOUBLE rows x cols engine matrix (a vector when cols is 0) of standard normal values.
VectorPtr randomMatrix(std::mt19937_64& rng, INDEX rows, INDEX cols) {
  INDEX count = rows * (cols > 0 ? cols : 1);
  VectorPtr v = cols > 0 ? Util::createMatrix(DT_DOUBLE, cols, rows) : Util::createVector(DT_DOUBLE, rows, rows);
  std::normal_distribution<double> normal;
  auto* data = static_cast<double*>(v->getDataArray());
  for (INDEX i = 0; i < count; ++i) data[i] = normal(rng);
  return v;
}

// The arguments of `name` at size n: A (n x n), symmetric (A + A^T) / 2 for eig, A A^T + n I
// for cholesky, a right side of n for solve, and a 10 n x n / 10 design for ols.
std::vector<ConstantPtr> callArguments(const std::string& name, INDEX n) {
  std::mt19937_64 rng(static_cast<unsigned>(n));
  if (name == "ols") {
    INDEX k = std::max<INDEX>(2, n / 10);
    return {randomMatrix(rng, 10 * n, 0), randomMatrix(rng, 10 * n, k), Util::createBool(false), Util::createInt(0)};
  }
  VectorPtr a = randomMatrix(rng, n, n);
  auto* x = static_cast<double*>(a->getDataArray());
  if (name == "eig" || name == "cholesky") {
    VectorPtr m = Util::createMatrix(DT_DOUBLE, n, n);
    auto* y = static_cast<double*>(m->getDataArray());
    for (INDEX j = 0; j < n; ++j)
      for (INDEX i = 0; i < n; ++i) {
        double v = 0;
        if (name == "eig") {
          v = (x[j * n + i] + x[i * n + j]) / 2;
        } else {
          for (INDEX l = 0; l < n; ++l) v += x[l * n + i] * x[l * n + j];
          if (i == j) v += static_cast<double>(n);
        }
        y[j * n + i] = v;
      }
    return {m};
  }
  if (name == "dot") return {a, randomMatrix(rng, n, n)};
  if (name == "solve") return {a, randomMatrix(rng, n, 0)};
  return {a};
}

int callOne(const std::string& name, INDEX n, int runs) {
  FunctionDefPtr fn = FunctionRegistry::instance().find(name);
  if (!fn) {
    std::fprintf(stderr, "no builtin %s\n", name.c_str());
    return 2;
  }
  std::vector<ConstantPtr> args = callArguments(name, n);
  volatile INDEX sink = fn->call(nullptr, args)->size();
  std::vector<double> wall, cpu;
  for (int r = 0; r < runs; ++r) {
    double cpuStart = bench::threadCpuMilliseconds();
    wall.push_back(bestMilliseconds(1, [&] { sink = fn->call(nullptr, args)->size(); }));
    cpu.push_back(bench::threadCpuMilliseconds() - cpuStart);
  }
  std::printf("%s %d: wall median %.3f best %.3f ms, thread cpu median %.3f best %.3f ms\n", name.c_str(), n,
              bench::median(wall), *std::min_element(wall.begin(), wall.end()), bench::median(cpu),
              *std::min_element(cpu.begin(), cpu.end()));
  return 0;
}

int run(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--call") == 0) return callOne(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
  if (argc < 3) {
    std::fprintf(stderr, "usage: linalg_bench DIR RUNS, or linalg_bench --call NAME N RUNS\n");
    return 2;
  }
  std::string dir = argv[1];
  int runs = std::stoi(argv[2]);
  std::ifstream sizes(dir + "/sizes.txt");
  INDEX n, m, k, s;
  if (!(sizes >> n >> m >> k >> s)) {
    std::fprintf(stderr, "cannot read %s/sizes.txt\n", dir.c_str());
    return 2;
  }
  VectorPtr square = load(dir + "/square.f8", n, n), other = load(dir + "/other.f8", n, n);
  VectorPtr design = load(dir + "/design.f8", m, k), target = load(dir + "/target.f8", m, 0);
  VectorPtr symmetric = load(dir + "/symmetric.f8", s, s);
  volatile INDEX sink = 0;
  auto callMs = [&](const char* name, std::vector<ConstantPtr> args) {
    FunctionDefPtr fn = FunctionRegistry::instance().find(name);
    return bestMilliseconds(runs, [&] { sink = fn->call(nullptr, args)->size(); });
  };
  std::printf("{\"name\": \"product\", \"ms\": %.3f}\n", callMs("dot", {square, other}));
  std::printf("{\"name\": \"inverse\", \"ms\": %.3f}\n", callMs("inverse", {square}));
  std::printf("{\"name\": \"lstsq\", \"ms\": %.3f}\n",
              callMs("ols", {target, design, Util::createBool(false), Util::createInt(0)}));
  std::printf("{\"name\": \"eigh\", \"ms\": %.3f}\n", callMs("eig", {symmetric}));
  return 0;
}

}  // namespace vlm::linalg_bench

int main(int argc, char** argv) { return vlm::linalg_bench::run(argc, argv); }

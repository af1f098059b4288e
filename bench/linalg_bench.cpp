// Times the linear-algebra builtins as a session calls them (engine matrices in, a
// new result out) on the matrices that bench/linalg_bench.py writes, and prints one
// JSON object per timing: {"name": ..., "ms": best of the runs}.
//
// usage: linalg_bench DIR RUNS, DIR holding raw little-endian doubles column by column:
//   square.f8 and other.f8 (N x N), design.f8 (M x K), target.f8 (M), symmetric.f8 (S x S),
//   and sizes.txt with "N M K S".
#include <cstdio>
#include <fstream>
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

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: linalg_bench DIR RUNS\n");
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

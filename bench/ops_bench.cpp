// Times the engine's elementwise operators on engine vectors: the data file holds
// two arrays of raw little-endian doubles, one after the other. Prints one JSON
// object per operation: {"name": ..., "ms": best of the runs}. Each timed call makes
// and releases its result, as numpy's expression does. bench/ops_bench.py writes the
// data, runs numpy on the same values and reports the ratios.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::ops_bench {

VectorPtr doubleVector(const double* values, INDEX n) {
  VectorPtr v = Util::createVector(DT_DOUBLE, n, n);
  std::memcpy(v->getDataArray(), values, static_cast<size_t>(n) * sizeof(double));
  return v;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ops_bench DATA_FILE [RUNS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  size_t count = static_cast<size_t>(in.tellg()) / sizeof(double) / 2;
  std::vector<double> raw(2 * count);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * sizeof(double)));
  INDEX n = static_cast<INDEX>(count);
  VectorPtr a = doubleVector(raw.data(), n), b = doubleVector(raw.data() + count, n);
  raw = std::vector<double>();
  ConstantPtr scalar = Util::createDouble(2.5);
  // The second array truncated to INT: a mixed operation converts it chunk by chunk.
  ConstantPtr bInt = OperatorImp::cast(b, Util::createInt(DT_INT));
  ConstantPtr seven = Util::createInt(7);
  int runs = argc > 2 ? std::stoi(argv[2]) : 5;

  struct Operation {
    const char* name;
    ConstantPtr (*op)(const ConstantPtr&, const ConstantPtr&);
    const ConstantPtr& left;
    const ConstantPtr& right;
  };
  const ConstantPtr left = a;
  const Operation operations[] = {
      {"add", &OperatorImp::add, left, b},
      {"mul_scalar", &OperatorImp::multiply, left, scalar},
      {"ratio", &OperatorImp::ratio, left, b},
      {"lt", &OperatorImp::lt, left, b},
      {"add_int", &OperatorImp::add, left, bInt},
      // INT values by one divisor: floor remainder and floor quotient.
      {"mod_int_scalar", &OperatorImp::mod, bInt, seven},
      {"div_int_scalar", &OperatorImp::divide, bInt, seven},
  };
  for (const Operation& o : operations) {
    double ms = bench::bestMilliseconds(runs, [&] { o.op(o.left, o.right); });
    std::printf("{\"name\": \"%s\", \"ms\": %.3f}\n", o.name, ms);
  }
  return 0;
}

}  // namespace vlm::ops_bench

int main(int argc, char** argv) { return vlm::ops_bench::run(argc, argv); }

// Times decimal128's +, x and / over operand lists made the same way as
// bench/backtest_decimal_bench.py makes them for Python's decimal, and prints one JSON
// object per operation: {"name": ..., "ms": best of the runs, "sum": the raw sum of the
// results, for the script to compare}.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/types/text_format.h"
#include "plugins/backtest/accounts/decimal128.h"

namespace vlm::backtest_decimal_bench {

using bench::bestCpuMilliseconds;

// Operand i: a price 1000 + k x 0.01234567 and a quantity 0.001 + k x 0.00123, as raw
// integers at 8 places.
int128 price(int i) { return static_cast<int128>(100000000000LL) + static_cast<int128>(i % 9973) * 1234567; }
int128 quantity(int i) { return 100000 + static_cast<int128>(i % 997) * 123000; }

int run(int argc, char** argv) {
  int n = argc > 1 ? std::stoi(argv[1]) : 1000000;
  int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  std::vector<decimal128> a(n), b(n), out(n);
  for (int i = 0; i < n; ++i) a[i] = decimal128::fromRaw(price(i)), b[i] = decimal128::fromRaw(quantity(i));
  auto time = [&](const char* name, auto op) {
    double ms = bestCpuMilliseconds(runs, [&] {
      for (int i = 0; i < n; ++i) out[i] = op(a[i], b[i]);
    });
    int128 sum = 0;
    for (const decimal128& d : out) sum += d.raw();
    std::printf("{\"name\": \"%s\", \"ms\": %.3f, \"sum\": \"%s\"}\n", name, ms, text::int128ToString(sum).c_str());
  };
  time("add", [](decimal128 x, decimal128 y) { return x + y; });
  time("mul", [](decimal128 x, decimal128 y) { return x * y; });
  time("div", [](decimal128 x, decimal128 y) { return x / y; });
  return 0;
}

}  // namespace vlm::backtest_decimal_bench

int main(int argc, char** argv) { return vlm::backtest_decimal_bench::run(argc, argv); }

// Timing shared by the benchmark programs: the best wall-clock time of several runs.
#pragma once

#include <algorithm>
#include <chrono>

namespace vlm::bench {

template <class F>
double bestMilliseconds(int runs, F f) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace vlm::bench

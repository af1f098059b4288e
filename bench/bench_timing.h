// Timing shared by the benchmark programs: the best wall-clock time of several runs, or
// the best or median CPU time of the calling thread (what a loaded machine's other
// processes leave out of a single-threaded measurement).
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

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

// The calling thread's CPU time in ms.
inline double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <class F>
double bestCpuMilliseconds(int runs, F f) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    double start = threadCpuMilliseconds();
    f();
    best = std::min(best, threadCpuMilliseconds() - start);
  }
  return best;
}

// The median of `values` (the mean of the middle two for an even count).
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median CPU time of the calling thread over `runs` calls of `f`.
template <class F>
double medianCpuMilliseconds(int runs, F f) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) times.push_back(bestCpuMilliseconds(1, f));
  return median(times);
}

}  // namespace vlm::bench

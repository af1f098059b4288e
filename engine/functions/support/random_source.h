// The process-wide random number generator behind the rand* builtins. It is seeded
// from the system's entropy source at start; setRandomSeed makes the sequence
// reproducible. Calls from several threads take turns on one generator.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace vlm {

class RandomSource {
 public:
  static RandomSource& instance();
  void seed(std::uint64_t value);
  // Runs f(engine) while holding the generator, so that a whole batch of draws
  // comes from one uninterrupted stretch of the sequence.
  template <class F>
  decltype(auto) use(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(engine_);
  }

 private:
  RandomSource();
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

}  // namespace vlm

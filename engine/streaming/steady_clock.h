// Nanoseconds of the steady clock: the time base of throttles and time triggers.
#pragma once

#include <chrono>

namespace vlm::streaming {

inline long long steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace vlm::streaming

#include "engine/functions/support/random_source.h"

#include <new>

#include "engine_support/fork_safety.h"

namespace vlm {

RandomSource& RandomSource::instance() {
  static RandomSource source;
  return source;
}

RandomSource::RandomSource() {
  std::random_device device;
  std::seed_seq seeds{device(), device(), device(), device()};
  engine_.seed(seeds);
  // A batch of draws may hold the generator for a long while: a fork does not wait for
  // it. The child goes on from the generator's state as the fork found it, any state of
  // its words being one of the sequence's.
  fork_safety::atChild([] { new (&instance().mutex_) std::mutex(); });
}

void RandomSource::seed(std::uint64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  engine_.seed(value);
}

}  // namespace vlm

#include "engine/functions/support/random_source.h"

namespace vlm {

RandomSource& RandomSource::instance() {
  static RandomSource source;
  return source;
}

RandomSource::RandomSource() {
  std::random_device device;
  std::seed_seq seeds{device(), device(), device(), device()};
  engine_.seed(seeds);
}

void RandomSource::seed(std::uint64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  engine_.seed(value);
}

}  // namespace vlm

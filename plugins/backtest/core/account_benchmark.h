// The benchmark record a multi-asset engine shares with each of its account engines: the
// account engine that trades the benchmark symbol records its first and latest price.
#pragma once

#include <string>

namespace vlm::BacktestPlugin {

struct AccountBenchmark {
  std::string symbol;
  double startPrice = -1;  // negative until the first price
  double lastPrice = 0;
};

}  // namespace vlm::BacktestPlugin

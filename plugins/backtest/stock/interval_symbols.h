// The symbols that traded in the current frequency interval of one exchange: the
// symbols whose order books the simulator reports at the interval's end, in the order
// their set lists them. Each tick notes its symbol; a symbol already noted is found
// by its text alone, without building a string or comparing it with every other one.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

class IntervalSymbols {
 public:
  void note(std::string_view symbol) {
    if (seen_.find(symbol) != seen_.end()) return;
    seen_.emplace(symbol);
    listed_.emplace(symbol);
  }
  // The noted symbols, in the order the reported rows follow.
  const std::unordered_set<std::string>& listed() const noexcept { return listed_; }
  void clear() noexcept {
    seen_.clear();
    listed_.clear();
  }

 private:
  std::unordered_set<std::string> listed_;
  TextSet seen_;
};

}  // namespace vlm::BacktestPlugin

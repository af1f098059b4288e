// The symbols that traded in the current frequency interval of one exchange: the
// symbols whose order books the simulator reports at the interval's end, in the order
// their set lists them. Each tick notes its symbol; a symbol already noted is found
// by its text alone, without building a string or hashing it, mostly.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/stock/symbol_places.h"

namespace vlm::BacktestPlugin {

class IntervalSymbols {
 public:
  void note(std::string_view symbol) {
    // A symbol noted in this interval is mostly found in its slot of a small table, by
    // one comparison of its text.
    Recent& recent = recent_[symbolSlot<kRecentBits>(symbol)];
    if (recent.interval == interval_ && recent.symbol.size() == symbol.size() &&
        sameSymbolText(recent.symbol.data(), symbol.data(), symbol.size()))
      return;
    add(symbol);
    recent.interval = interval_;
    recent.symbol.assign(symbol);
  }
  // The same for a caller that keeps, per symbol, the interval it noted the symbol in
  // (`notedIn`, 0 for none): a symbol noted in this interval is not looked up.
  void note(std::string_view symbol, unsigned long long& notedIn) {
    if (notedIn == interval_) return;
    add(symbol);
    notedIn = interval_;
  }
  // The noted symbols, in the order the reported rows follow.
  const std::unordered_set<std::string>& listed() const noexcept { return listed_; }
  void clear() noexcept {
    seen_.clear();
    listed_.clear();
    ++interval_;
  }

 private:
  void add(std::string_view symbol) {
    if (seen_.find(symbol) != seen_.end()) return;
    seen_.emplace(symbol);
    listed_.emplace(symbol);
  }

  static constexpr int kRecentBits = 8;
  struct Recent {
    unsigned long long interval = 0;  // the interval the symbol was noted in
    std::string symbol;
  };

  std::unordered_set<std::string> listed_;
  TextSet seen_;
  unsigned long long interval_ = 1;
  Recent recent_[1 << kRecentBits];
};

}  // namespace vlm::BacktestPlugin

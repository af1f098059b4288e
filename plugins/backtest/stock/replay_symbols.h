// The symbols of replayed rows in a small table picked by their first characters
// (symbolSlot): a row's exchange, and whether its symbol was noted in the current interval
// already, cost one comparison of its text, mostly, instead of a scan for its suffix and a
// look-up of the interval's symbols. Symbols sharing a slot only cost those now and then.
#pragma once

#include <string>
#include <string_view>

#include "plugins/backtest/common/symbol_codes.h"
#include "plugins/backtest/stock/symbol_places.h"

namespace vlm::BacktestPlugin {

class ReplaySymbols {
 public:
  struct Symbol {
    std::string text;
    bool shanghai = false;
    // The interval of its exchange's IntervalSymbols it was noted in (0: none).
    unsigned long long notedIn = 0;
  };

  // The entry of `symbol`; a symbol not in the table takes its slot with its exchange
  // (isXSHGSymbol, which refuses a symbol of neither exchange, leaving the table as it was).
  Symbol& of(std::string_view symbol) {
    Symbol& entry = symbols_[symbolSlot<kSlotBits>(symbol)];
    if (entry.text.size() == symbol.size() && !symbol.empty() &&
        sameSymbolText(entry.text.data(), symbol.data(), symbol.size())) [[likely]]
      return entry;
    entry.shanghai = isXSHGSymbol(symbol, true);
    entry.text.assign(symbol);
    entry.notedIn = 0;
    return entry;
  }

 private:
  static constexpr int kSlotBits = 8;
  Symbol symbols_[1 << kSlotBits];
};

}  // namespace vlm::BacktestPlugin

// A symbol kept in a string that is rewritten for every row: a symbol of the held one's
// length (the usual case, codes of one market) is copied over it in place, without the
// library's general replacement.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace vlm::BacktestPlugin {

inline void holdSymbol(std::string& held, std::string_view symbol) {
  if (held.size() == symbol.size()) {
    if (!symbol.empty()) std::memcpy(held.data(), symbol.data(), symbol.size());
  } else {
    held.assign(symbol);
  }
}

}  // namespace vlm::BacktestPlugin

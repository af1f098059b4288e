// Remembered places of symbols' handlers in one simulator (see HandlerPlace), in a small
// table picked by the symbol's first characters: the ticks of a few hundred symbols reach
// their handlers without a look-up by text. Symbols sharing a slot only cost a look-up
// now and then; the simulator checks a place before using it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "plugins/matching_engine/core/handler_place.h"

namespace vlm::BacktestPlugin {

// The slot (below 2^bits) of a symbol in a small table: its first eight characters (the
// code and the dot of the usual symbol) pick it, without hashing the whole text.
template <int bits>
inline size_t symbolSlot(std::string_view symbol) noexcept {
  std::uint64_t key = symbol.size();
  std::memcpy(&key, symbol.data(), std::min<size_t>(symbol.size(), sizeof key));
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

class SymbolPlaces {
 public:
  MatchingEnginePlugin::HandlerPlace& of(std::string_view symbol) noexcept {
    return places_[symbolSlot<kSlotBits>(symbol)];
  }

 private:
  static constexpr int kSlotBits = 8;
  MatchingEnginePlugin::HandlerPlace places_[1 << kSlotBits];
};

}  // namespace vlm::BacktestPlugin

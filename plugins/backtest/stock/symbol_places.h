// Remembered places of symbols' handlers in one simulator (see HandlerPlace), in a small
// table picked by the symbol's first characters: the ticks of a few hundred symbols reach
// their handlers without a look-up by text. Symbols sharing a slot only cost a look-up
// now and then; the simulator checks a place before using it.
#pragma once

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
  // One load for the usual symbol of eight characters or more.
  if (symbol.size() >= sizeof key) [[likely]]
    std::memcpy(&key, symbol.data(), sizeof key);
  else
    std::memcpy(&key, symbol.data(), symbol.size());
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

// Whether the `size` characters at `a` and at `b` are the same: eight at a time (the
// last eight overlapping the ones before), without a library call for a short symbol.
inline bool sameSymbolText(const char* a, const char* b, size_t size) noexcept {
  if (size < sizeof(std::uint64_t)) {
    for (size_t i = 0; i < size; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  for (size_t at = 0; at + sizeof(std::uint64_t) < size; at += sizeof(std::uint64_t))
    if (word(a + at) != word(b + at)) return false;
  return word(a + size - sizeof(std::uint64_t)) == word(b + size - sizeof(std::uint64_t));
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

// A direct-mapped cache in front of an engine's map of handlers by symbol. A symbol of up
// to 16 bytes is kept in its slot with the address of its handler's entry, so that a
// look-up of a known symbol reads one slot of a compact table instead of a hash bucket
// and a map node (with a thousand symbols those are cold for each row). The map stays
// the owner and keeps its order; the cache only remembers addresses of its entries and
// is cleared whenever an entry leaves the map.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

namespace vlm::MatchingEnginePlugin {

class SymbolSlotCache {
 public:
  // The entry remembered for `symbol`, or nullptr.
  const void* find(std::string_view symbol) const {
    if (slots_.empty() || symbol.size() > kText) return nullptr;
    const Slot& slot = slots_[slotOf(symbol)];
    if (slot.length != symbol.size() || std::memcmp(slot.text, symbol.data(), symbol.size()) != 0) return nullptr;
    return slot.entry;
  }
  // Remembers `entry` for `symbol` (in place of the slot's former symbol); a longer
  // symbol is not cached.
  void remember(std::string_view symbol, const void* entry) {
    if (symbol.size() > kText) return;
    if (slots_.empty()) slots_.resize(kSlots);
    Slot& slot = slots_[slotOf(symbol)];
    std::memcpy(slot.text, symbol.data(), symbol.size());
    slot.length = static_cast<unsigned char>(symbol.size());
    slot.entry = entry;
  }
  void clear() { slots_.clear(); }

 private:
  static constexpr size_t kText = 16;
  static constexpr size_t kSlots = 4096;  // a power of two
  struct Slot {
    char text[kText];
    unsigned char length = 0;
    const void* entry = nullptr;  // nullptr: an empty slot (length 0 matches no symbol then)
  };
  static size_t slotOf(std::string_view symbol) { return std::hash<std::string_view>{}(symbol) & (kSlots - 1); }

  std::vector<Slot> slots_;
};

}  // namespace vlm::MatchingEnginePlugin

// A compact table in front of an engine's map of handlers by symbol. A symbol of up to
// 16 bytes is kept in a slot with the address of its handler's entry, so that a look-up
// of a known symbol reads one slot of a compact table instead of a hash bucket and a map
// node (with a thousand symbols those are cold for each row). Slots are probed linearly
// from the symbol's hash and the table doubles before it is half full, so every symbol
// keeps its slot (two symbols of one hash never take turns). The map stays the owner and
// keeps its order; the cache only remembers addresses of its entries and is cleared
// whenever an entry leaves the map.
#pragma once

#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace vlm::MatchingEnginePlugin {

class SymbolSlotCache {
 public:
  // The entry remembered for `symbol`, or nullptr.
  const void* find(std::string_view symbol) const {
    if (slots_.empty() || symbol.size() > kText) return nullptr;
    for (size_t i = slotOf(symbol);; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (!slot.entry) return nullptr;
      if (holds(slot, symbol)) return slot.entry;
    }
  }
  // Remembers `entry` for `symbol` (a symbol remembered again gets the new entry); a
  // longer symbol is not cached.
  void remember(std::string_view symbol, const void* entry) {
    if (symbol.size() > kText) return;
    if (2 * (used_ + 1) > slots_.size()) grow();
    size_t i = slotOf(symbol);
    while (slots_[i].entry && !holds(slots_[i], symbol)) i = (i + 1) & mask();
    Slot& slot = slots_[i];
    if (!slot.entry) ++used_;
    std::memcpy(slot.text, symbol.data(), symbol.size());
    slot.length = static_cast<unsigned char>(symbol.size());
    slot.entry = entry;
  }
  void clear() {
    slots_.clear();
    used_ = 0;
  }

 private:
  static constexpr size_t kText = 16;
  static constexpr size_t kFirstSlots = 4096;  // a power of two; the table doubles from it
  struct Slot {
    char text[kText];
    unsigned char length = 0;
    const void* entry = nullptr;  // nullptr: an empty slot
  };
  static bool holds(const Slot& slot, std::string_view symbol) {
    return slot.length == symbol.size() && std::memcmp(slot.text, symbol.data(), symbol.size()) == 0;
  }
  size_t mask() const { return slots_.size() - 1; }
  size_t slotOf(std::string_view symbol) const { return std::hash<std::string_view>{}(symbol) & mask(); }
  void grow() {
    std::vector<Slot> old(slots_.empty() ? kFirstSlots : 2 * slots_.size());
    old.swap(slots_);
    used_ = 0;
    for (const Slot& slot : old)
      if (slot.entry) remember(std::string_view(slot.text, slot.length), slot.entry);
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace vlm::MatchingEnginePlugin

// The keys of a set or dictionary: a typed vector of the keys in insertion order and a
// hash index from key to position (for text keys a flat table, see TextSlot). An erased
// key leaves its slot in the vector behind, so that no other key moves and an erase
// costs its own keys; once the erased slots are as many as the keys, they are dropped
// together (dropErased), so that they never take more than the keys. Keys
// given in another type are converted to the key type first (an INT key found with a
// LONG, a DECIMAL key rescaled); a key that the key type holds only approximately (1.5
// or 2^32 + 1 for INT keys) is no key, while floating keys take every number at their
// own precision. Text keys compare as texts, so SYMBOL and STRING keys meet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/values/vector.h"
#include "engine_support/counted_text.h"

namespace vlm {

class KeyIndex {
 public:
  // Keys of `keyType` (a scalar type other than ANY and VOID); throws otherwise.
  KeyIndex(int keyType, int scale, const SymbolBasePtr& symbolBase, INDEX capacity);

  int keyType() const noexcept { return keys_->getType(); }
  // The vector of the keys and the slots of erased ones, over which positions run (its
  // type, scale and symbol pool are the keys').
  const VectorPtr& slots() const noexcept { return keys_; }
  // The number of keys (erased ones left out).
  INDEX size() const noexcept { return keys_->size() - erasedCount_; }
  bool hasErased() const noexcept { return erasedCount_ > 0; }
  bool isErased(INDEX position) const noexcept {
    return position < static_cast<INDEX>(erased_.size()) && erased_[static_cast<size_t>(position)];
  }
  // The positions of the keys, in insertion order.
  std::vector<INDEX> positions() const;
  // A copy of the keys, in insertion order.
  VectorPtr keys() const;

  // Positions of the keys of `probe` (a scalar or a vector), -1 for missing keys;
  // false when `probe` cannot be converted to the key type.
  bool find(const ConstantPtr& probe, std::vector<INDEX>& positions) const;
  // Like find, but a probe that cannot be converted has only missing keys.
  void lookup(const ConstantPtr& probe, std::vector<INDEX>& positions) const;
  // The position of one STRING or SYMBOL key of a text index (-1 when missing), found by
  // its text without building anything; false for any other probe or index.
  bool findText(const ConstantPtr& probe, INDEX& position) const;
  // Like find, adding the missing keys at the end.
  bool findOrInsert(const ConstantPtr& probe, std::vector<INDEX>& positions);
  // Erases the keys at `positions` (each a key's, in any order, repeats allowed): each
  // leaves its slot, and no other key moves. Allocates nothing the memory limit counts.
  void erase(std::vector<INDEX> positions);
  // Erases the keys of `probe` that are present and reports their positions, ascending
  // and distinct; false (nothing erased) when `probe` cannot be converted to the key type.
  bool eraseKeys(const ConstantPtr& probe, std::vector<INDEX>& erased);
  // Once the erased slots are as many as the keys: drops them, the keys after each moving
  // down (and their positions in the index with them), and sets `dropped` to the slots
  // dropped, for the owner to drop the same of what it keeps beside the keys; answers
  // whether it did. Allocates nothing the memory limit counts.
  bool dropErased(std::vector<ElementRange>& dropped);
  // Takes back the keys added at positions `from` and after (the last ones added), as
  // if they had never been.
  void takeBack(INDEX from);
  void clear();
  // A copy that shares nothing that may change.
  KeyIndex copy() const;

 private:
  struct Bits {
    uint64_t lo = 0, hi = 0;
    bool operator==(const Bits& o) const noexcept { return lo == o.lo && hi == o.hi; }
  };
  struct BitsHash {
    size_t operator()(const Bits& b) const noexcept;
  };

  KeyIndex() = default;
  // `probe` as a vector of the key type (the probe itself when it already is one).
  VectorPtr converted(const ConstantPtr& probe) const;
  // One flag per element of `probe`: set where `keyTyped` (the probe in the key type)
  // holds the element only approximately, as INT holds 1.5 or 2^32 + 1 as 1, another
  // key. Empty when every element converted exactly.
  std::vector<char> inexactElements(const ConstantPtr& probe, const VectorPtr& keyTyped) const;
  void bitsOf(const Vector& v, std::vector<Bits>& out) const;
  // The hash key of the key at `position`.
  Bits bitsAt(INDEX position) const;
  // Takes the key at `position` out of the hash index.
  void unindex(INDEX position);
  // Whether `probe` is one STRING or SYMBOL key of a text index, found and added by its
  // text alone.
  bool isPlainText(const ConstantPtr& probe) const;
  bool findOrInsertText(const ConstantPtr& probe, std::vector<INDEX>& positions);
  void rebuild();

  // The text index: open addressing with linear probing over a power-of-two table
  // at most half full. A slot holds 32 bits of the key's hash (its place in the table
  // and a first check), the key's position (-1 for an empty slot) and, for a short key,
  // a copy of its text, so that finding a short key reads one slot and nothing else. A
  // longer key is compared in the key vector (or, while a batch is added, where
  // `textAt` says).
  struct TextSlot {
    static constexpr uint8_t kLong = 0xff;  // the text did not fit
    uint32_t hash;
    INDEX position;
    uint8_t size;
    char text[23];
  };
  static TextSlot textSlot(std::string_view text, uint32_t hash, INDEX position) noexcept;
  static uint32_t textHash(std::string_view text) noexcept;
  // The position of a text key, -1 when missing.
  INDEX positionOfText(std::string_view text) const;
  // The position of `text` (of hash `hash`), or -1 with `slot` at the empty slot that
  // would take it. `textAt(position)` gives the text of an indexed key.
  template <class TextAt>
  INDEX probeText(std::string_view text, uint32_t hash, const TextAt& textAt, size_t& slot) const;
  // Room for `count` texts in the table (grown, slots placed again, when needed).
  void reserveTexts(size_t count);
  // Empties slot `slot` of the text table, moving back the slots after it that their
  // probe would no longer reach.
  void emptyTextSlot(size_t slot) noexcept;

  VectorPtr keys_;
  bool text_ = false;
  int width_ = 0;
  // The hash index and its texts count against the engine's memory limit.
  std::unordered_map<Bits, INDEX, BitsHash, std::equal_to<Bits>,
                     memory_budget::CountingAllocator<std::pair<const Bits, INDEX>>>
      fixed_;
  memory_budget::CountedVector<TextSlot> texts_;
  size_t textCount_ = 0;
  // One flag per position (up to the last erased one) set where the key was erased.
  std::vector<bool> erased_;
  INDEX erasedCount_ = 0;
};

}  // namespace vlm

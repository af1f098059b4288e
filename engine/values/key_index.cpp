/*
 * Gives each distinct key a position in a key vector and finds it again by hash. Probes are first
 * brought to the key type; fixed-width keys then go through a map from their 16-byte image to the
 * position, and text keys through an open-addressing table whose slots hold hash, position and
 * short texts. Erasing takes a key out of the index and flags its position, but leaves it in the
 * vector so that other positions hold. Once the flagged keys are no fewer than the live ones,
 * dropErased can compact the vector and shift the positions. Both indexes can be rebuilt from the
 * key vector and the flags.
 */
#include "engine/values/key_index.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "engine/util/util.h"
#include "engine/values/element_convert.h"
#include "engine/values/removed_elements.h"
#include "engine/values/text_vector.h"

namespace vlm {

namespace key_index_detail {

inline VectorPtr newKeyVector(int keyType, int scale, const SymbolBasePtr& base, INDEX capacity) {
  if (keyType == DT_SYMBOL) return new SymbolVector(DT_SYMBOL, 0, capacity, base);
  return Util::createVector(keyType, 0, capacity, true, scale);
}

// -0.0 keys the same as 0.0 and every NaN the same as the null.
template <class F>
inline void normaliseFloating(unsigned char* unit) {
  F v;
  std::memcpy(&v, unit, sizeof(F));
  // Keys are compared as bytes, where -0.0 and 0.0 differ although they compare equal as numbers.
  // NaN is the one value unequal to itself, which is what the second test relies on.
  if (v == 0) v = 0;
  else if (v != v) v = nullValueOf<F>();
  std::memcpy(unit, &v, sizeof(F));
}

// The elements of `v` as units of `width` bytes, floating ones normalised as keys are.
inline void keyUnits(const Vector& v, int width, std::vector<unsigned char>& raw) {
  INDEX n = v.size();
  raw.assign(static_cast<size_t>(n) * width, 0);
  if (n > 0 && !v.getBinary(0, n, width, raw.data()))
    throw RuntimeException("Keys of type " + getDataTypeName(v.getType()) + " can't be read.");
  int type = v.getType();
  // The type test sits in the loop condition, so for other types the loop ends before its first
  // pass.
  for (INDEX i = 0; i < n && (type == DT_DOUBLE || type == DT_FLOAT); ++i) {
    unsigned char* unit = raw.data() + static_cast<size_t>(i) * width;
    if (type == DT_DOUBLE) normaliseFloating<double>(unit);
    else normaliseFloating<float>(unit);
  }
}

}  // namespace key_index_detail

// The high half is mixed before the xor. With a plain xor, every key whose two halves are equal
// would hash alike.
size_t KeyIndex::BitsHash::operator()(const Bits& b) const noexcept { return mixHash(b.lo ^ mixHash(b.hi)); }

KeyIndex::KeyIndex(int keyType, int scale, const SymbolBasePtr& symbolBase, INDEX capacity) {
  DATA_CATEGORY category = getCategoryOf(keyType);
  if (keyType == DT_VOID || keyType == DT_ANY || isArrayType(keyType) || category == SYSTEM || category == MIXED)
    throw RuntimeException("Keys of type " + getDataTypeName(keyType) + " are not supported.");
  keys_ = key_index_detail::newKeyVector(keyType, scale, symbolBase, capacity);
  if (!keys_) throw RuntimeException("Keys of type " + getDataTypeName(keyType) + " are not supported.");
  text_ = category == LITERAL;
  // A fixed-width key must fit in 16 bytes, because bitsAt and bitsOf copy one unit into a buffer
  // of that size. Text keys have no width and never take that path.
  width_ = text_ ? 0 : keys_->getUnitLength();
}

KeyIndex KeyIndex::copy() const {
  KeyIndex c;
  c.keys_ = keys_->getValue().as<Vector>();
  c.text_ = text_;
  c.width_ = width_;
  // Map entries and text slots refer to keys by position, not by pointer, so they can be taken
  // over unchanged.
  c.fixed_ = fixed_;
  c.texts_ = texts_;
  c.textCount_ = textCount_;
  c.erased_ = erased_;
  c.erasedCount_ = erasedCount_;
  return c;
}

// Gives the probe as a vector of the key type, or null when it has no such form. A probe already
// of the key type and scale is returned itself, so callers must only read the result. A scalar
// becomes a vector of one element.
VectorPtr KeyIndex::converted(const ConstantPtr& probe) const {
  if (probe->isArray() && probe->getType() == keys_->getType() && probe->getScale() == keys_->getScale())
    return probe.as<Vector>();
  INDEX n = probe->isScalar() ? 1 : probe->size();
  if (!probe->isScalar() && !probe->isArray()) return VectorPtr();
  VectorPtr v = key_index_detail::newKeyVector(keys_->getType(), keys_->getScale(), keys_->getSymbolBase(), n);
  try {
    if (!v->append(probe)) return VectorPtr();
  } catch (const RuntimeException&) {
    return VectorPtr();  // a decimal key that does not fit the key scale cannot be a key
  }
  return v;
}

// Flags the elements that the conversion to the key type changed, by converting them back and
// comparing. With INT keys, a DOUBLE probe of 3.0 comes back as 3.0 and is exact, while 1.5 comes
// back as a whole number and is flagged. An empty result means that nothing was flagged or that
// the check does not apply.
std::vector<char> KeyIndex::inexactElements(const ConstantPtr& probe, const VectorPtr& keyTyped) const {
  using namespace key_index_detail;
  // Floating keys hold every number to their own precision, as their keys were made:
  // 0.1 finds the FLOAT key 0.1f.
  int type = probe->getType();
  if (text_ || type == keys_->getType() || getCategoryOf(type) == LITERAL || getCategoryOf(keys_->getType()) == FLOATING)
    return {};
  // Both the probe and its key-typed form, read back, as vectors of the probe's type.
  INDEX n = keyTyped->size();
  VectorPtr original = Util::createVector(type, 0, n, true, probe->getScale());
  VectorPtr back = Util::createVector(type, 0, n, true, probe->getScale());
  try {
    if (!original || !back || !original->append(probe) || !back->append(keyTyped)) return {};
  } catch (const RuntimeException&) {
    return {};  // not readable back: taken as the conversion gave it
  }
  int width = original->getUnitLength();
  if (width <= 0 || original->size() != n || back->size() != n) return {};
  std::vector<unsigned char> a, b;
  keyUnits(*original, width, a);
  keyUnits(*back, width, b);
  std::vector<char> inexact(static_cast<size_t>(n), 0);
  bool any = false;
  for (INDEX i = 0; i < n; ++i) {
    size_t at = static_cast<size_t>(i) * width;
    // Bytes can be compared here because keyUnits has already brought zeros and NaNs to one form
    // on both sides.
    inexact[i] = std::memcmp(a.data() + at, b.data() + at, static_cast<size_t>(width)) != 0;
    any = any || inexact[i];
  }
  // findOrInsert takes an empty result as "no element changed", so a vector holding only zeros
  // must not be returned.
  return any ? inexact : std::vector<char>();
}

KeyIndex::Bits KeyIndex::bitsAt(INDEX position) const {
  // The zero fill matters: a 4-byte key leaves 12 bytes that are hashed and compared too. The
  // image must equal the one bitsOf makes for the same key, or unindex would not find the entry to
  // erase.
  unsigned char bytes[16] = {};
  if (!keys_->getBinary(position, 1, width_, bytes))
    throw RuntimeException("Keys of type " + getDataTypeName(keys_->getType()) + " can't be read.");
  if (keys_->getType() == DT_DOUBLE) key_index_detail::normaliseFloating<double>(bytes);
  else if (keys_->getType() == DT_FLOAT) key_index_detail::normaliseFloating<float>(bytes);
  Bits b;
  std::memcpy(&b.lo, bytes, 8);
  std::memcpy(&b.hi, bytes + 8, 8);
  return b;
}

void KeyIndex::bitsOf(const Vector& v, std::vector<Bits>& out) const {
  INDEX n = v.size();
  std::vector<unsigned char> raw;
  key_index_detail::keyUnits(v, width_, raw);
  out.assign(n, Bits());
  for (INDEX i = 0; i < n; ++i) {
    unsigned char* unit = raw.data() + static_cast<size_t>(i) * width_;
    unsigned char bytes[16] = {};
    std::memcpy(bytes, unit, width_);
    std::memcpy(&out[i].lo, bytes, 8);
    std::memcpy(&out[i].hi, bytes + 8, 8);
  }
}

namespace {

// Puts `slot`, of a key not in `table` yet, at the first empty place from its hash (the
// table has room: at most half full).
template <class Table, class Slot>
void placeSlot(Table& table, const Slot& slot) {
  // The mask stands in for a modulo and needs a table size that is a power of two, which
  // reserveTexts keeps. With 8 slots, hash 13 starts at place 5.
  const size_t mask = table.size() - 1;
  size_t at = slot.hash & mask;
  while (table[at].position >= 0) at = (at + 1) & mask;
  table[at] = slot;
}

}  // namespace

uint32_t KeyIndex::textHash(std::string_view text) noexcept {
  uint64_t h = XXH3_64bits(text.data(), text.size());
  // Folds the high half into the low one, so that all 64 bits have a say in the 32 that a slot
  // stores.
  return static_cast<uint32_t>(h ^ (h >> 32));
}

KeyIndex::TextSlot KeyIndex::textSlot(std::string_view text, uint32_t hash, INDEX position) noexcept {
  TextSlot s{hash, position, TextSlot::kLong, {}};
  // A text shorter than the buffer is kept in the slot, and a match on it needs no look at the key
  // vector. A longer one stays marked kLong and is compared through its position.
  if (text.size() < sizeof(s.text)) {
    s.size = static_cast<uint8_t>(text.size());
    text.copy(s.text, text.size());
  }
  return s;
}

// Walks from the home place of the hash until it meets the text or an empty slot. On a miss it
// returns -1 and sets `slot` to the place where the text may be put; on a hit `slot` is left
// alone. The table must have at least one empty slot, or the walk for an absent text would not
// end.
template <class TextAt>
INDEX KeyIndex::probeText(std::string_view text, uint32_t hash, const TextAt& textAt, size_t& slot) const {
  const size_t mask = texts_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const TextSlot& s = texts_[at];
    if (s.position < 0) {
      slot = at;
      return -1;
    }
    if (s.hash != hash) continue;
    if (s.size != TextSlot::kLong ? s.size == text.size() && std::string_view(s.text, s.size) == text
                                  : std::string_view(textAt(s.position)) == text)
      return s.position;
  }
}

INDEX KeyIndex::positionOfText(std::string_view text) const {
  // The table may have no slots at all at this point, and probeText would then index into nothing.
  if (textCount_ == 0) return -1;
  size_t slot = 0;
  return probeText(text, textHash(text), [this](INDEX p) -> const std::string& { return keys_->getStringRef(p); }, slot);
}

// `count` is the total number of texts to hold, not the number to add. Eight slots serve four
// texts; a fifth needs 10 places and so doubles the table to 16. The new table is filled from the
// stored hashes before the swap, so a failed allocation leaves the old one in use.
void KeyIndex::reserveTexts(size_t count) {
  if (count * 2 <= texts_.size()) return;
  size_t room = 8;
  while (room < count * 2) room *= 2;
  memory_budget::CountedVector<TextSlot> grown(room, TextSlot{0, -1, 0, {}});
  for (const TextSlot& s : texts_)
    if (s.position >= 0) placeSlot(grown, s);
  texts_.swap(grown);
}

bool KeyIndex::isPlainText(const ConstantPtr& probe) const {
  int type = probe->getType(), keyType = keys_->getType();
  return text_ && probe->isScalar() && (type == DT_STRING || type == DT_SYMBOL) &&
         (keyType == DT_STRING || keyType == DT_SYMBOL);
}

// Fills one position per probe element, with -1 for an absent key. A false result means that the
// probe can't be read as keys at all, and `positions` is then left as it was.
bool KeyIndex::find(const ConstantPtr& probe, std::vector<INDEX>& positions) const {
  // One text key, the lookup of a dictionary read key by key: no key vector to build.
  if (isPlainText(probe)) {
    positions.assign(1, positionOfText(probe->getStringRef()));
    return true;
  }
  VectorPtr v = converted(probe);
  if (!v) return false;
  INDEX n = v->size();
  positions.assign(n, -1);
  std::vector<char> inexact = inexactElements(probe, v);
  if (text_) {
    for (INDEX i = 0; i < n; ++i) positions[i] = positionOfText(v->getStringRef(i));
  } else {
    std::vector<Bits> bits;
    bitsOf(*v, bits);
    for (INDEX i = 0; i < n; ++i) {
      auto it = fixed_.find(bits[i]);
      if (it != fixed_.end()) positions[i] = it->second;
    }
  }
  // A changed element may have landed on a real key: 1.5 turned into a whole number must not find
  // that number's entry.
  for (size_t i = 0; i < inexact.size(); ++i)
    if (inexact[i]) positions[i] = -1;
  return true;
}

// The result only says whether the probe was a single text that could be looked up here. An absent
// key still gives true, with `position` at -1.
bool KeyIndex::findText(const ConstantPtr& probe, INDEX& position) const {
  if (!isPlainText(probe)) return false;
  position = positionOfText(probe->getStringRef());
  return true;
}

void KeyIndex::lookup(const ConstantPtr& probe, std::vector<INDEX>& positions) const {
  if (!find(probe, positions)) positions.assign(probe->isScalar() ? 1 : probe->size(), -1);
}

bool KeyIndex::eraseKeys(const ConstantPtr& probe, std::vector<INDEX>& erased) {
  std::vector<INDEX> positions;
  if (!find(probe, positions)) return false;
  erased.clear();
  for (INDEX p : positions)
    if (p >= 0) erased.push_back(p);
  // A probe that repeats a key yields its position twice: positions 1, 0, 1 are reported as 0, 1.
  // erase takes its own copy, so the caller keeps this list.
  std::sort(erased.begin(), erased.end());
  erased.erase(std::unique(erased.begin(), erased.end()), erased.end());
  erase(erased);
  return true;
}

// Finds each element's position and adds the absent ones at the end of the key vector. With keys
// a, b and the probe b, c, c, d, the positions become 1, 2, 2, 3 and `added` holds the probe
// indexes 1 and 3. A false result means that no key was added.
bool KeyIndex::findOrInsert(const ConstantPtr& probe, std::vector<INDEX>& positions) {
  if (isPlainText(probe)) return findOrInsertText(probe, positions);
  VectorPtr v = converted(probe);
  if (!v || !inexactElements(probe, v).empty()) return false;  // adds no key it would change
  INDEX n = v->size();
  positions.assign(n, -1);
  std::vector<INDEX> added;
  std::vector<Bits> bits;
  if (!text_) bitsOf(*v, bits);
  // A key added by this call is read from `v` until the keys are appended.
  const INDEX base = keys_->size();
  auto textAt = [&](INDEX p) -> const std::string& {
    return p < base ? keys_->getStringRef(p) : v->getStringRef(added[static_cast<size_t>(p - base)]);
  };
  bool appended = false;
  try {
    for (INDEX i = 0; i < n; ++i) {
      INDEX next = base + static_cast<INDEX>(added.size());
      if (text_) {
        std::string_view text = v->getStringRef(i);
        uint32_t hash = textHash(text);
        // Growing moves the slots, so the room must be made before probeText picks one.
        reserveTexts(textCount_ + 1);
        size_t slot = 0;
        INDEX found = probeText(text, hash, textAt, slot);
        if (found >= 0) {
          positions[i] = found;
        } else {
          added.push_back(i);
          texts_[slot] = textSlot(text, hash, next);
          ++textCount_;
          positions[i] = next;
        }
      } else {
        // emplace leaves an existing entry as it is, so the iterator gives the right position
        // whether the key was found or added.
        auto [it, inserted] = fixed_.emplace(bits[i], next);
        positions[i] = it->second;
        if (inserted) added.push_back(i);
      }
    }
    // The index already names positions past the end of the key vector here. This single append
    // makes them real, which is why a failure has to go through rebuild().
    appended = added.empty() || keys_->append(v->getByIndices(added.data(), static_cast<INDEX>(added.size())));
  } catch (...) {
    // Out of memory part of the way: the index goes back to the keys it holds, which the
    // limit does not refuse (it held them before).
    memory_budget::CountOnly unrefused;
    rebuild();
    throw;
  }
  if (!appended) {
    {
      memory_budget::CountOnly unrefused;
      rebuild();
    }
    throw RuntimeException("Can't add keys of type " + getDataTypeName(v->getType()) + ".");
  }
  return true;
}

bool KeyIndex::findOrInsertText(const ConstantPtr& probe, std::vector<INDEX>& positions) {
  std::string_view text = probe->getStringRef();
  uint32_t hash = textHash(text);
  // Room first (the only step that may fail before the key is appended), then the slot.
  reserveTexts(textCount_ + 1);
  size_t slot = 0;
  INDEX found = probeText(text, hash, [this](INDEX p) -> const std::string& { return keys_->getStringRef(p); }, slot);
  if (found >= 0) {
    positions.assign(1, found);
    return true;
  }
  INDEX next = keys_->size();
  if (!keys_->append(probe))
    throw RuntimeException("Can't add keys of type " + getDataTypeName(probe->getType()) + ".");
  // The slot found above is still free, since appending to the key vector does not touch the
  // table.
  texts_[slot] = textSlot(text, hash, next);
  ++textCount_;
  positions.assign(1, next);
  return true;
}

void KeyIndex::erase(std::vector<INDEX> positions) {
  if (positions.empty()) return;
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // The flags first, the one step that may fail; then the keys leave the index.
  if (erased_.size() <= static_cast<size_t>(positions.back())) erased_.resize(static_cast<size_t>(positions.back()) + 1);
  for (INDEX p : positions) {
    // Skipping flagged positions keeps erasedCount_ right when a key is erased twice, and stops
    // unindex from removing a live entry of the same fixed-width key that was added again later.
    if (isErased(p)) continue;
    unindex(p);
    erased_[static_cast<size_t>(p)] = true;
    ++erasedCount_;
  }
}

// Reads the key from the vector to find its entry, so it must run while the key is still stored
// there.
void KeyIndex::unindex(INDEX position) {
  if (!text_) {
    fixed_.erase(bitsAt(position));
    return;
  }
  if (texts_.empty()) return;
  const size_t mask = texts_.size() - 1;
  for (size_t at = textHash(keys_->getStringRef(position)) & mask; texts_[at].position >= 0; at = (at + 1) & mask) {
    // Matches on the position, which is unique to a slot, so no text has to be compared.
    if (texts_[at].position != position) continue;
    emptyTextSlot(at);
    --textCount_;
    return;
  }
}

// Closes the gap by moving later slots back instead of leaving a marker, since a bare empty slot
// would cut off the texts that were placed beyond it. Take places 3, 4 and 5 with homes 3, 3 and
// 5: emptying 3 moves the slot at 4 into it, the one at 5 stays because it is at home, and place 4
// ends up empty.
void KeyIndex::emptyTextSlot(size_t slot) noexcept {
  const size_t mask = texts_.size() - 1;
  size_t hole = slot;
  for (size_t at = (hole + 1) & mask; texts_[at].position >= 0; at = (at + 1) & mask) {
    // A slot stays where its probe, from its home place, passes no empty slot before it:
    // where its home lies after the hole (cyclically, up to the slot itself).
    size_t home = texts_[at].hash & mask;
    bool reached = hole < at ? home > hole && home <= at : home > hole || home <= at;
    if (reached) continue;
    texts_[hole] = texts_[at];
    hole = at;
  }
  texts_[hole].position = -1;
}

// Compacts only when the erased keys are at least as many as the live ones, so the cost is spread
// over many erasures. With four keys of which 0 and 2 are erased, position 1 becomes 0 and 3
// becomes 1. `dropped` receives the removed ranges, and whatever a caller keeps by key position
// has to shift in the same way.
bool KeyIndex::dropErased(std::vector<ElementRange>& dropped) {
  dropped.clear();
  if (erasedCount_ == 0 || erasedCount_ < size()) return false;
  std::vector<INDEX> gone;
  gone.reserve(static_cast<size_t>(erasedCount_));
  for (size_t i = 0; i < erased_.size(); ++i)
    if (erased_[i]) gone.push_back(static_cast<INDEX>(i));
  RemovedElements removed(std::move(gone));
  keys_->removeRanges(removed.ranges().data(), removed.ranges().size());
  // The index keeps its slots and entries: only their positions move down.
  if (text_) {
    for (TextSlot& s : texts_)
      if (s.position >= 0) s.position = removed.positionAfter(s.position);
  } else {
    for (auto& entry : fixed_) entry.second = removed.positionAfter(entry.second);
  }
  std::vector<bool>().swap(erased_);
  erasedCount_ = 0;
  dropped = removed.ranges();
  return true;
}

// Removes the keys from position `from` to the end, erased ones included; a `from` outside the
// vector does nothing. The index entries go first, because unindex still needs the stored keys.
void KeyIndex::takeBack(INDEX from) {
  const INDEX n = keys_->size();
  if (from < 0 || from >= n) return;
  for (INDEX p = from; p < n; ++p)
    if (!isErased(p)) unindex(p);
  if (erased_.size() > static_cast<size_t>(from)) {
    // Flags in the removed tail must leave the count as well. With five keys, `from` 3 and
    // position 4 erased, only position 3 is unindexed and erasedCount_ drops by one.
    for (size_t p = static_cast<size_t>(from); p < erased_.size(); ++p) erasedCount_ -= erased_[p] ? 1 : 0;
    erased_.resize(static_cast<size_t>(from));
  }
  keys_->remove(n - from);
}

std::vector<INDEX> KeyIndex::positions() const {
  std::vector<INDEX> out;
  out.reserve(static_cast<size_t>(size()));
  for (INDEX i = 0, n = keys_->size(); i < n; ++i)
    if (!isErased(i)) out.push_back(i);
  return out;
}

VectorPtr KeyIndex::keys() const {
  if (erasedCount_ == 0) return keys_->getValue().as<Vector>();
  // The live keys come in the order of positions(), so element i of the result is the key at
  // positions()[i].
  std::vector<INDEX> kept = positions();
  return keys_->getByIndices(kept.data(), static_cast<INDEX>(kept.size()));
}

void KeyIndex::clear() {
  keys_->clear();
  fixed_.clear();
  // The swap gives the slots' memory back. The table then has no slots until reserveTexts makes
  // room for the next text.
  memory_budget::CountedVector<TextSlot>().swap(texts_);
  textCount_ = 0;
  std::vector<bool>().swap(erased_);
  erasedCount_ = 0;
}

// Makes the index anew from the stored keys and the erased flags, whatever state it was in, which
// is how findOrInsert recovers from a failed insertion.
void KeyIndex::rebuild() {
  fixed_.clear();
  memory_budget::CountedVector<TextSlot>().swap(texts_);
  textCount_ = 0;
  INDEX n = keys_->size();
  if (text_) {
    // The keys are distinct: each takes the first empty slot from its place.
    reserveTexts(static_cast<size_t>(size()));
    for (INDEX i = 0; i < n; ++i) {
      // An erased key is still in the vector. Indexing it would bring it back, and it could stand
      // beside a live copy added later.
      if (isErased(i)) continue;
      std::string_view text = keys_->getStringRef(i);
      placeSlot(texts_, textSlot(text, textHash(text), i));
    }
    textCount_ = static_cast<size_t>(size());
  } else {
    std::vector<Bits> bits;
    // Reads erased keys too, so that bits[i] stays in line with position i.
    bitsOf(*keys_, bits);
    for (INDEX i = 0; i < n; ++i)
      if (!isErased(i)) fixed_.emplace(bits[i], i);
  }
}

}  // namespace vlm

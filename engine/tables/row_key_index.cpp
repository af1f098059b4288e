#include "engine/tables/row_key_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "engine/ops/kernel_clones.h"
#include "engine_support/exceptions.h"

namespace vlm::row_key_index_detail {

// Every slot takes its row's new position at once, without a branch (after() leaves an
// empty slot's -1 as it is): a loop over the slots alone, whose rank counts take the
// processor's own instruction where it has one.
VLM_KERNEL_CLONES void renumber(INDEX* rows, size_t slots, const RowShift::View after) {
  // What the rows some slots ahead read is asked for first: the rows of the slots are in
  // no order, and the loop would otherwise wait for each of them.
  constexpr size_t kAhead = 32;
  size_t slot = 0;
  for (; slot + kAhead < slots; ++slot) {
    after.prefetch(rows[slot + kAhead]);
    rows[slot] = after.after(rows[slot]);
  }
  for (; slot < slots; ++slot) rows[slot] = after.after(rows[slot]);
}

// Key words compared and copied with the width a layout has (1 or 2 words as constants
// the compiler unrolls, any other width (0) in a loop).
template <int W>
struct KeyWords {
  static bool same(const uint64_t* a, const uint64_t* b, int words) noexcept {
    if constexpr (W == 1) return a[0] == b[0];
    if constexpr (W == 2) return a[0] == b[0] && a[1] == b[1];
    for (int w = 0; w < words; ++w)
      if (a[w] != b[w]) return false;
    return true;
  }
  static void copy(uint64_t* to, const uint64_t* from, int words) noexcept {
    if constexpr (W == 1) {
      to[0] = from[0];
    } else if constexpr (W == 2) {
      to[0] = from[0];
      to[1] = from[1];
    } else {
      std::memcpy(to, from, sizeof(uint64_t) * static_cast<size_t>(words));
    }
  }
};

}  // namespace vlm::row_key_index_detail

namespace vlm {

using namespace row_key_index_detail;

RowKeyIndex::Block::Block(const KeyLayout& layout, INDEX rows)
    : layout_(layout),
      words_(static_cast<size_t>(std::clamp<INDEX>(rows, 1, KeyLayout::kBlock)) * layout.words()),
      hashes_(static_cast<size_t>(std::clamp<INDEX>(rows, 1, KeyLayout::kBlock))),
      texts_(static_cast<size_t>(std::clamp<INDEX>(rows, 1, KeyLayout::kBlock)) * layout.textParts()) {}

void RowKeyIndex::Block::read(const Constant* const* values, INDEX start, int count) {
  layout_.read(values, start, count, words_.data(), texts_.data());
  for (int i = 0; i < count; ++i) hashes_[static_cast<size_t>(i)] = layout_.hash(key(i));
  count_ = count;
}

RowKeyIndex::RowKeyIndex(KeyLayout layout) : layout_(std::move(layout)), words_per_(layout_.words()) {
  // Room for the holes of a long run of slots: a removal allocates nothing more but in
  // the rarest case.
  holes_.reserve(64);
  const auto& parts = layout_.parts();
  for (size_t p = 0; p < parts.size(); ++p)
    if (parts[p].kind == KeyLayout::Part::Kind::Text) textColumns_.push_back(p);
}

long long RowKeyIndex::bytes() const noexcept {
  return static_cast<long long>(capacity() * (sizeof(INDEX) + sizeof(uint64_t) * static_cast<size_t>(words_per_)));
}

template <class F>
decltype(auto) RowKeyIndex::byWidth(F&& f) const {
  if (words_per_ == 1) return f(std::integral_constant<int, 1>());
  if (words_per_ == 2) return f(std::integral_constant<int, 2>());
  return f(std::integral_constant<int, 0>());
}

bool RowKeyIndex::sameTexts(INDEX row, const std::string_view* keyTexts, const Texts& texts) const {
  for (size_t j = 0; j < textColumns_.size(); ++j)
    if (std::string_view(texts.text(row, textColumns_[j])) != keyTexts[j]) return false;
  return true;
}

template <int W>
size_t RowKeyIndex::probe(const uint64_t* key, uint64_t hash, const std::string_view* keyTexts,
                          const Texts& texts) const {
  const INDEX* const rows = rows_.data();
  const uint64_t* const words = words_.data();
  const int width = words_per_;
  const size_t mask = capacity() - 1;
  const bool text = !textColumns_.empty();
  for (size_t slot = home(hash);; slot = (slot + 1) & mask) {
    const INDEX row = rows[slot];
    if (row == kEmpty) return slot;
    if (KeyWords<W>::same(words + slot * static_cast<size_t>(width), key, width) &&
        (!text || sameTexts(row, keyTexts, texts)))
      return slot;
  }
}

template <int W>
void RowKeyIndex::place(const uint64_t* key, uint64_t hash, INDEX row) noexcept {
  const size_t mask = capacity() - 1;
  size_t slot = home(hash);
  while (rows_[slot] != kEmpty) slot = (slot + 1) & mask;
  rows_[slot] = row;
  KeyWords<W>::copy(wordsAt(slot), key, words_per_);
  ++count_;
}

template <int W>
INDEX RowKeyIndex::findOrAdd(const Block& block, int i, INDEX row, const Texts& texts) {
  prefetchAhead(block, i);
  const uint64_t* key = block.key(i);
  const size_t slot = probe<W>(key, block.hash(i), block.texts(i), texts);
  if (rows_[slot] != kEmpty) return rows_[slot];
  rows_[slot] = row;
  KeyWords<W>::copy(wordsAt(slot), key, words_per_);
  ++count_;
  return -1;
}

void RowKeyIndex::resize(size_t slots) {
  // The new slots are allocated (the step the limit may refuse) before anything changes.
  memory_budget::ScratchArray<INDEX> rows(slots);
  memory_budget::ScratchArray<uint64_t> words(slots * static_cast<size_t>(words_per_));
  std::fill(rows.data(), rows.data() + slots, kEmpty);
  memory_budget::ScratchArray<INDEX> oldRows = std::move(rows_);
  memory_budget::ScratchArray<uint64_t> oldWords = std::move(words_);
  rows_ = std::move(rows);
  words_ = std::move(words);
  shift_ = 64 - std::countr_zero(slots);
  count_ = 0;
  byWidth([&](auto width) {
    for (size_t slot = 0; slot < oldRows.size(); ++slot)
      if (oldRows[slot] != kEmpty) {
        const uint64_t* key = oldWords.data() + slot * static_cast<size_t>(words_per_);
        place<width()>(key, layout_.hash(key), oldRows[slot]);
      }
  });
}

void RowKeyIndex::reserve(INDEX keys) {
  const size_t wanted = static_cast<size_t>(std::max<INDEX>(keys, 0));
  if (capacity() > 0 && wanted <= capacity() - capacity() / 4) return;
  size_t slots = std::max<size_t>(capacity(), 8);
  while (wanted > slots - slots / 4) slots *= 2;
  resize(slots);
}

template <class PerKey>
void RowKeyIndex::forEachKey(const Constant* const* values, INDEX count, PerKey&& perKey) const {
  Block block(layout_, count);
  byWidth([&](auto width) {
    for (INDEX start = 0; start < count; start += KeyLayout::kBlock) {
      const int n = static_cast<int>(std::min<INDEX>(KeyLayout::kBlock, count - start));
      block.read(values, start, n);
      for (int i = 0; i < n; ++i) perKey(width, block, i, start + i);
    }
  });
}

void RowKeyIndex::build(const Constant* const* columns, INDEX rows) {
  clear();
  reserve(rows);
  Texts texts(columns, rows);
  forEachKey(columns, rows, [&](auto width, const Block& block, int i, INDEX row) {
    const INDEX known = findOrAdd<width()>(block, i, row, texts);
    if (known >= 0)
      throw RuntimeException("The rows " + std::to_string(known) + " and " + std::to_string(row) +
                             " of the keyed table have the same key.");
  });
}

void RowKeyIndex::rebuild(const Constant* const* columns, INDEX rows) noexcept {
  if (capacity() == 0) return;
  std::fill(rows_.data(), rows_.data() + capacity(), kEmpty);
  count_ = 0;
  forEachKey(columns, rows, [&](auto width, const Block& block, int i, INDEX row) {
    prefetchAhead(block, i);
    place<width()>(block.key(i), block.hash(i), row);
  });
}

void RowKeyIndex::find(const Constant* const* keys, INDEX count, const Texts& texts, INDEX* rows) const {
  if (count_ == 0) {
    std::fill(rows, rows + count, -1);
    return;
  }
  forEachKey(keys, count, [&](auto width, const Block& block, int i, INDEX at) {
    prefetchAhead(block, i);
    rows[at] = rows_[probe<width()>(block.key(i), block.hash(i), block.texts(i), texts)];
  });
}

INDEX RowKeyIndex::findOrAdd(const Block& block, int i, INDEX row, const Texts& texts) {
  return byWidth([&](auto width) { return findOrAdd<width()>(block, i, row, texts); });
}

void RowKeyIndex::removeWhere(const RowShift::View& after) noexcept {
  if (count_ == 0) return;
  INDEX* const rows = rows_.data();
  const size_t slots = capacity();
  // A removed key leaves a mark (kRemoved) in its slot; then each run of full slots that
  // holds a mark is closed up, once.
  renumber(rows, slots, after);
  for (size_t slot = 0; slot < slots; ++slot)
    if (rows[slot] == kRemoved) slot = closeRun(slot);
}

size_t RowKeyIndex::closeRun(size_t marked) noexcept {
  INDEX* const rows = rows_.data();
  const size_t mask = capacity() - 1;
  // The run starts after an empty slot: no probe of a key in it starts before that.
  size_t start = marked;
  while (rows[(start - 1) & mask] != kEmpty) start = (start - 1) & mask;
  auto offset = [start, mask](size_t slot) { return (slot - start) & mask; };
  // The slots emptied so far, in order: a key after them whose probe starts at or before
  // one moves back into the first such slot, so that every key is found again from its
  // home without crossing an empty slot.
  std::vector<size_t>& holes = holes_;
  holes.clear();
  size_t slot = start;
  for (; rows[slot] != kEmpty; slot = (slot + 1) & mask) {
    if (rows[slot] == kRemoved) {
      rows[slot] = kEmpty;
      --count_;
      holes.push_back(slot);
      continue;
    }
    if (holes.empty()) continue;
    const size_t from = offset(home(wordsAt(slot)));
    auto hole = std::lower_bound(holes.begin(), holes.end(), from,
                                 [&](size_t h, size_t at) { return offset(h) < at; });
    if (hole == holes.end()) continue;
    const size_t to = *hole;
    rows[to] = rows[slot];
    std::memcpy(wordsAt(to), wordsAt(slot), sizeof(uint64_t) * static_cast<size_t>(words_per_));
    rows[slot] = kEmpty;
    holes.erase(hole);
    holes.push_back(slot);
  }
  // The scan goes on after the run (a run that wraps around ends before `marked`).
  return slot > marked ? slot : capacity();
}

void RowKeyIndex::remove(const RowShift& shift) noexcept {
  removeWhere(shift.view());
}

void RowKeyIndex::takeBack(INDEX from) noexcept {
  // Every row from `from` on is removed, and no other moves.
  removeWhere(RowShift::View{from, std::numeric_limits<INDEX>::max() - from, 0, nullptr});
}

void RowKeyIndex::clear() noexcept {
  rows_ = memory_budget::ScratchArray<INDEX>();
  words_ = memory_budget::ScratchArray<uint64_t>();
  shift_ = 64;
  count_ = 0;
}

}  // namespace vlm

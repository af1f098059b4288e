#include "engine/tables/row_key_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine_support/exceptions.h"

namespace vlm::row_key_index_detail {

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

// The slots of a bucket of eight as bits (slot i as bit i): those empty (a negative row),
// and those whose key words are `key`'s (W as KeyWords has it). An empty slot keeps the
// words of the key it held last, so the two go together.
static_assert(sizeof(INDEX) == 4, "a bucket's rows are read as four-byte lanes");
inline unsigned emptySlots(const INDEX* rows) noexcept {
#if defined(__SSE2__)
  // The sign bits of the rows.
  const __m128 low = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows)));
  const __m128 high = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 4)));
  return static_cast<unsigned>(_mm_movemask_ps(low) | (_mm_movemask_ps(high) << 4));
#else
  unsigned empty = 0;
  for (unsigned i = 0; i < 8; ++i) empty |= static_cast<unsigned>(rows[i] < 0) << i;
  return empty;
#endif
}

// The number of slots a bucket's bits (as emptySlots and emptyMarked give them) stand for:
// a table, as the baseline processor counts bits only through a call.
constexpr auto kSlotsOfBits = [] {
  std::array<uint8_t, 256> counts{};
  for (unsigned bits = 0; bits < 256; ++bits) counts[bits] = static_cast<uint8_t>(std::popcount(bits));
  return counts;
}();

// Empties the slots of a bucket of eight holding `marked`, answering them as bits.
inline unsigned emptyMarked(INDEX* rows, INDEX marked, INDEX empty) noexcept {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi32(marked), emptied = _mm_set1_epi32(empty);
  auto half = [&](INDEX* at) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hit = _mm_cmpeq_epi32(values, wanted);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     _mm_or_si128(_mm_and_si128(hit, emptied), _mm_andnot_si128(hit, values)));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(hit)));
  };
  return half(rows) | (half(rows + 4) << 4);
#else
  unsigned hits = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const bool hit = rows[i] == marked;
    hits |= static_cast<unsigned>(hit) << i;
    rows[i] = hit ? empty : rows[i];
  }
  return hits;
#endif
}

template <int W>
unsigned sameSlots(const uint64_t* words, const uint64_t* key, int width) noexcept {
  unsigned same = 0;
#if defined(__SSE2__)
  if constexpr (W == 1) {
    // Two keys a lane pair: equal where both of their halves are.
    const __m128i wanted = _mm_set1_epi64x(static_cast<long long>(key[0]));
    for (unsigned j = 0; j < 4; ++j) {
      __m128i equal = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * j)), wanted);
      equal = _mm_and_si128(equal, _mm_shuffle_epi32(equal, _MM_SHUFFLE(2, 3, 0, 1)));
      same |= static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(equal))) << (2 * j);
    }
    return same;
  } else if constexpr (W == 2) {
    const __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    for (unsigned j = 0; j < 8; ++j)
      same |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi32(
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * j)), wanted)) == 0xFFFF)
              << j;
    return same;
  }
#endif
  for (unsigned i = 0; i < 8; ++i)
    same |= static_cast<unsigned>(KeyWords<W>::same(words + i * static_cast<size_t>(width), key, width)) << i;
  return same;
}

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
  const auto& parts = layout_.parts();
  for (size_t p = 0; p < parts.size(); ++p)
    if (parts[p].kind == KeyLayout::Part::Kind::Text) textColumns_.push_back(p);
}

long long RowKeyIndex::bytes() const noexcept {
  return static_cast<long long>(rows_.bytes() + words_.bytes() + passed_.size());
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
size_t RowKeyIndex::findInBucket(size_t bucket, unsigned empty, const uint64_t* key,
                                 const std::string_view* keyTexts, const Texts& texts) const {
  const size_t first = bucket * kBucket;
  for (unsigned same = sameSlots<W>(wordsAt(first), key, words_per_) & ~empty; same; same &= same - 1) {
    const size_t slot = first + static_cast<size_t>(std::countr_zero(same));
    if (textColumns_.empty() || sameTexts(rows_[slot], keyTexts, texts)) return slot;
  }
  return kAbsent;
}

template <int W>
size_t RowKeyIndex::probeFrom(size_t bucket, size_t buckets, const uint64_t* key, const std::string_view* keyTexts,
                              const Texts& texts) const {
  const size_t mask = bucketMask();
  for (; buckets > 0; bucket = (bucket + 1) & mask, --buckets) {
    const size_t slot = findInBucket<W>(bucket, emptySlots(rows_.data() + bucket * kBucket), key, keyTexts, texts);
    if (slot != kAbsent || passed_[bucket] == 0) return slot;
  }
  return kAbsent;
}

template <int W>
size_t RowKeyIndex::probe(const uint64_t* key, uint64_t hash, const std::string_view* keyTexts,
                          const Texts& texts) const {
  // (Every bucket at most once: counts that stay at kPassedMost could in the end leave no
  // bucket that no key passed.)
  return probeFrom<W>(home(hash), bucketMask() + 1, key, keyTexts, texts);
}

size_t RowKeyIndex::claimSlot(size_t bucket) noexcept {
  const INDEX* const rows = rows_.data();
  const size_t mask = bucketMask();
  for (;; bucket = (bucket + 1) & mask) {
    const size_t first = bucket * kBucket;
    if (const unsigned empty = emptySlots(rows + first)) return first + static_cast<size_t>(std::countr_zero(empty));
    if (passed_[bucket] < kPassedMost) ++passed_[bucket];
  }
}

template <int W>
void RowKeyIndex::fill(size_t slot, const uint64_t* key, INDEX row) noexcept {
  rows_[slot] = row;
  KeyWords<W>::copy(wordsAt(slot), key, words_per_);
  ++count_;
}

template <int W>
void RowKeyIndex::place(const uint64_t* key, uint64_t hash, INDEX row) noexcept {
  fill<W>(claimSlot(home(hash)), key, row);
}

template <int W>
INDEX RowKeyIndex::findOrAdd(const Block& block, int i, INDEX row, const Texts& texts) {
  prefetchAhead(block, i);
  const uint64_t* key = block.key(i);
  const size_t start = home(block.hash(i));
  const size_t first = start * kBucket;
  // Most keys end their probe in their home bucket: found there, or added to it when it
  // has an empty slot and no key passed it.
  const unsigned empty = emptySlots(rows_.data() + first);
  size_t slot = findInBucket<W>(start, empty, key, block.texts(i), texts);
  if (slot == kAbsent && passed_[start] != 0)
    slot = probeFrom<W>((start + 1) & bucketMask(), bucketMask(), key, block.texts(i), texts);
  if (slot != kAbsent) return rows_[slot];
  fill<W>(empty ? first + static_cast<size_t>(std::countr_zero(empty)) : claimSlot(start), key, row);
  return -1;
}

void RowKeyIndex::resize(size_t slots) {
  // The new slots are allocated (the step the limit may refuse) before anything changes.
  LineArray<INDEX> rows(slots);
  LineArray<uint64_t> words(slots * static_cast<size_t>(words_per_));
  memory_budget::ScratchArray<uint8_t> passed(slots / kBucket);
  std::fill(rows.data(), rows.data() + slots, kEmpty);
  std::fill(passed.data(), passed.data() + passed.size(), uint8_t(0));
  LineArray<INDEX> oldRows = std::move(rows_);
  LineArray<uint64_t> oldWords = std::move(words_);
  rows_ = std::move(rows);
  words_ = std::move(words);
  passed_ = std::move(passed);
  shift_ = 64 - std::countr_zero(slots / kBucket);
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
  // Two buckets at least: a hash keeps some bits for its home.
  size_t slots = std::max<size_t>(capacity(), 2 * kBucket);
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
  std::fill(passed_.data(), passed_.data() + passed_.size(), uint8_t(0));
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
    const size_t slot = probe<width()>(block.key(i), block.hash(i), block.texts(i), texts);
    rows[at] = slot == kAbsent ? -1 : rows_[slot];
  });
}

INDEX RowKeyIndex::findOrAdd(const Block& block, int i, INDEX row, const Texts& texts) {
  return byWidth([&](auto width) { return findOrAdd<width()>(block, i, row, texts); });
}

void RowKeyIndex::removeWhere(const RowShift::View& after) noexcept {
  if (count_ == 0) return;
  INDEX* const rows = rows_.data();
  const size_t slots = capacity();
  // A removed key leaves a mark (kRemoved) in its slot; then every marked slot is
  // emptied, a bucket at a time, and the keys that lay past their home bucket give back
  // the counts of the buckets they passed. The slots are renumbered a stretch at a time,
  // and each stretch is emptied of its marks while it is still in the cache.
  constexpr size_t kStretch = 16384;
  static_assert(kStretch % kBucket == 0);
  size_t removed = 0;
  // The slots whose keys may lie past their home wait here while their key words, which
  // the pass has not read, come in from memory, many at once.
  constexpr size_t kWaiting = 64;
  size_t waiting[kWaiting];
  size_t waits = 0;
  for (size_t start = 0; start < slots; start += kStretch) {
    const size_t end = std::min(slots, start + kStretch);
    after.renumber(rows + start, end - start);
    for (size_t bucket = start / kBucket; bucket < end / kBucket; ++bucket) {
      const unsigned gone = emptyMarked(rows + bucket * kBucket, kRemoved, kEmpty);
      removed += kSlotsOfBits[gone];
      // No key passed the bucket before: the bucket's keys lay in their home.
      if (gone == 0 || passed_[(bucket - 1) & bucketMask()] == 0) continue;
      for (unsigned left = gone; left; left &= left - 1) {
        if (waits == kWaiting) {
          for (size_t i = 0; i < waits; ++i) givePassedBack(waiting[i]);
          waits = 0;
        }
        waiting[waits] = bucket * kBucket + static_cast<size_t>(std::countr_zero(left));
        __builtin_prefetch(wordsAt(waiting[waits++]));
      }
    }
  }
  for (size_t i = 0; i < waits; ++i) givePassedBack(waiting[i]);
  count_ -= static_cast<INDEX>(removed);
}

void RowKeyIndex::givePassedBack(size_t slot) noexcept {
  const size_t mask = bucketMask(), at = slot / kBucket;
  for (size_t bucket = home(layout_.hash(wordsAt(slot))); bucket != at; bucket = (bucket + 1) & mask)
    if (passed_[bucket] < kPassedMost) --passed_[bucket];
}

void RowKeyIndex::remove(const RowShift& shift) noexcept {
  removeWhere(shift.view());
}

void RowKeyIndex::takeBack(INDEX from) noexcept {
  // Every row from `from` on is removed, and no other moves.
  removeWhere(RowShift::View{from, std::numeric_limits<INDEX>::max() - from, 0, nullptr, 0});
}

void RowKeyIndex::clear() noexcept {
  rows_ = LineArray<INDEX>();
  words_ = LineArray<uint64_t>();
  passed_ = memory_budget::ScratchArray<uint8_t>();
  shift_ = 64;
  count_ = 0;
}

}  // namespace vlm

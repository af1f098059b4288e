#include "engine/functions/support/group_ids.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

#include "engine/parallel/parallel.h"
#include "engine/values/element_convert.h"
#include "engine_support/counted_text.h"
#include "engine_support/cancellation.h"
#include "engine_support/memory_budget.h"

namespace vlm::kernels {

namespace group_ids_detail {
// Texts given as views or as the elements of a text vector.
template <class K>
constexpr bool kIsText = std::is_same_v<K, std::string_view> || std::is_same_v<K, CountedText>;

template <class K>
uint64_t hashKey(const K& k) {
  if constexpr (kIsText<K>) {
    return mixHash(std::hash<std::string_view>()(std::string_view(k)));
  } else if constexpr (std::is_floating_point_v<K>) {
    if (std::isnan(k)) return mixHash(0x7ff8000000000000ULL);
    double d = k == 0 ? 0.0 : static_cast<double>(k);  // -0.0 and 0.0 are one key
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return mixHash(bits);
  } else {
    return mixHash(static_cast<uint64_t>(static_cast<long long>(k)));
  }
}

template <class K>
bool sameKey(const K& a, const K& b) {
  if constexpr (std::is_floating_point_v<K>) return a == b || (std::isnan(a) && std::isnan(b));
  else return a == b;
}

// ---- on every core -------------------------------------------------------------------------
//
// The rows are split into parts by the top bits of their keys' hashes: each chunk of
// rows orders its own rows by part within its stretch, so that a part's rows, taken
// chunk after chunk, come in ascending order. Each part numbers its own keys on one
// thread in order of first appearance, noting the first row of each. Every key lies in
// one part, so the first rows of all parts are the first rows of all keys: marked in a
// bitmap of the rows, the number of marks before a key's first row is the number one
// sweep gives it. The parts' numbers are then renamed to those, and each chunk hands
// its rows their numbers. The parts' tables stay small enough for the cache, so this
// is also the faster way on one thread once the input is large.

constexpr int kPartBits = 8;
constexpr INDEX kParts = INDEX(1) << kPartBits;
static_assert(kParts == CarriedValues::kParts);
constexpr INDEX kWordBits = 64;

template <class T>
using Working = std::vector<T, memory_budget::UnsetAllocator<T, false>>;

inline INDEX partOf(uint64_t hash) noexcept { return static_cast<INDEX>(hash >> (64 - kPartBits)); }

// Numbers and values of at most 8 bytes are placed beside their rows (read in order by
// their part, and hashed again where needed: that costs little); other keys (texts,
// 16-byte values) are read where they are, and the low bits of their hashes are placed
// instead.
template <class K>
constexpr bool kKeyPlaced = !kIsText<K> && sizeof(K) <= 8;

// A text held in a table entry: a short one in place, so that telling it from another
// reads only the other's bytes.
struct HeldText {
  static constexpr uint32_t kInPlace = 16;
  const char* data;
  uint32_t size;
  uint32_t hash;  // the low bits of its hash
  char bytes[kInPlace];

  static HeldText of(std::string_view text, uint32_t hash) noexcept {
    HeldText h{text.data(), static_cast<uint32_t>(text.size()), hash, {}};
    if (h.size > 0 && h.size <= kInPlace) std::memcpy(h.bytes, text.data(), h.size);
    return h;
  }
  bool equals(std::string_view text, uint32_t textHash) const noexcept {
    if (hash != textHash || size != text.size()) return false;
    return size <= kInPlace ? sameShortBytes(bytes, text.data(), size) : std::memcmp(data, text.data(), size) == 0;
  }

 private:
  // Whether a and b hold the same `size` bytes (at most 16), read in at most two
  // overlapping words each, never past the end (no call for the common short text).
  static bool sameShortBytes(const char* a, const char* b, uint32_t size) noexcept {
    auto word = [](const char* p, auto w) {
      std::memcpy(&w, p, sizeof w);
      return w;
    };
    if (size >= 8)
      return ((word(a, uint64_t()) ^ word(b, uint64_t())) | (word(a + size - 8, uint64_t()) ^ word(b + size - 8, uint64_t()))) == 0;
    if (size >= 4)
      return ((word(a, uint32_t()) ^ word(b, uint32_t())) | (word(a + size - 4, uint32_t()) ^ word(b + size - 4, uint32_t()))) == 0;
    for (uint32_t i = 0; i < size; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
};

// The hash table of one part: an entry holds 1 + the part's number of a key (0: empty)
// and the key itself where it is a number of at most 8 bytes; for other keys, the low
// bits of its hash, the key being held beside the numbers (a text as HeldText, by its
// number) or read at its first row (16-byte values) only when these agree. The entries
// stay small, so that a part's table stays in the core's own cache; it is sized for
// the keys the part is expected to hold and grown as they come.
template <class K>
class PartNumbers {
  static constexpr bool kText = kIsText<K>;
  using Held = std::conditional_t<kKeyPlaced<K>, K, uint32_t>;

 public:
  PartNumbers(const K* keys, INDEX expected) : keys_(keys) {
    resize(std::bit_ceil(static_cast<size_t>(std::max<INDEX>(expected + expected / 2, 64))));
    firsts_.reserve(static_cast<size_t>(expected));
    if constexpr (kText) texts_.reserve(static_cast<size_t>(expected));
  }

  // The part's number of `key`, the key of row `row` (`hash`: the low bits of its
  // hash), numbering it when new.
  int number(const K& key, INDEX row, uint32_t hash) {
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      Entry& e = entries_[at];
      if (e.number == 0) {
        // Filled to at most 70%: a table of 8- or 16-byte entries for a part's keys stays
        // within the core's own cache.
        if (10 * (firsts_.size() + 1) > 7 * entries_.size()) {
          resize(2 * entries_.size());
          return number(key, row, hash);
        }
        firsts_.push_back(row);
        e.number = static_cast<int>(firsts_.size());
        if constexpr (kKeyPlaced<K>) {
          e.key = key;
        } else {
          e.key = hash;
          if constexpr (kText) texts_.push_back(HeldText::of(key, hash));
        }
        return e.number - 1;
      }
      if (matches(e, key, hash)) return e.number - 1;
    }
  }
  // The first row of each of the part's keys, in ascending order.
  std::vector<INDEX>& firsts() noexcept { return firsts_; }

 private:
  struct Entry {
    Held key;
    int number;
  };
  bool matches(const Entry& e, const K& key, uint32_t hash) const {
    if constexpr (kKeyPlaced<K>) return sameKey(e.key, key);
    else if constexpr (kText) return e.key == hash && texts_[static_cast<size_t>(e.number) - 1].equals(key, hash);
    else return e.key == hash && sameKey(keys_[firsts_[static_cast<size_t>(e.number) - 1]], key);
  }
  static uint32_t hashOf(const Entry& e) {
    if constexpr (kKeyPlaced<K>) return static_cast<uint32_t>(hashKey(e.key));
    else return e.key;
  }
  void resize(size_t capacity) {
    memory_budget::CountedVector<Entry> old(capacity, Entry{Held{}, 0});
    old.swap(entries_);
    mask_ = capacity - 1;
    for (const Entry& e : old) {
      if (e.number == 0) continue;
      size_t at = hashOf(e) & mask_;
      while (entries_[at].number != 0) at = (at + 1) & mask_;
      entries_[at] = e;
    }
  }

  const K* keys_;
  memory_budget::CountedVector<Entry> entries_;
  size_t mask_ = 0;
  std::vector<INDEX> firsts_;
  std::vector<HeldText> texts_;  // the texts, by number
};

// How many keys a part of the rows holds, judged from the parts numbered so far (the
// hashes spread the keys evenly over the parts): sizes the next parts' tables.
class KeysPerRow {
 public:
  INDEX expected(INDEX rows, INDEX cap) const {
    const long long seenRows = rows_.load(std::memory_order_relaxed), seenKeys = keys_.load(std::memory_order_relaxed);
    if (seenRows == 0) return std::min(rows, cap);
    return static_cast<INDEX>(std::min<long long>(cap, rows * seenKeys / seenRows + rows / 16 + 1));
  }
  void add(INDEX rows, INDEX keys) {
    rows_.fetch_add(rows, std::memory_order_relaxed);
    keys_.fetch_add(keys, std::memory_order_relaxed);
  }

 private:
  std::atomic<long long> rows_{0}, keys_{0};
};

template <class K, class Firsts>
INDEX numberOnEveryCore(const K* keys, INDEX n, int* ids, Firsts* firsts, CarriedValues* carried) {
  using parallel::kMorsel;
  constexpr bool kPlaced = kKeyPlaced<K>;
  // Rows placed by one chunk: their hashes fit on the stack between counting and placing.
  constexpr INDEX kChunk = 8192;
  static_assert(kMorsel % kChunk == 0);
  const INDEX chunks = parallel::chunkCount(n, kChunk);
  // Chunk c's rows ordered by part: part p's are at places segment(c, p) .. segment(c, p + 1)
  // of rowAt, with their keys (or the low bits of their hashes) at the same places of
  // sideAt. The number of each place's key later takes the place of the row (of the
  // hash, for keys not placed).
  using Side = std::conditional_t<kPlaced, K, uint32_t>;
  Working<INDEX> rowAt(static_cast<size_t>(n));
  Working<Side> sideAt(static_cast<size_t>(n));
  std::vector<INDEX> segments(static_cast<size_t>(chunks) * (kParts + 1));
  auto segment = [&](INDEX c, INDEX p) -> INDEX& { return segments[static_cast<size_t>(c) * (kParts + 1) + p]; };
  // The places of the chunk's rows, in the order of the rows: place(i, k, hash).
  auto placeChunk = [&](INDEX c, INDEX begin, INDEX end, auto&& place) {
    uint64_t hashes[kChunk];
    INDEX next[kParts + 1] = {};
    for (INDEX i = begin; i < end; ++i) {
      const uint64_t hash = hashKey(keys[i]);
      hashes[i - begin] = hash;
      ++next[partOf(hash) + 1];
    }
    next[0] = begin;
    for (INDEX p = 0; p < kParts; ++p) next[p + 1] += next[p];
    std::copy_n(next, kParts + 1, &segment(c, 0));
    for (INDEX i = begin; i < end; ++i) place(i, static_cast<size_t>(next[partOf(hashes[i - begin])]++), hashes[i - begin]);
  };
  parallel::forChunks(n, kChunk, [&](INDEX c, INDEX begin, INDEX end) {
    cancellation::check();
    placeChunk(c, begin, end, [&](INDEX i, size_t k, uint64_t hash) {
      rowAt[k] = i;
      if constexpr (kPlaced) sideAt[k] = keys[i];
      else sideAt[k] = static_cast<uint32_t>(hash);
    });
  });
  // The numbers of the places' keys.
  INDEX* numberAt;
  if constexpr (kPlaced) numberAt = rowAt.data();
  else numberAt = reinterpret_cast<INDEX*>(sideAt.data());
  // Calls f(k) for the places k of part p's rows, in ascending order of the rows.
  auto forPartRows = [&](INDEX p, auto&& f) {
    for (INDEX c = 0; c < chunks; ++c)
      for (INDEX k = segment(c, p), e = segment(c, p + 1); k < e; ++k) f(static_cast<size_t>(k));
  };
  auto forParts = [&](auto&& body) {
    parallel::forChunks(kParts, 1, [&](INDEX p, INDEX, INDEX) { body(p); }, 2);
  };
  // Each part numbers its keys and marks their first rows.
  const size_t words = static_cast<size_t>((n + kWordBits - 1) / kWordBits);
  Working<uint64_t> isFirst(words);
  parallel::forRange(static_cast<INDEX>(words), [&](INDEX begin, INDEX end) {
    std::fill(isFirst.begin() + begin, isFirst.begin() + end, 0);
  });
  std::vector<std::vector<INDEX>> partFirsts(static_cast<size_t>(kParts));
  KeysPerRow perRow;
  forParts([&](INDEX p) {
    cancellation::check();
    INDEX rows = 0;
    for (INDEX c = 0; c < chunks; ++c) rows += segment(c, p + 1) - segment(c, p);
    if (rows == 0) return;
    // Sized for twice an even share of the rows at most: one frequent key may fill a part.
    PartNumbers<K> numbers(keys, perRow.expected(rows, 2 * (n / kParts)));
    // The part's places in order of the rows (where they are needed); with carried
    // values, its rows and their keys' numbers.
    std::vector<INDEX> places, partRows;
    std::vector<int> numbered;
    if (!kPlaced) places.reserve(static_cast<size_t>(rows));
    if (carried) partRows.resize(static_cast<size_t>(rows)), numbered.resize(static_cast<size_t>(rows));
    if constexpr (kPlaced) {
      size_t j = 0;
      forPartRows(p, [&](size_t k) {
        const int number = numbers.number(sideAt[k], rowAt[k], static_cast<uint32_t>(hashKey(sideAt[k])));
        if (carried) partRows[j] = rowAt[k], numbered[j++] = number;
        rowAt[k] = number;
      });
    } else {
      // The keys lie where the rows are: the next ones are fetched ahead (a text's view,
      // then its bytes) while this one is numbered.
      forPartRows(p, [&](size_t k) { places.push_back(static_cast<INDEX>(k)); });
      constexpr size_t kAhead = 16;
      for (size_t j = 0; j < places.size(); ++j) {
        if (j + kAhead < places.size()) __builtin_prefetch(&keys[rowAt[static_cast<size_t>(places[j + kAhead])]]);
        if constexpr (kIsText<K>)
          if (j + kAhead / 2 < places.size())
            __builtin_prefetch(std::string_view(keys[rowAt[static_cast<size_t>(places[j + kAhead / 2])]]).data());
        const size_t k = static_cast<size_t>(places[j]);
        numberAt[k] = numbers.number(keys[rowAt[k]], rowAt[k], sideAt[k]);
      }
    }
    const INDEX partKeys = static_cast<INDEX>(numbers.firsts().size());
    perRow.add(rows, partKeys);
    if (carried) {
      if constexpr (!kPlaced)
        for (size_t j = 0; j < places.size(); ++j) {
          partRows[j] = rowAt[static_cast<size_t>(places[j])];
          numbered[j] = numberAt[static_cast<size_t>(places[j])];
        }
      carried->addPart(p, partRows.data(), numbered.data(), static_cast<INDEX>(partRows.size()), partKeys);
    }
    for (INDEX row : numbers.firsts()) {
      std::atomic_ref<uint64_t> word(isFirst[static_cast<size_t>(row / kWordBits)]);
      word.fetch_or(uint64_t(1) << (row % kWordBits), std::memory_order_relaxed);
    }
    partFirsts[static_cast<size_t>(p)] = std::move(numbers.firsts());
  });
  // marksBefore[w]: the first rows marked before word w (a morsel of rows is a whole
  // number of words).
  constexpr INDEX kMorselWords = kMorsel / kWordBits;
  const INDEX morsels = parallel::chunkCount(n, kMorsel);
  Working<INDEX> marksBefore(words);
  std::vector<INDEX> morselMarks(static_cast<size_t>(morsels) + 1, 0);
  parallel::forChunks(static_cast<INDEX>(words), kMorselWords, [&](INDEX m, INDEX begin, INDEX end) {
    INDEX count = 0;
    for (INDEX w = begin; w < end; ++w) count += std::popcount(isFirst[static_cast<size_t>(w)]);
    morselMarks[static_cast<size_t>(m) + 1] = count;
  }, 2);
  for (INDEX m = 0; m < morsels; ++m) morselMarks[static_cast<size_t>(m) + 1] += morselMarks[static_cast<size_t>(m)];
  parallel::forChunks(static_cast<INDEX>(words), kMorselWords, [&](INDEX m, INDEX begin, INDEX end) {
    INDEX count = morselMarks[static_cast<size_t>(m)];
    for (INDEX w = begin; w < end; ++w) {
      marksBefore[static_cast<size_t>(w)] = count;
      count += std::popcount(isFirst[static_cast<size_t>(w)]);
    }
  }, 2);
  const INDEX count = morselMarks.back();
  // Carried sums taken over need the keys' numbers only, not the rows': the places are
  // given back before the sums are handed over.
  const bool handed = carried && carried->start(count);
  if (handed) {
    Working<INDEX>().swap(rowAt);
    Working<Side>().swap(sideAt);
  }
  // The parts' numbers renamed to the numbers of one sweep.
  forParts([&](INDEX p) {
    std::vector<INDEX>& first = partFirsts[static_cast<size_t>(p)];
    for (INDEX& row : first) {
      const size_t w = static_cast<size_t>(row / kWordBits);
      row = marksBefore[w] + std::popcount(isFirst[w] & ((uint64_t(1) << (row % kWordBits)) - 1));
    }
    if (!handed) forPartRows(p, [&](size_t k) { numberAt[k] = first[static_cast<size_t>(numberAt[k])]; });
  });
  // The sums handed over a stretch of the numbers at a time, from every part: a part's
  // numbers ascend, so each hands a run of them, and the stretch written stays in cache.
  if (handed) {
    constexpr INDEX kStretch = 1 << 15;
    parallel::forChunks(count, kStretch, [&](INDEX, INDEX begin, INDEX end) {
      for (INDEX p = 0; p < kParts; ++p) {
        const std::vector<INDEX>& first = partFirsts[static_cast<size_t>(p)];
        const auto from = std::lower_bound(first.begin(), first.end(), begin);
        const auto to = std::lower_bound(from, first.end(), end);
        if (from != to)
          carried->handOver(p, first.data(), static_cast<INDEX>(from - first.begin()), static_cast<INDEX>(to - first.begin()));
      }
    }, 2);
  }
  // Each chunk's rows take their numbers: where the rows are no longer known, the chunk
  // places them again.
  if (!handed)
    parallel::forChunks(n, kChunk, [&](INDEX c, INDEX begin, INDEX end) {
      if constexpr (kPlaced) placeChunk(c, begin, end, [&](INDEX i, size_t k, uint64_t) { ids[i] = numberAt[k]; });
      else
        for (INDEX k = begin; k < end; ++k) ids[rowAt[static_cast<size_t>(k)]] = numberAt[k];
    });
  if (firsts) {
    firsts->resize(static_cast<size_t>(count));
    parallel::forChunks(n, kMorsel, [&](INDEX, INDEX begin, INDEX end) {
      INDEX* out = firsts->data() + marksBefore[static_cast<size_t>(begin / kWordBits)];
      for (INDEX w = begin / kWordBits; w < (end + kWordBits - 1) / kWordBits; ++w)
        for (uint64_t bits = isFirst[static_cast<size_t>(w)]; bits; bits &= bits - 1)
          *out++ = static_cast<INDEX>(w * kWordBits + std::countr_zero(bits));
    });
  }
  return count;
}

// One sweep through one table that grows with the keys. Gives up (returning -1) once
// there are more than `limit` keys: the table would then outgrow the cache.
template <class K, class Firsts>
INDEX numberInOneSweep(const K* keys, INDEX n, int* ids, Firsts* firsts, INDEX limit) {
  PartNumbers<K> numbers(keys, 64);
  for (INDEX i = 0; i < n; ++i) {
    cancellation::checkEveryBlock(i);
    ids[i] = numbers.number(keys[i], i, static_cast<uint32_t>(hashKey(keys[i])));
    if (static_cast<INDEX>(numbers.firsts().size()) > limit) return -1;
  }
  const INDEX count = static_cast<INDEX>(numbers.firsts().size());
  if constexpr (std::is_same_v<Firsts, std::vector<INDEX>>) {
    if (firsts) *firsts = std::move(numbers.firsts());
  } else {
    if (firsts) firsts->assign(numbers.firsts().begin(), numbers.firsts().end());
  }
  return count;
}

template <class K, class Firsts>
INDEX numberDistinctInto(const K* keys, INDEX n, int* ids, Firsts* firsts, CarriedValues* carried = nullptr) {
  if (n < parallel::kMinParallel) return numberInOneSweep(keys, n, ids, firsts, n);
  // Few keys are numbered fastest in one table that stays in cache, on one thread, and
  // on several while the input is not much larger than the parts' own work; past that,
  // by parts (whose tables stay in cache).
  constexpr INDEX kKeysInCache = 1 << 16;
  constexpr INDEX kOneSweepRows = 1 << 20;
  if (parallel::concurrency() <= 1 || n < kOneSweepRows) {
    const INDEX count = numberInOneSweep(keys, n, ids, firsts, kKeysInCache);
    if (count >= 0) return count;
  }
  return numberOnEveryCore(keys, n, ids, firsts, carried);
}

}  // namespace group_ids_detail

template <class K>
INDEX numberDistinct(const K* keys, INDEX n, int* ids, std::vector<INDEX>* firsts) {
  return group_ids_detail::numberDistinctInto(keys, n, ids, firsts);
}

template <class K>
INDEX numberDistinct(const K* keys, INDEX n, int* ids, FirstRows& firsts) {
  return group_ids_detail::numberDistinctInto(keys, n, ids, &firsts);
}

template <class K>
INDEX numberDistinct(const K* keys, INDEX n, int* ids, FirstRows& firsts, CarriedValues& carried) {
  return group_ids_detail::numberDistinctInto(keys, n, ids, &firsts, &carried);
}

template INDEX numberDistinct<char>(const char*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<short>(const short*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<int>(const int*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<long long>(const long long*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<float>(const float*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<double>(const double*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<int128>(const int128*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<std::string_view>(const std::string_view*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<CountedText>(const CountedText*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<char>(const char*, INDEX, int*, FirstRows&);
template INDEX numberDistinct<short>(const short*, INDEX, int*, FirstRows&);
template INDEX numberDistinct<int>(const int*, INDEX, int*, FirstRows&);
template INDEX numberDistinct<long long>(const long long*, INDEX, int*, FirstRows&);
template INDEX numberDistinct<float>(const float*, INDEX, int*, FirstRows&);
template INDEX numberDistinct<double>(const double*, INDEX, int*, FirstRows&);
template INDEX numberDistinct<int128>(const int128*, INDEX, int*, FirstRows&);
template INDEX numberDistinct<std::string_view>(const std::string_view*, INDEX, int*, FirstRows&);
template INDEX numberDistinct<CountedText>(const CountedText*, INDEX, int*, FirstRows&);
template INDEX numberDistinct<char>(const char*, INDEX, int*, FirstRows&, CarriedValues&);
template INDEX numberDistinct<short>(const short*, INDEX, int*, FirstRows&, CarriedValues&);
template INDEX numberDistinct<int>(const int*, INDEX, int*, FirstRows&, CarriedValues&);
template INDEX numberDistinct<long long>(const long long*, INDEX, int*, FirstRows&, CarriedValues&);
template INDEX numberDistinct<float>(const float*, INDEX, int*, FirstRows&, CarriedValues&);
template INDEX numberDistinct<double>(const double*, INDEX, int*, FirstRows&, CarriedValues&);
template INDEX numberDistinct<int128>(const int128*, INDEX, int*, FirstRows&, CarriedValues&);
template INDEX numberDistinct<std::string_view>(const std::string_view*, INDEX, int*, FirstRows&, CarriedValues&);
template INDEX numberDistinct<CountedText>(const CountedText*, INDEX, int*, FirstRows&, CarriedValues&);

}  // namespace vlm::kernels

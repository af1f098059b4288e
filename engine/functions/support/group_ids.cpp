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
#include "engine_support/cancellation.h"
#include "engine_support/memory_budget.h"

namespace vlm::kernels {

namespace group_ids_detail {
template <class K>
uint64_t hashKey(const K& k) {
  if constexpr (std::is_same_v<K, std::string_view>) {
    return mixHash(std::hash<std::string_view>()(k));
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
// The rows are split into parts by the top bits of their keys' hashes (each chunk of
// rows counts and then places its rows, so every part lists its rows in ascending
// order), and each part numbers its own keys on one thread in order of first
// appearance, noting the first row of each. Every key lies in one part, so the first
// rows of all parts are the first rows of all keys: marked in a bitmap of the rows,
// the number of marks before a key's first row is the number one sweep gives it. The
// parts' numbers are then renamed to those, and each chunk of rows reads its rows'
// numbers back in the order it placed them.

constexpr int kPartBits = 8;
constexpr INDEX kParts = INDEX(1) << kPartBits;
constexpr INDEX kWordBits = 64;

template <class T>
using Working = std::vector<T, memory_budget::UnsetAllocator<T, false>>;

inline INDEX partOf(uint64_t hash) noexcept { return static_cast<INDEX>(hash >> (64 - kPartBits)); }

// The hash table of one part: an entry holds 1 + the part's number of a key (0: empty)
// and the key itself (a text: bits of its hash, its bytes read only when these agree),
// so that probing reads no other row. Sized for the part's share of the rows and grown
// as keys come (a part's rows may hold few keys or many).
template <class K>
class PartNumbers {
  static constexpr bool kText = std::is_same_v<K, std::string_view>;

 public:
  PartNumbers(const K* keys, INDEX expected) : keys_(keys) {
    resize(std::bit_ceil(static_cast<size_t>(std::max<INDEX>(expected, 512)) * 2));
  }

  // The part's number of row i's key, numbering it when new.
  int number(INDEX i) {
    const K& key = keys_[i];
    const uint64_t hash = hashKey(key);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      Entry& e = entries_[at];
      if (e.number == 0) {
        if (2 * (firsts_.size() + 1) > entries_.size()) {
          resize(2 * entries_.size());
          return number(i);
        }
        firsts_.push_back(i);
        e.number = static_cast<int>(firsts_.size());
        e.key = held(key, hash);
        return e.number - 1;
      }
      if constexpr (kText) {
        if (e.key == static_cast<uint32_t>(hash >> 16) && sameKey(keys_[firsts_[static_cast<size_t>(e.number) - 1]], key))
          return e.number - 1;
      } else if (sameKey(e.key, key)) {
        return e.number - 1;
      }
    }
  }
  // The first row of each of the part's keys, in ascending order.
  std::vector<INDEX>& firsts() noexcept { return firsts_; }

 private:
  using Held = std::conditional_t<kText, uint32_t, K>;
  struct Entry {
    Held key;
    int number;
  };
  static Held held(const K& key, uint64_t hash) {
    if constexpr (kText) return static_cast<uint32_t>(hash >> 16);
    else return key;
  }
  void resize(size_t capacity) {
    entries_.assign(capacity, Entry{Held{}, 0});
    mask_ = capacity - 1;
    for (size_t k = 0; k < firsts_.size(); ++k) {
      const K& key = keys_[firsts_[k]];
      const uint64_t hash = hashKey(key);
      size_t at = hash & mask_;
      while (entries_[at].number != 0) at = (at + 1) & mask_;
      entries_[at] = Entry{held(key, hash), static_cast<int>(k) + 1};
    }
  }

  const K* keys_;
  memory_budget::CountedVector<Entry> entries_;
  size_t mask_ = 0;
  std::vector<INDEX> firsts_;
};

template <class K>
INDEX numberOnEveryCore(const K* keys, INDEX n, int* ids, std::vector<INDEX>* firsts) {
  const INDEX chunks = parallel::chunkCount(n, parallel::kMorsel);
  // Each chunk counts its rows per part; the counts become where it places them.
  Working<unsigned char> part(static_cast<size_t>(n));
  std::vector<INDEX> at(static_cast<size_t>(chunks * kParts), 0);
  parallel::forChunks(n, parallel::kMorsel, [&](INDEX c, INDEX begin, INDEX end) {
    cancellation::check();
    INDEX* count = at.data() + static_cast<size_t>(c) * kParts;
    for (INDEX i = begin; i < end; ++i) {
      const INDEX p = partOf(hashKey(keys[i]));
      part[static_cast<size_t>(i)] = static_cast<unsigned char>(p);
      ++count[p];
    }
  });
  std::vector<INDEX> partStart(static_cast<size_t>(kParts) + 1);
  parallel::partitionOffsets(at.data(), chunks, kParts, partStart.data());
  // The rows of each part in ascending order; later each row's number, in the same place.
  Working<INDEX> byPart(static_cast<size_t>(n));
  auto placeRows = [&](auto&& place) {
    parallel::forChunks(n, parallel::kMorsel, [&](INDEX c, INDEX begin, INDEX end) {
      INDEX next[kParts];
      std::copy_n(at.data() + static_cast<size_t>(c) * kParts, kParts, next);
      for (INDEX i = begin; i < end; ++i) place(i, next[part[static_cast<size_t>(i)]]++);
    });
  };
  placeRows([&](INDEX i, INDEX to) { byPart[static_cast<size_t>(to)] = i; });
  // Each part numbers its keys and marks their first rows.
  const size_t words = static_cast<size_t>((n + kWordBits - 1) / kWordBits);
  Working<uint64_t> isFirst(words);
  parallel::forRange(static_cast<INDEX>(words), [&](INDEX begin, INDEX end) {
    std::fill(isFirst.begin() + begin, isFirst.begin() + end, 0);
  });
  std::vector<std::vector<INDEX>> partFirsts(static_cast<size_t>(kParts));
  auto forParts = [&](auto&& body) {
    parallel::forChunks(kParts, 1, [&](INDEX p, INDEX, INDEX) { body(p); }, 2);
  };
  forParts([&](INDEX p) {
    cancellation::check();
    const INDEX begin = partStart[static_cast<size_t>(p)], end = partStart[static_cast<size_t>(p) + 1];
    // Sized for an even share of the rows at most: one frequent key may fill a part.
    PartNumbers<K> numbers(keys, std::min(end - begin, 2 * (n / kParts)));
    for (INDEX k = begin; k < end; ++k) byPart[static_cast<size_t>(k)] = numbers.number(byPart[static_cast<size_t>(k)]);
    for (INDEX row : numbers.firsts()) {
      std::atomic_ref<uint64_t> word(isFirst[static_cast<size_t>(row / kWordBits)]);
      word.fetch_or(uint64_t(1) << (row % kWordBits), std::memory_order_relaxed);
    }
    partFirsts[static_cast<size_t>(p)] = std::move(numbers.firsts());
  });
  // marksBefore[w]: the first rows marked before word w.
  constexpr INDEX kChunkWords = parallel::kMorsel / kWordBits;
  Working<INDEX> marksBefore(words + 1);
  std::vector<INDEX> chunkMarks(static_cast<size_t>(chunks) + 1, 0);
  parallel::forChunks(static_cast<INDEX>(words), kChunkWords, [&](INDEX c, INDEX begin, INDEX end) {
    INDEX count = 0;
    for (INDEX w = begin; w < end; ++w) count += std::popcount(isFirst[static_cast<size_t>(w)]);
    chunkMarks[static_cast<size_t>(c) + 1] = count;
  }, 2);
  for (INDEX c = 0; c < chunks; ++c) chunkMarks[static_cast<size_t>(c) + 1] += chunkMarks[static_cast<size_t>(c)];
  parallel::forChunks(static_cast<INDEX>(words), kChunkWords, [&](INDEX c, INDEX begin, INDEX end) {
    INDEX count = chunkMarks[static_cast<size_t>(c)];
    for (INDEX w = begin; w < end; ++w) {
      marksBefore[static_cast<size_t>(w)] = count;
      count += std::popcount(isFirst[static_cast<size_t>(w)]);
    }
  }, 2);
  const INDEX count = chunkMarks.back();
  // The parts' numbers renamed to the numbers of one sweep.
  forParts([&](INDEX p) {
    std::vector<INDEX>& first = partFirsts[static_cast<size_t>(p)];
    for (INDEX& row : first) {
      const size_t w = static_cast<size_t>(row / kWordBits);
      row = marksBefore[w] + std::popcount(isFirst[w] & ((uint64_t(1) << (row % kWordBits)) - 1));
    }
    for (INDEX k = partStart[static_cast<size_t>(p)]; k < partStart[static_cast<size_t>(p) + 1]; ++k)
      byPart[static_cast<size_t>(k)] = first[static_cast<size_t>(byPart[static_cast<size_t>(k)])];
  });
  placeRows([&](INDEX i, INDEX from) { ids[i] = byPart[static_cast<size_t>(from)]; });
  if (firsts) {
    firsts->resize(static_cast<size_t>(count));
    parallel::forChunks(n, parallel::kMorsel, [&](INDEX, INDEX begin, INDEX end) {
      INDEX* out = firsts->data() + marksBefore[static_cast<size_t>(begin / kWordBits)];
      for (INDEX w = begin / kWordBits; w < (end + kWordBits - 1) / kWordBits; ++w)
        for (uint64_t bits = isFirst[static_cast<size_t>(w)]; bits; bits &= bits - 1)
          *out++ = static_cast<INDEX>(w * kWordBits + std::countr_zero(bits));
    });
  }
  return count;
}
}  // namespace group_ids_detail

template <class K>
INDEX numberDistinct(const K* keys, INDEX n, int* ids, std::vector<INDEX>* firsts) {
  using namespace group_ids_detail;
  if (n >= parallel::kMinParallel && parallel::concurrency() > 1) return numberOnEveryCore(keys, n, ids, firsts);
  // Slots hold 1 + the number of a distinct value (0: empty); at most half full. The
  // table counts against the engine's memory limit.
  size_t capacity = std::bit_ceil(static_cast<size_t>(n) * 2 + 2);
  memory_budget::CountedVector<int> slots(capacity, 0);
  std::vector<INDEX> first;
  first.reserve(n / 4 + 1);
  const size_t mask = capacity - 1;
  for (INDEX i = 0; i < n; ++i) {
    cancellation::checkEveryBlock(i);
    size_t at = hashKey(keys[i]) & mask;
    while (true) {
      int slot = slots[at];
      if (slot == 0) {
        first.push_back(i);
        slots[at] = static_cast<int>(first.size());
        ids[i] = static_cast<int>(first.size()) - 1;
        break;
      }
      if (sameKey(keys[first[slot - 1]], keys[i])) {
        ids[i] = slot - 1;
        break;
      }
      at = (at + 1) & mask;
    }
  }
  INDEX count = static_cast<INDEX>(first.size());
  if (firsts) *firsts = std::move(first);
  return count;
}

template INDEX numberDistinct<char>(const char*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<short>(const short*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<int>(const int*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<long long>(const long long*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<float>(const float*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<double>(const double*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<int128>(const int128*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<std::string_view>(const std::string_view*, INDEX, int*, std::vector<INDEX>*);

}  // namespace vlm::kernels

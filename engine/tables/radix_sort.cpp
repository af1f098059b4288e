#include "engine/tables/radix_sort.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/parallel/parallel.h"
#include "engine_support/cancellation.h"
#include "engine_support/memory_budget.h"

namespace vlm::radix {

namespace radix_detail {

// Digits of at most 11 bits: 2048 counters per pass stay in the first-level cache.
constexpr int kMaxDigitBits = 11;
// Shorter inputs are sorted by insertion.
constexpr INDEX kInsertionLimit = 32;

template <class K>
bool isSorted(const K* keys, INDEX n) {
  // Blocks without an early exit inside, so that the compiler vectorises the test.
  constexpr INDEX kBlock = 4096;
  for (INDEX start = 1; start < n; start += kBlock) {
    INDEX end = std::min<INDEX>(n, start + kBlock);
    bool descent = false;
    for (INDEX i = start; i < end; ++i) descent |= keys[i] < keys[i - 1];
    if (descent) return false;
  }
  return true;
}

template <class K>
void insertionSort(K* keys, INDEX* rows, INDEX n) {
  for (INDEX i = 1; i < n; ++i) {
    K key = keys[i];
    INDEX row = rows[i];
    INDEX j = i;
    for (; j > 0 && key < keys[j - 1]; --j) {
      keys[j] = keys[j - 1];
      rows[j] = rows[j - 1];
    }
    keys[j] = key;
    rows[j] = row;
  }
}

// Least significant digit first, all in memory order: for inputs that fit in the
// caches, or keys of few bits. The result lands in keys/rows; keyBuffer/rowBuffer
// (n elements each) are scratch.
template <class K>
void lsdSort(K* keys, INDEX* rows, INDEX n, int bits, K* keyBuffer, INDEX* rowBuffer) {
  const int passes = (bits + kMaxDigitBits - 1) / kMaxDigitBits;
  const int digit = (bits + passes - 1) / passes;
  const size_t buckets = size_t(1) << digit;
  const K mask = static_cast<K>(buckets - 1);
  // The counts of every pass in one read of the keys.
  std::vector<INDEX> counts(static_cast<size_t>(passes) * buckets, 0);
  for (INDEX i = 0; i < n; ++i) {
    K key = keys[i];
    for (int p = 0; p < passes; ++p) ++counts[p * buckets + static_cast<size_t>((key >> (p * digit)) & mask)];
  }
  K *srcKeys = keys, *dstKeys = keyBuffer;
  INDEX *srcRows = rows, *dstRows = rowBuffer;
  std::vector<INDEX> next(buckets);
  for (int p = 0; p < passes; ++p) {
    const INDEX* count = &counts[p * buckets];
    // A digit that every key shares leaves the order as it is.
    if (std::any_of(count, count + buckets, [n](INDEX c) { return c == n; })) continue;
    INDEX at = 0;
    for (size_t b = 0; b < buckets; ++b) {
      next[b] = at;
      at += count[b];
    }
    const int shift = p * digit;
    for (INDEX i = 0; i < n; ++i) {
      K key = srcKeys[i];
      INDEX to = next[static_cast<size_t>((key >> shift) & mask)]++;
      dstKeys[to] = key;
      dstRows[to] = srcRows[i];
    }
    std::swap(srcKeys, dstKeys);
    std::swap(srcRows, dstRows);
  }
  if (srcKeys != keys) {
    std::memcpy(keys, srcKeys, static_cast<size_t>(n) * sizeof(K));
    std::memcpy(rows, srcRows, static_cast<size_t>(n) * sizeof(INDEX));
  }
}

// Inputs up to this size are sorted digit by digit from the least significant; larger
// ones are first split by their most significant digit.
constexpr INDEX kCacheSized = 1 << 16;

template <class K>
void sortRange(K* keys, INDEX* rows, INDEX n, int bits, K* keyBuffer, INDEX* rowBuffer) {
  if (n < 2 || bits <= 0 || isSorted(keys, n)) return;
  if (n <= kInsertionLimit) return insertionSort(keys, rows, n);
  if (n <= kCacheSized || bits <= kMaxDigitBits) return lsdSort(keys, rows, n, bits, keyBuffer, rowBuffer);
  // One pass by the top digit into the buffer, then each bucket (now small enough for
  // the caches, and often already in order) sorted by the remaining bits and copied
  // back.
  cancellation::check();
  // Keys of a bucket of an outer split still hold that split's digit above `bits`.
  const int lowBits = bits - kMaxDigitBits;
  const size_t buckets = size_t(1) << kMaxDigitBits;
  auto digitOf = [lowBits, buckets](K key) { return static_cast<size_t>(key >> lowBits) & (buckets - 1); };
  std::vector<INDEX> starts(buckets + 1, 0);
  for (INDEX i = 0; i < n; ++i) ++starts[digitOf(keys[i]) + 1];
  for (size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
  std::vector<INDEX> next(starts.begin(), starts.end() - 1);
  for (INDEX i = 0; i < n; ++i) {
    INDEX to = next[digitOf(keys[i])]++;
    keyBuffer[to] = keys[i];
    rowBuffer[to] = rows[i];
  }
  for (size_t b = 0; b < buckets; ++b) {
    INDEX begin = starts[b], size = starts[b + 1] - begin;
    if (size == 0) continue;
    sortRange(keyBuffer + begin, rowBuffer + begin, size, lowBits, keys + begin, rows + begin);
    std::memcpy(keys + begin, keyBuffer + begin, static_cast<size_t>(size) * sizeof(K));
    std::memcpy(rows + begin, rowBuffer + begin, static_cast<size_t>(size) * sizeof(INDEX));
  }
}

// Inputs of at least this many pairs are sorted on every core when there are several.
constexpr INDEX kParallelMin = parallel::kMinParallel;

template <class K>
bool isSortedOnEveryCore(const K* keys, INDEX n) {
  return parallel::reduce(
             n, 1,
             [keys](INDEX begin, INDEX end) {
               // Each chunk also compares its first key with the one before it.
               INDEX from = std::max<INDEX>(begin, 1) - 1;
               return isSorted(keys + from, end - from) ? 1 : 0;
             },
             [](int a, int b) { return a & b; }) != 0;
}

template <class K>
void copyOnEveryCore(K* keys, INDEX* rows, const K* keySource, const INDEX* rowSource, INDEX n) {
  parallel::forRange(n, [&](INDEX begin, INDEX end) {
    std::memcpy(keys + begin, keySource + begin, static_cast<size_t>(end - begin) * sizeof(K));
    std::memcpy(rows + begin, rowSource + begin, static_cast<size_t>(end - begin) * sizeof(INDEX));
  });
}

// sortRange on every core: one pass by the top digit into the buffer (each chunk of
// the input counts its digits, and writes its pairs after those of the chunks before
// it, so the pass is as stable as one sweep), then the buckets sorted side by side
// and copied back. A bucket that holds much of the input is split on every core in
// turn.
template <class K>
void sortRangeOnEveryCore(K* keys, INDEX* rows, INDEX n, int bits, K* keyBuffer, INDEX* rowBuffer) {
  if (n < kParallelMin) return sortRange(keys, rows, n, bits, keyBuffer, rowBuffer);
  if (bits <= 0 || isSortedOnEveryCore(keys, n)) return;
  const int digitBits = std::min(bits, kMaxDigitBits);
  const int lowBits = bits - digitBits;
  const size_t buckets = size_t(1) << digitBits;
  auto digitOf = [lowBits, buckets](K key) { return static_cast<size_t>(key >> lowBits) & (buckets - 1); };
  // Chunks of the input: a few per thread, so that a slow thread holds up little.
  const INDEX chunkSize = std::max<INDEX>(parallel::kMorsel, n / (4 * parallel::concurrency()) + 1);
  const INDEX chunks = parallel::chunkCount(n, chunkSize);
  // counts[chunk * buckets + b]: the pairs of the chunk in bucket b, then where the
  // chunk writes its next pair of bucket b.
  std::vector<INDEX> counts(static_cast<size_t>(chunks) * buckets, 0);
  parallel::forChunks(n, chunkSize, [&](INDEX chunk, INDEX begin, INDEX end) {
    INDEX* count = &counts[static_cast<size_t>(chunk) * buckets];
    for (INDEX i = begin; i < end; ++i) ++count[digitOf(keys[i])];
  }, 0);
  std::vector<INDEX> starts(buckets + 1, 0);
  parallel::partitionOffsets(counts.data(), chunks, static_cast<INDEX>(buckets), starts.data());
  parallel::forChunks(n, chunkSize, [&](INDEX chunk, INDEX begin, INDEX end) {
    INDEX* next = &counts[static_cast<size_t>(chunk) * buckets];
    for (INDEX i = begin; i < end; ++i) {
      INDEX to = next[digitOf(keys[i])]++;
      keyBuffer[to] = keys[i];
      rowBuffer[to] = rows[i];
    }
  }, 0);
  if (lowBits == 0) return copyOnEveryCore(keys, rows, keyBuffer, rowBuffer, n);
  // Buckets larger than a thread's share are split on every core one after the other;
  // the others are sorted side by side, each by one thread.
  const INDEX large = std::max<INDEX>(kParallelMin, n / parallel::concurrency());
  parallel::forRange(static_cast<INDEX>(buckets), [&](INDEX first, INDEX last) {
    for (INDEX b = first; b < last; ++b) {
      INDEX begin = starts[b], size = starts[b + 1] - begin;
      if (size == 0 || size >= large) continue;
      sortRange(keyBuffer + begin, rowBuffer + begin, size, lowBits, keys + begin, rows + begin);
      std::memcpy(keys + begin, keyBuffer + begin, static_cast<size_t>(size) * sizeof(K));
      std::memcpy(rows + begin, rowBuffer + begin, static_cast<size_t>(size) * sizeof(INDEX));
    }
  }, 1, 2);
  for (size_t b = 0; b < buckets; ++b) {
    INDEX begin = starts[b], size = starts[b + 1] - begin;
    if (size < large) continue;
    sortRangeOnEveryCore(keyBuffer + begin, rowBuffer + begin, size, lowBits, keys + begin, rows + begin);
    copyOnEveryCore(keys + begin, rows + begin, keyBuffer + begin, rowBuffer + begin, size);
  }
}

template <class K>
void sortPairs(K* keys, INDEX* rows, INDEX n, int bits) {
  if (n < 2 || bits <= 0) return;
  const bool everyCore = n >= kParallelMin && parallel::concurrency() > 1;
  if (everyCore ? isSortedOnEveryCore(keys, n) : isSorted(keys, n)) return;
  if (n <= kInsertionLimit) return insertionSort(keys, rows, n);
  memory_budget::ScratchArray<K> keyBuffer(static_cast<size_t>(n));
  memory_budget::ScratchArray<INDEX> rowBuffer(static_cast<size_t>(n));
  if (everyCore) sortRangeOnEveryCore(keys, rows, n, bits, keyBuffer.data(), rowBuffer.data());
  else sortRange(keys, rows, n, bits, keyBuffer.data(), rowBuffer.data());
}

}  // namespace radix_detail

void sortPairs(uint64_t* keys, INDEX* rows, INDEX n, int bits) { radix_detail::sortPairs(keys, rows, n, bits); }
void sortPairs(uint32_t* keys, INDEX* rows, INDEX n, int bits) { radix_detail::sortPairs(keys, rows, n, bits); }

int bitWidth(uint64_t maxValue) noexcept { return static_cast<int>(std::bit_width(maxValue)); }

}  // namespace vlm::radix

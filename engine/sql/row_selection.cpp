#include "engine/sql/row_selection.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/parallel/parallel.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::sql {

namespace row_selection_detail {

// Bit 0 of each byte: set for true (1), clear for false (0) and the null (0x80).
constexpr uint64_t kLowBits = 0x0101010101010101ULL;

// The eight flags of a word as a mask: bit j is flag j.
inline unsigned flagMask(uint64_t word) {
  return static_cast<unsigned>(((word & kLowBits) * 0x0102040810204080ULL) >> 56);
}

// For each mask of eight flags, the positions of its set bits (the rest zero) and their count.
struct MaskPositions {
  std::array<std::array<uint8_t, 8>, 256> positions{};
  std::array<uint8_t, 256> counts{};
  constexpr MaskPositions() {
    for (unsigned m = 0; m < 256; ++m) {
      uint8_t c = 0;
      for (uint8_t j = 0; j < 8; ++j)
        if (m >> j & 1) positions[m][c++] = j;
      counts[m] = c;
    }
  }
};
constexpr MaskPositions kMaskPositions;

// Slack behind the last position written: the dense loop always writes eight.
constexpr INDEX kSlack = 8;

INDEX countTrue(const char* flags, INDEX n) {
  INDEX count = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, flags + i, 8);
    count += static_cast<INDEX>(((w & kLowBits) * kLowBits) >> 56);  // the sum of the eight low bits
  }
  for (; i < n; ++i) count += flags[i] == 1;
  return count;
}

// The flags from `i` on that do not fill a word.
template <bool Mapped>
INDEX* writeTail(const char* flags, INDEX i, INDEX n, const INDEX* from, INDEX offset, INDEX* out) {
  for (; i < n; ++i)
    if (flags[i] == 1) *out++ = Mapped ? from[offset + i] : offset + i;
  return out;
}

// Few true flags: visit the set bits of each word, so that the work follows them.
template <bool Mapped>
INDEX* writeSparse(const char* flags, INDEX n, const INDEX* from, INDEX offset, INDEX* out) {
  INDEX i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, flags + i, 8);
    for (uint64_t m = w & kLowBits; m; m &= m - 1) {
      INDEX at = offset + i + (__builtin_ctzll(m) >> 3);
      *out++ = Mapped ? from[at] : at;
    }
  }
  return writeTail<Mapped>(flags, i, n, from, offset, out);
}

// Many true flags: write the eight candidate positions of each word and advance by
// the number that are true, without a branch that the processor would mispredict.
template <bool Mapped>
INDEX* writeDense(const char* flags, INDEX n, const INDEX* from, INDEX offset, INDEX* out) {
  INDEX i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, flags + i, 8);
    unsigned m = flagMask(w);
    const uint8_t* at = kMaskPositions.positions[m].data();
    INDEX base = offset + i;
    for (int j = 0; j < 8; ++j) out[j] = Mapped ? from[base + at[j]] : base + at[j];
    out += kMaskPositions.counts[m];
  }
  return writeTail<Mapped>(flags, i, n, from, offset, out);
}

// Writes the `count` positions of the true flags among flags[0, n) at `out`, which has
// room for count + kSlack positions.
void writePositions(const char* flags, INDEX n, INDEX count, const INDEX* from, INDEX offset, INDEX* out) {
  // Below one true flag in sixteen, most words hold none and skipping them wins.
  bool dense = static_cast<long long>(count) * 16 >= n;
  if (dense) from ? writeDense<true>(flags, n, from, offset, out) : writeDense<false>(flags, n, from, offset, out);
  else from ? writeSparse<true>(flags, n, from, offset, out) : writeSparse<false>(flags, n, from, offset, out);
}

// Flags per chunk of a parallel selection: fixed, so that chunk results line up in order.
constexpr INDEX kChunk = 1 << 16;

}  // namespace row_selection_detail

void appendTruePositions(const char* flags, INDEX n, INDEX offset, const INDEX* from, std::vector<INDEX>& out) {
  using namespace row_selection_detail;
  const INDEX chunks = parallel::chunkCount(n, kChunk);
  if (chunks <= 1 || n < parallel::kMinParallel || parallel::concurrency() <= 1) {
    INDEX count = countTrue(flags, n);
    if (count == 0) return;
    size_t at = out.size();
    out.resize(at + count + kSlack);
    writePositions(flags, n, count, from, offset, out.data() + at);
    out.resize(at + count);
    return;
  }
  // Count each chunk's true flags, then write each chunk's positions at its offset.
  std::vector<INDEX> counts(static_cast<size_t>(chunks) + 1, 0);
  parallel::forChunks(n, kChunk, [&](INDEX c, INDEX begin, INDEX end) {
    counts[static_cast<size_t>(c) + 1] = countTrue(flags + begin, end - begin);
  });
  for (INDEX c = 0; c < chunks; ++c) counts[static_cast<size_t>(c) + 1] += counts[static_cast<size_t>(c)];
  const INDEX total = counts[static_cast<size_t>(chunks)];
  if (total == 0) return;
  size_t at = out.size();
  out.resize(at + total + kSlack);
  INDEX* base = out.data() + at;
  parallel::forChunks(n, kChunk, [&](INDEX c, INDEX begin, INDEX end) {
    INDEX first = counts[static_cast<size_t>(c)], count = counts[static_cast<size_t>(c) + 1] - first;
    if (count == 0) return;
    // The dense writer spills up to kSlack positions past the chunk's own: into a
    // scratch copy, so that the next chunk's positions stay untouched.
    std::vector<INDEX> scratch(static_cast<size_t>(count + kSlack));
    writePositions(flags + begin, end - begin, count, from, offset + begin, scratch.data());
    std::memcpy(base + first, scratch.data(), static_cast<size_t>(count) * sizeof(INDEX));
  });
  out.resize(at + total);
}

void appendTruePositions(const ConstantPtr& flags, INDEX n, INDEX offset, const INDEX* from, std::vector<INDEX>& out) {
  if (flags->isVector())
    if (const void* data = static_cast<const Vector*>(flags.get())->getDataArray()) {
      appendTruePositions(static_cast<const char*>(data), n, offset, from, out);
      return;
    }
  // Read in blocks where the storage is not contiguous.
  char buf[Util::BUF_SIZE];
  for (long long start = 0; start < n; start += Util::BUF_SIZE) {
    int len = std::min<INDEX>(Util::BUF_SIZE, n - start);
    appendTruePositions(flags->getBoolConst(start, len, buf), len, offset + start, from, out);
  }
}

std::vector<INDEX> truePositions(const ConstantPtr& flags, INDEX n, const INDEX* from) {
  std::vector<INDEX> out;
  appendTruePositions(flags, n, 0, from, out);
  return out;
}

}  // namespace vlm::sql

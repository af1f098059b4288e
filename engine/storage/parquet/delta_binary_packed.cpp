/*
 * Turns integers into a header, a first value and blocks of bit-packed differences, and back. The
 * exported overloads only pick the signed type and its unsigned twin for the two templates, which
 * hold all the logic. Encoding subtracts a block's smallest difference from the others, then
 * writes that minimum, the four widths and the packed miniblocks, in the order decoding consumes
 * them. Decoding also accepts other block shapes than the one written here.
 */
#include "engine/storage/parquet/delta_binary_packed.h"

#include <vector>

#include "engine/storage/parquet/rle_hybrid.h"
#include "engine/storage/parquet/parquet_errors.h"
#include "engine_support/exceptions.h"

namespace vlm::parquet {

namespace delta_detail {

constexpr size_t kBlockSize = 128;
constexpr size_t kMiniblocks = 4;
// 32 values fill a whole number of bytes at any width w: 32 * w / 8 = 4w.
constexpr size_t kMiniblockSize = kBlockSize / kMiniblocks;


// U is the unsigned type of the column's width: deltas and their offsets from the
// block's smallest delta are computed modulo 2^width.
template <class T, class U>
void encode(const T* values, size_t count, std::string& out) {
  writeVarint(kBlockSize, out);
  writeVarint(kMiniblocks, out);
  writeVarint(count, out);
  writeZigzag(count ? static_cast<int64_t>(values[0]) : 0, out);
  uint64_t deltas[kBlockSize];
  for (size_t start = 1; start < count; start += kBlockSize) {
    size_t n = std::min(kBlockSize, count - start);
    T minDelta = 0;
    for (size_t i = 0; i < n; ++i) {
      // Values 10, 12, 11, 15 give deltas 2, -1, 4 with minimum -1, stored as 3, 0, 5: width 3, so
      // 12 bytes for the miniblock. The unsigned subtraction wraps where a signed one would
      // overflow.
      T d = static_cast<T>(static_cast<U>(values[start + i]) - static_cast<U>(values[start + i - 1]));
      if (i == 0 || d < minDelta) minDelta = d;
      deltas[i] = static_cast<U>(d);
    }
    for (size_t i = 0; i < n; ++i) deltas[i] = static_cast<U>(static_cast<U>(deltas[i]) - static_cast<U>(minDelta));
    writeZigzag(static_cast<int64_t>(minDelta), out);
    // A short last block leaves its unused miniblocks at width 0 and writes no bytes for them.
    uint8_t widths[kMiniblocks] = {0, 0, 0, 0};
    size_t used = (n + kMiniblockSize - 1) / kMiniblockSize;
    for (size_t m = 0; m < used; ++m) {
      uint64_t maxValue = 0;
      for (size_t i = m * kMiniblockSize; i < std::min(n, (m + 1) * kMiniblockSize); ++i)
        maxValue = std::max(maxValue, deltas[i]);
      widths[m] = static_cast<uint8_t>(bitWidthOf(maxValue));
    }
    out.append(reinterpret_cast<const char*>(widths), kMiniblocks);
    for (size_t m = 0; m < used; ++m) {
      // Zeros pad a partly filled miniblock, as a miniblock is packed at full length.
      uint64_t mini[kMiniblockSize] = {};
      for (size_t i = m * kMiniblockSize; i < std::min(n, (m + 1) * kMiniblockSize); ++i)
        mini[i - m * kMiniblockSize] = deltas[i];
      packBits(mini, kMiniblockSize, widths[m], out);
    }
  }
}

template <class T, class U>
size_t decode(const uint8_t* data, size_t size, T* out, size_t count) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  uint64_t blockSize = readVarint(p, end);
  uint64_t miniblocks = readVarint(p, end);
  uint64_t total = readVarint(p, end);
  int64_t first = readZigzag(p, end);
  if (blockSize == 0 || blockSize % 128 != 0 || miniblocks == 0 || blockSize % miniblocks != 0 ||
      (blockSize / miniblocks) % 32 != 0 || miniblocks > 1024)
    throwCorruptPage("a delta header is malformed");
  // A total above `count` is accepted: the surplus values are decoded but not stored, so that the
  // returned size still covers their blocks.
  if (total < count) throwCorruptPage("a delta page holds fewer values than its header says");
  size_t miniSize = blockSize / miniblocks;
  if (count == 0) return static_cast<size_t>(p - data);
  out[0] = static_cast<T>(first);
  U last = static_cast<U>(first);
  size_t done = 1;
  std::vector<uint64_t> unpacked(miniSize);
  std::vector<uint8_t> widths(miniblocks);
  while (done < total) {
    U minDelta = static_cast<U>(readZigzag(p, end));
    if (static_cast<uint64_t>(end - p) < miniblocks) throwCorruptPage("a delta block is cut short");
    for (size_t m = 0; m < miniblocks; ++m) widths[m] = p[m];
    p += miniblocks;
    // Stops at the last value, so the widths of miniblocks after it are neither checked nor given
    // any bytes, which matches what encode writes.
    for (size_t m = 0; m < miniblocks && done < total; ++m) {
      int w = widths[m];
      if (w > static_cast<int>(sizeof(T) * 8)) throwCorruptPage("a delta miniblock is too wide");
      size_t bytes = miniSize * static_cast<size_t>(w) / 8;
      if (bytes > static_cast<size_t>(end - p)) throwCorruptPage("a delta miniblock is cut short");
      unpackBits(p, miniSize, w, unpacked.data(), static_cast<size_t>(end - p));
      p += bytes;
      size_t take = std::min<size_t>(miniSize, total - done);
      for (size_t i = 0; i < take; ++i) {
        // The sum wraps in U and so undoes the wrapped subtraction of encode, even where a delta
        // did not fit the signed type.
        last = static_cast<U>(last + minDelta + static_cast<U>(unpacked[i]));
        if (done < count) out[done] = static_cast<T>(last);
        ++done;
      }
    }
  }
  return static_cast<size_t>(p - data);
}

}  // namespace delta_detail

using namespace delta_detail;

void encodeDeltaBinaryPacked(const int32_t* values, size_t count, std::string& out) {
  encode<int32_t, uint32_t>(values, count, out);
}
void encodeDeltaBinaryPacked(const int64_t* values, size_t count, std::string& out) {
  encode<int64_t, uint64_t>(values, count, out);
}
size_t decodeDeltaBinaryPacked(const uint8_t* data, size_t size, int32_t* out, size_t count) {
  return decode<int32_t, uint32_t>(data, size, out, count);
}
size_t decodeDeltaBinaryPacked(const uint8_t* data, size_t size, int64_t* out, size_t count) {
  return decode<int64_t, uint64_t>(data, size, out, count);
}

}  // namespace vlm::parquet

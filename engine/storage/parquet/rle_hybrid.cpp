/*
 * Turns sequences of small unsigned integers into repeated-value runs and bit-packed groups and
 * back, along with the varints that head each run. encodeRleHybrid scans for repeats, hands long
 * ones to encodeRleRun and gathers the values between them for writePackedRun, which goes through
 * packBits eight values at a time. decodeRleHybrid walks the same headers, whose lowest bit tells
 * the two kinds apart, and unpacks through unpackInto. The bit width is not stored in the output,
 * so both sides must be given the same one.
 */
#include "engine/storage/parquet/rle_hybrid.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/parquet/parquet_errors.h"
#include "engine_support/exceptions.h"

namespace vlm::parquet {

namespace rle_hybrid_detail {

// The value takes whole bytes, lowest first, with the width rounded up: 9 bits take 2 bytes and 0
// bits take none. decodeRleHybrid derives the same count as valueBytes.
void writeRunValue(uint32_t value, int bitWidth, std::string& out) {
  int bytes = (bitWidth + 7) / 8;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Appends a bit-packed run of `groups` groups of eight values from `values`.
void writePackedRun(const uint32_t* values, size_t count, size_t groups, int bitWidth, std::string& out) {
  // The low bit 1 marks a packed run and the rest counts groups, not values: 3 groups give header
  // 7. The reader has to drop the padding from its own value count.
  writeVarint((groups << 1) | 1, out);
  uint64_t wide[8];
  for (size_t g = 0; g < groups; ++g) {
    for (size_t i = 0; i < 8; ++i) {
      size_t k = g * 8 + i;
      wide[i] = k < count ? values[k] : 0;
    }
    packBits(wide, 8, bitWidth, out);
  }
}
}  // namespace rle_hybrid_detail

using namespace rle_hybrid_detail;

int bitWidthOf(uint64_t maxValue) {
  int w = 0;
  while (maxValue) {
    ++w;
    maxValue >>= 1;
  }
  return w;
}

void writeVarint(uint64_t v, std::string& out) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void writeZigzag(int64_t v, std::string& out) {
  // The arithmetic shift by 63 gives 0 or all ones, which keeps small magnitudes of either sign
  // short: -1 becomes 1 and 300 becomes 600.
  writeVarint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63), out);
}

uint64_t readVarint(const uint8_t*& p, const uint8_t* end) {
  uint64_t v = 0;
  // Shifts 0 to 63 allow ten bytes, enough for 64 bits; a tenth byte that still asks for more ends
  // in the error below.
  for (int shift = 0; shift < 64; shift += 7) {
    if (p >= end) throwCorruptPage("a varint ends early");
    uint8_t b = *p++;
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
  throwCorruptPage("a varint is too long");
}

int64_t readZigzag(const uint8_t*& p, const uint8_t* end) {
  uint64_t v = readVarint(p, end);
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

void packBits(const uint64_t* values, size_t count, int bitWidth, std::string& out) {
  size_t padded = (count + 7) / 8 * 8;
  size_t bytes = padded * static_cast<size_t>(bitWidth) / 8;
  size_t base = out.size();
  out.resize(base + bytes, '\0');
  if (bitWidth == 0) return;
  auto* dst = reinterpret_cast<uint8_t*>(&out[base]);
  // Shifting by the full 64 bits is undefined, so that width gets its own mask. Bits of a value
  // above the width are dropped.
  uint64_t mask = bitWidth == 64 ? ~0ull : ((1ull << bitWidth) - 1);
  size_t bit = 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t v = values[i] & mask;
    int left = bitWidth;
    while (left > 0) {
      size_t byteIndex = bit / 8;
      int shift = static_cast<int>(bit % 8);
      int take = std::min(8 - shift, left);
      dst[byteIndex] |= static_cast<uint8_t>((v & ((1u << take) - 1)) << shift);
      v >>= take;
      left -= take;
      bit += static_cast<size_t>(take);
    }
  }
}

namespace rle_hybrid_detail {

// Unpacks `count` values of `bitWidth` bits (up to 64) into `out`. `readable` bytes may
// be read from `data` (at least the values' bytes): while a whole 8-byte window fits
// in them, each value takes one unaligned load.
template <class T>
void unpackInto(const uint8_t* data, size_t count, int bitWidth, T* out, size_t readable) {
  if (bitWidth == 0) {
    std::fill(out, out + count, T(0));
    return;
  }
  const size_t w = static_cast<size_t>(bitWidth);
  if (bitWidth <= 56) {
    // A 64-bit window read at the value's first byte holds all of its bits.
    const uint64_t mask = (1ull << bitWidth) - 1;
    // Counts the values whose 8-byte load stays within `readable`. With 10 readable bytes and
    // 3-bit values it is 16 / 3 + 1 = 6: value 5 starts at bit 15, so its load covers bytes 1 to
    // 8.
    size_t fast = readable >= 8 ? std::min(count, ((readable - 8) * 8) / w + 1) : 0;
    for (size_t i = 0; i < fast; ++i) {
      size_t bit = i * w;
      uint64_t window;
      std::memcpy(&window, data + bit / 8, 8);
      out[i] = static_cast<T>((window >> (bit % 8)) & mask);
    }
    size_t totalBytes = (count * w + 7) / 8;
    for (size_t i = fast; i < count; ++i) {
      size_t bit = i * w;
      size_t byteIndex = bit / 8;
      uint64_t window = 0;
      // Near the end only the bytes that are left get copied and the rest of the window stays
      // zero, so nothing past the values' own bytes is touched.
      size_t avail = totalBytes - byteIndex;
      std::memcpy(&window, data + byteIndex, avail < 8 ? avail : 8);
      out[i] = static_cast<T>((window >> (bit % 8)) & mask);
    }
    return;
  }
  // From 57 bits up a value may not fit one window (64 bits starting at bit 7 span nine bytes), so
  // it is gathered piece by piece.
  size_t bit = 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t v = 0;
    int got = 0;
    while (got < bitWidth) {
      size_t byteIndex = bit / 8;
      int shift = static_cast<int>(bit % 8);
      int take = std::min(8 - shift, bitWidth - got);
      v |= static_cast<uint64_t>((data[byteIndex] >> shift) & ((1u << take) - 1)) << got;
      got += take;
      bit += static_cast<size_t>(take);
    }
    out[i] = static_cast<T>(v);
  }
}

}  // namespace rle_hybrid_detail

void unpackBits(const uint8_t* data, size_t count, int bitWidth, uint64_t* out) {
  unpackInto(data, count, bitWidth, out, (count * static_cast<size_t>(bitWidth) + 7) / 8);
}

void unpackBits(const uint8_t* data, size_t count, int bitWidth, uint64_t* out, size_t readable) {
  unpackInto(data, count, bitWidth, out, readable);
}

void encodeRleRun(uint32_t value, size_t count, int bitWidth, std::string& out) {
  // Nothing may be written here, as decodeRleHybrid rejects a run of length zero.
  if (count == 0) return;
  writeVarint(static_cast<uint64_t>(count) << 1, out);
  writeRunValue(value, bitWidth, out);
}

void encodeRleHybrid(const uint32_t* values, size_t count, int bitWidth, std::string& out) {
  size_t i = 0;
  size_t literalStart = 0;  // values [literalStart, i) wait to be bit-packed
  auto flushLiterals = [&](size_t end) {
    // Bit-packed runs hold whole groups of eight: the literals are padded, which is
    // only allowed at the very end, so literal stretches are cut at multiples of 8.
    size_t n = end - literalStart;
    if (n == 0) return;
    writePackedRun(values + literalStart, n, (n + 7) / 8, bitWidth, out);
    literalStart = end;
  };
  while (i < count) {
    size_t j = i + 1;
    while (j < count && values[j] == values[i]) ++j;
    size_t run = j - i;
    // A repeat worth an RLE run must start on a group boundary of the pending literals.
    if (run >= 8) {
      size_t pending = i - literalStart;
      size_t pad = (8 - pending % 8) % 8;
      // The run first gives up `pad` values to complete the pending group. With 3 pending and 20
      // repeats, 5 fill the group and 15 form the run; with 12 repeats only 7 would remain, so all
      // stay literals.
      if (run - pad >= 8) {
        flushLiterals(i + pad);
        encodeRleRun(values[i], run - pad, bitWidth, out);
        literalStart = j;
        i = j;
        continue;
      }
    }
    i = j;
  }
  // Only this last flush can leave a partial group, which writePackedRun fills with zeros.
  flushLiterals(count);
}

size_t decodeRleHybrid(const uint8_t* data, size_t size, int bitWidth, uint32_t* out, size_t count) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  size_t done = 0;
  int valueBytes = (bitWidth + 7) / 8;
  while (done < count) {
    uint64_t header = readVarint(p, end);
    if (header & 1) {
      size_t groups = header >> 1;
      size_t bytes = groups * static_cast<size_t>(bitWidth);
      if (bytes > static_cast<size_t>(end - p)) throwCorruptPage("a bit-packed run is cut short");
      size_t take = std::min(groups * 8, count - done);
      // Passing all the remaining input as readable lets the fast loads run into the bytes of
      // later runs, though not past `end`.
      unpackInto(p, take, bitWidth, out + done, static_cast<size_t>(end - p));
      done += take;
      p += bytes;
    } else {
      size_t run = header >> 1;
      if (run == 0) throwCorruptPage("an empty run");
      if (valueBytes > end - p) throwCorruptPage("a run value is cut short");
      uint32_t v = 0;
      for (int b = 0; b < valueBytes; ++b) v |= static_cast<uint32_t>(p[b]) << (8 * b);
      p += valueBytes;
      size_t take = std::min(run, count - done);
      for (size_t k = 0; k < take; ++k) out[done + k] = v;
      done += take;
    }
  }
  return static_cast<size_t>(p - data);
}

}  // namespace vlm::parquet

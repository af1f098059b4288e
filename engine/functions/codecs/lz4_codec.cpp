/*
 * Packs a byte string into one block of sequences and unpacks it again. A sequence is a token,
 * literals copied as they are, and a match that points back into earlier output; the last one has
 * literals only. The compressor finds matches through a table of the latest position seen for each
 * hash of four bytes. The block does not record its unpacked size, so the caller must keep it for
 * the decoder.
 */
#include "engine/functions/codecs/lz4_codec.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vlm::lz4 {

namespace lz4_detail {

constexpr size_t MIN_MATCH = 4;
constexpr size_t LAST_LITERALS = 5;   // a block ends with at least this many literals
constexpr size_t MATCH_LIMIT = 12;    // no match starts within this many bytes of the end
constexpr size_t MAX_OFFSET = 65535;
constexpr int HASH_BITS = 16;

// memcpy allows reads at unaligned positions.
uint32_t read32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t hashOf(uint32_t sequence) { return (sequence * 2654435761u) >> (32 - HASH_BITS); }

// A length beyond the token's 4 bits: runs of 255 and a final byte below 255.
void writeLength(std::string& out, size_t length) {
  // The decoder reads on until a byte below 255, so a length of exactly 255 is written as 255 and
  // then 0.
  while (length >= 255) {
    out += static_cast<char>(255);
    length -= 255;
  }
  out += static_cast<char>(length);
}

// A matchLength of 0 marks the closing sequence. With 20 literals and a match of 6 the token is
// 0xF2 and one extra length byte, 5, follows it.
void writeSequence(std::string& out, const char* literals, size_t literalCount, size_t offset, size_t matchLength) {
  size_t matchCode = matchLength ? matchLength - MIN_MATCH : 0;
  unsigned char token = static_cast<unsigned char>((literalCount >= 15 ? 15 : literalCount) << 4 |
                                                   (matchCode >= 15 ? 15 : matchCode));
  out += static_cast<char>(token);
  if (literalCount >= 15) writeLength(out, literalCount - 15);
  out.append(literals, literalCount);
  if (!matchLength) return;
  out += static_cast<char>(offset & 0xFF);
  out += static_cast<char>(offset >> 8);
  if (matchCode >= 15) writeLength(out, matchCode - 15);
}

}  // namespace lz4_detail

using namespace lz4_detail;

std::string compressBlock(std::string_view raw) {
  std::string out;
  const size_t n = raw.size();
  out.reserve(n + n / 255 + 16);
  const char* base = raw.data();
  size_t anchor = 0;
  // Besides the format's end rule, this guard keeps the unsigned subtractions below from wrapping.
  if (n > MATCH_LIMIT) {
    // -1 means an empty slot, because position 0 is a valid candidate.
    std::vector<int64_t> table(size_t{1} << HASH_BITS, -1);
    const size_t matchStartLimit = n - MATCH_LIMIT;
    const size_t matchEndLimit = n - LAST_LITERALS;
    size_t pos = 0;
    while (pos < matchStartLimit) {
      uint32_t sequence = read32(base + pos);
      uint32_t h = hashOf(sequence);
      int64_t candidate = table[h];
      table[h] = static_cast<int64_t>(pos);
      // Different sequences can share a slot, so the four bytes themselves are compared.
      if (candidate < 0 || pos - static_cast<size_t>(candidate) > MAX_OFFSET || read32(base + candidate) != sequence) {
        ++pos;
        continue;
      }
      size_t length = MIN_MATCH;
      while (pos + length < matchEndLimit && base[candidate + length] == base[pos + length]) ++length;
      writeSequence(out, base + anchor, pos - anchor, pos - static_cast<size_t>(candidate), length);
      // Positions inside the match are not entered in the table.
      pos += length;
      anchor = pos;
    }
  }
  writeSequence(out, base + anchor, n - anchor, 0, 0);
  return out;
}

bool decompressBlock(std::string_view block, size_t rawSize, std::string& out) {
  out.assign(rawSize, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(block.data());
  const size_t inSize = block.size();
  size_t ip = 0, op = 0;
  auto readLength = [&](size_t& length) {
    unsigned char b;
    do {
      if (ip >= inSize) return false;
      b = in[ip++];
      length += b;
      // Stopping at rawSize inside the loop keeps a long run of 255s from overflowing the length.
      if (length > rawSize) return false;
    } while (b == 255);
    return true;
  };
  while (ip < inSize) {
    unsigned char token = in[ip++];
    size_t literals = token >> 4;
    if (literals == 15 && !readLength(literals)) return false;
    // Comparing with the room left, rather than adding to ip or op, cannot overflow.
    if (literals > inSize - ip || literals > rawSize - op) return false;
    std::memcpy(out.data() + op, in + ip, literals);
    ip += literals;
    op += literals;
    if (ip == inSize) break;  // the last sequence has no match
    if (inSize - ip < 2) return false;
    size_t offset = in[ip] | static_cast<size_t>(in[ip + 1]) << 8;
    ip += 2;
    if (offset == 0 || offset > op) return false;
    size_t length = token & 15;
    if (length == 15 && !readLength(length)) return false;
    length += MIN_MATCH;
    if (length > rawSize - op) return false;
    // Offset 1 with length 5 writes the previous byte five times, which a plain memcpy could not
    // do.
    for (size_t k = 0; k < length; ++k, ++op) out[op] = out[op - offset];  // overlapping copies repeat
  }
  return op == rawSize;
}

}  // namespace vlm::lz4

/*
 * Computes CRC-32 and MD5 over byte strings and converts bytes to and from base64, keeping nothing
 * between calls but a CRC table built on first use. MD5 sends the input's whole 64-byte blocks,
 * then one or two padded tail blocks, through one block routine that updates four running words.
 * The base64 encoder works in groups of three bytes, while the decoder gathers bits one character
 * at a time, so line breaks may fall anywhere.
 */
#include "engine/functions/codecs/digests.h"

#include <array>
#include <cstring>

namespace vlm::digests {

namespace digests_detail {
std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Works from the low bit up with the bit-reversed polynomial, which is why crc32 shifts right.
    // Entry 128 shifts down to 1 in seven steps and the eighth makes it 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// Needs c from 1 to 31, since shifting a 32-bit value by 32 is undefined; the shifts in R run from
// 4 to 23.
uint32_t rotateLeft(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// One 64-byte block of MD5 (RFC 1321).
void md5Block(uint32_t state[4], const unsigned char* block) {
  static const uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                            14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t w[16];
  // Building each word from shifted bytes, low byte first, gives the same digest on hosts of
  // either byte order.
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round reads all 16 words once in its own order: here i = 16 takes word 1 and i = 17
      // takes word 6.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The old d must be saved before the rotation, and a must keep its old value until the new b
    // is computed from it.
    uint32_t next = d;
    d = c;
    c = b;
    b = b + rotateLeft(a + f + K[i] + w[g], R[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' and blanks too, so base64Decode handles those before it calls this.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;  // also the URL-safe alphabet
  if (c == '/' || c == '_') return 63;
  return -1;
}
}  // namespace digests_detail

uint32_t crc32(std::string_view bytes, uint32_t crc) {
  static const std::array<uint32_t, 256> table = digests_detail::makeCrcTable();
  // The inversions on exit and re-entry cancel out, so passing the CRC of one piece as `crc` for
  // the next gives the CRC of both joined. Empty input returns `crc` unchanged.
  crc = ~crc;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string md5(std::string_view bytes) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t full = bytes.size() / 64 * 64;
  for (size_t at = 0; at < full; at += 64) digests_detail::md5Block(state, reinterpret_cast<const unsigned char*>(bytes.data() + at));
  unsigned char tail[128] = {0};
  size_t rest = bytes.size() - full;
  std::memcpy(tail, bytes.data() + full, rest);
  tail[rest] = 0x80;
  // The 0x80 marker and the 8-byte length need 9 bytes: 55 left-over bytes just fit one block, 56
  // need a second.
  size_t tailSize = rest < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t at = 0; at < tailSize; at += 64) digests_detail::md5Block(state, tail + at);
  std::string out(16, '\0');
  for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(state[i / 4] >> (8 * (i % 4)));
  return out;
}

std::string base64Encode(std::string_view bytes) {
  const char* abc = digests_detail::BASE64_ALPHABET;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Adding to i rather than subtracting from the unsigned size keeps inputs shorter than two bytes
  // from wrapping around.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = uint32_t(static_cast<unsigned char>(bytes[i])) << 16 | uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A single byte 77 gives the indexes 19 and 16, hence "TQ==".
    uint32_t v = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += rest == 2 ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool base64Decode(std::string_view text, std::string& out) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0, padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int v = digests_detail::base64Value(c);
    if (v < 0 || padding > 0) return false;  // a bad character, or data after the padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // At most 6 bits stay pending, so older bits may fall off the top of acc unharmed. For "TQ==",
    // 12 bits yield the byte 77 and leave four zero bits.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Left-over bits must be the zero fill of the last group (one character alone is not data).
  return bits < 6 && (acc & ((1u << bits) - 1)) == 0 && padding <= 2;
}

}  // namespace vlm::digests

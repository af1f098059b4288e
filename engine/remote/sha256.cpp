/*
 * Computes SHA-256 digests and builds keyed hashing, password stretching and two byte-string
 * helpers on top of them. Input goes through update, which fills a 64-byte block and hands full
 * blocks to compress; finish adds the padding through the same path and reads the digest from the
 * state. KeyedHmac keeps two partly fed hashers and copies them for each message, and pbkdf2Sha256
 * calls one such object repeatedly. A hasher takes any number of updates and then one finish,
 * since finish changes the running state.
 */
#include "engine/remote/sha256.h"

#include <algorithm>
#include <cstring>

#include "engine_support/exceptions.h"

namespace vlm::crypto {

namespace sha256_detail {

constexpr uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie between 1 and 31: a rotation by 0 would shift a 32-bit value by 32, which is
// undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace sha256_detail

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Reads exactly 64 bytes and mixes them into state_. The additions rely on uint32_t wrapping
// modulo 2^32, so a wider type would change the digest.
void Sha256::compress(const unsigned char* block) {
  using namespace sha256_detail;
  uint32_t w[64];
  // The words are assembled big-endian by shifts, so the result doesn't depend on the byte order
  // of the host.
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) | (uint32_t(block[4 * i + 2]) << 8) |
           uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    uint32_t choice = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + choice + ROUND_CONSTANTS[i] + w[i];
    uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The working variables are added to the old state rather than replacing it, which chains this
  // block to the ones before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

// Leaves blockUsed_ below 64 on return, so there is always room for the next byte. For example,
// 100 bytes given to a new hasher cause one compress and leave 36 bytes waiting in block_.
void Sha256::update(const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  totalBytes_ += length;
  while (length > 0) {
    size_t take = std::min(length, sizeof(block_) - blockUsed_);
    std::memcpy(block_ + blockUsed_, bytes, take);
    blockUsed_ += take;
    bytes += take;
    length -= take;
    if (blockUsed_ == sizeof(block_)) {
      compress(block_);
      blockUsed_ = 0;
    }
  }
}

Digest256 Sha256::finish() {
  // Taken before the padding, because the update calls below also increase totalBytes_.
  uint64_t bitCount = totalBytes_ * 8;
  const unsigned char one = 0x80, zero = 0;
  // Padding ends 8 bytes short of a block to leave room for the length. A 3-byte message gets 0x80
  // and 52 zeros to reach 56; a 60-byte one passes 56, so zeros complete that block and fill
  // another up to 56.
  update(&one, 1);
  while (blockUsed_ != 56) update(&zero, 1);
  unsigned char lengthBytes[8];
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<unsigned char>(bitCount >> (56 - 8 * i));
  update(lengthBytes, 8);
  Digest256 out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
  return out;
}

Digest256 sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

namespace sha256_detail {
// HMAC-SHA-256 with the key's inner and outer pads hashed once, so that PBKDF2's many
// rounds under one key cost two compressions each.
class KeyedHmac {
 public:
  // Keys over 64 bytes are replaced by their 32-byte digest; shorter ones keep the zero bytes that
  // block was initialised with.
  explicit KeyedHmac(std::string_view key) {
    unsigned char block[64] = {};
    if (key.size() > sizeof(block)) {
      Digest256 hashed = sha256(key);
      std::memcpy(block, hashed.data(), hashed.size());
    } else {
      std::memcpy(block, key.data(), key.size());
    }
    unsigned char inner[64], outer[64];
    for (size_t i = 0; i < sizeof(block); ++i) {
      inner[i] = block[i] ^ 0x36;
      outer[i] = block[i] ^ 0x5c;
    }
    // Each pad is exactly one block, so it is compressed here and no bytes stay buffered in the
    // stored hashers.
    inner_.update(inner, sizeof(inner));
    outer_.update(outer, sizeof(outer));
  }
  Digest256 operator()(const void* message, size_t length) const {
    // Works on copies, so inner_ and outer_ stay at the state just after the pads and serve the
    // next message.
    Sha256 innerHash = inner_;
    innerHash.update(message, length);
    Digest256 innerDigest = innerHash.finish();
    Sha256 outerHash = outer_;
    outerHash.update(innerDigest.data(), innerDigest.size());
    return outerHash.finish();
  }

 private:
  Sha256 inner_;
  Sha256 outer_;
};
}  // namespace sha256_detail

Digest256 hmacSha256(std::string_view key, std::string_view message) {
  return sha256_detail::KeyedHmac(key)(message.data(), message.size());
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, uint32_t iterations, size_t length) {
  if (iterations == 0) throw RuntimeException("PBKDF2 needs at least one iteration.");
  const sha256_detail::KeyedHmac hmac(password);
  std::string out;
  out.reserve(length);
  // Each pass yields up to 32 bytes. A length of 40 takes two passes, the second adding 8 bytes; a
  // length of 0 returns an empty string.
  for (uint32_t blockIndex = 1; out.size() < length; ++blockIndex) {
    std::string first(salt);
    // The block index, counted from 1, follows the salt as four big-endian bytes, so index 1
    // appends 00 00 00 01.
    for (int shift = 24; shift >= 0; shift -= 8) first += static_cast<char>((blockIndex >> shift) & 0xFF);
    Digest256 u = hmac(first.data(), first.size());
    Digest256 t = u;
    // Starts at 1 because the first HMAC was computed above; with one iteration the loop is
    // skipped.
    for (uint32_t i = 1; i < iterations; ++i) {
      u = hmac(u.data(), u.size());
      for (size_t k = 0; k < t.size(); ++k) t[k] ^= u[k];
    }
    out.append(reinterpret_cast<const char*>(t.data()), std::min(t.size(), length - out.size()));
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Differences are collected with OR instead of returning at the first mismatch, so the position
  // of a mismatch doesn't affect the running time.
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string fromHex(std::string_view text) {
  if (text.size() % 2 != 0) throw RuntimeException("Hex text must have an even number of digits.");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = sha256_detail::hexValue(text[i]), low = sha256_detail::hexValue(text[i + 1]);
    if (high < 0 || low < 0) throw RuntimeException("Hex text may hold only the digits 0-9 and a-f.");
    // The first digit is the high half: "4a" gives 4 * 16 + 10 = 74.
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace vlm::crypto

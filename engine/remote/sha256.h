// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256, for checking passwords of remote
// logins against the salted hashes of the user file. Kept in-tree so that the engine
// needs no cryptography library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vlm::crypto {

using Digest256 = std::array<unsigned char, 32>;

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t length);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything given; the object must not be updated afterwards.
  Digest256 finish();

 private:
  void compress(const unsigned char* block);

  uint32_t state_[8];
  unsigned char block_[64];
  size_t blockUsed_ = 0;
  uint64_t totalBytes_ = 0;
};

Digest256 sha256(std::string_view bytes);
Digest256 hmacSha256(std::string_view key, std::string_view message);
// PBKDF2 with HMAC-SHA-256, producing `length` bytes; `iterations` at least 1.
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, uint32_t iterations, size_t length);

// Compares two byte strings in time that depends only on their lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

// The bytes of hex text (either case); throws RuntimeException on text that is not
// an even number of hex digits.
std::string fromHex(std::string_view text);

}  // namespace vlm::crypto

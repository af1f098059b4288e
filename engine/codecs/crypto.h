// Digests, keyed digests, password hashing and random bytes, all from OpenSSL's
// libcrypto: MD5, SHA-1 and the SHA-2 family, HMAC, PBKDF2-HMAC, and bytes from the
// system's cryptographic random source (for salts, keys and random UUIDs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vlm::crypto {

enum class Digest { MD5, SHA1, SHA224, SHA256, SHA384, SHA512 };

// The number of bytes a digest has (16 for MD5 up to 64 for SHA-512).
size_t digestSize(Digest algorithm);

// The digest of `bytes`, as raw bytes.
std::string digest(Digest algorithm, std::string_view bytes);

// HMAC of `message` under `key`, as raw bytes.
std::string hmac(Digest algorithm, std::string_view key, std::string_view message);

// PBKDF2 with HMAC over `algorithm`: `length` bytes derived from the password and salt
// in `iterations` rounds (at least 1; RuntimeException otherwise).
std::string pbkdf2(Digest algorithm, std::string_view password, std::string_view salt, uint32_t iterations,
                   size_t length);

// Fills `out` with `length` unpredictable bytes; RuntimeException when the system's
// random source fails (never falls back to predictable bytes).
void randomBytes(void* out, size_t length);
std::string randomBytes(size_t length);

// Frees what the crypto library keeps for the calling thread (it would otherwise go at
// thread exit). A detached thread that used these functions calls it before it tells
// anyone it is done, so that nothing of it is left when the process ends first.
void releaseThreadState();

// Compares two byte strings in time that depends only on their lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace vlm::crypto

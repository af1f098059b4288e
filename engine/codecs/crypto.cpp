/*
 * The functions turn OpenSSL's status results into exceptions and return raw bytes in strings.
 * Digest, HMAC and PBKDF2 share method() to select the algorithm, and lengths that OpenSSL takes
 * as int are checked before they are narrowed. Output buffers are allocated at full size first,
 * because the library writes straight into them.
 */
#include "engine/codecs/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

#include "engine_support/exceptions.h"

namespace vlm::crypto {

namespace crypto_detail {

// The returned descriptors belong to OpenSSL and must not be freed.
const EVP_MD* method(Digest algorithm) {
  switch (algorithm) {
    case Digest::MD5: return EVP_md5();
    case Digest::SHA1: return EVP_sha1();
    case Digest::SHA224: return EVP_sha224();
    case Digest::SHA256: return EVP_sha256();
    case Digest::SHA384: return EVP_sha384();
    case Digest::SHA512: return EVP_sha512();
  }
  throw RuntimeException("Unknown digest algorithm.");
}

// OpenSSL takes lengths as int.
int checkedLength(std::string_view bytes, const char* what) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) throw RuntimeException(std::string(what) + " is too long.");
  return static_cast<int>(bytes.size());
}

// Takes the operation as the start of the sentence, so failed("HMAC") reads "HMAC failed in the
// crypto library."
[[noreturn]] void failed(const char* what) { throw RuntimeException(std::string(what) + " failed in the crypto library."); }

}  // namespace crypto_detail

using namespace crypto_detail;

size_t digestSize(Digest algorithm) { return static_cast<size_t>(EVP_MD_get_size(method(algorithm))); }

std::string digest(Digest algorithm, std::string_view bytes) {
  std::string out(digestSize(algorithm), '\0');
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &length, method(algorithm),
                 nullptr) != 1)
    failed("The digest");
  // The library reports how many bytes it wrote, and the string is cut to that.
  out.resize(length);
  return out;
}

std::string hmac(Digest algorithm, std::string_view key, std::string_view message) {
  std::string out(digestSize(algorithm), '\0');
  unsigned int length = 0;
  // Only the key length is an int in this call; the message length is a size_t and needs no check.
  if (!HMAC(method(algorithm), key.data(), checkedLength(key, "The HMAC key"),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(),
            reinterpret_cast<unsigned char*>(out.data()), &length))
    failed("HMAC");
  out.resize(length);
  return out;
}

std::string pbkdf2(Digest algorithm, std::string_view password, std::string_view salt, uint32_t iterations,
                   size_t length) {
  if (iterations == 0) throw RuntimeException("PBKDF2 needs at least one iteration.");
  // Both values are cast to int below, where a larger one could turn negative. The check also
  // comes before the allocation, so an oversized length reserves nothing.
  if (iterations > static_cast<uint32_t>(INT_MAX) || length > static_cast<size_t>(INT_MAX))
    throw RuntimeException("PBKDF2 parameters are too large.");
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), checkedLength(password, "The password"),
                        reinterpret_cast<const unsigned char*>(salt.data()), checkedLength(salt, "The salt"),
                        static_cast<int>(iterations), method(algorithm), static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    failed("PBKDF2");
  return out;
}

void randomBytes(void* out, size_t length) {
  auto* at = static_cast<unsigned char*>(out);
  // RAND_bytes takes an int count, so longer requests are drawn in pieces of at most INT_MAX
  // bytes. A length of 0 draws nothing. If a later piece fails, the exception leaves the earlier
  // ones in the buffer.
  while (length > 0) {
    int chunk = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    if (RAND_bytes(at, chunk) != 1) failed("Drawing random bytes");
    at += chunk;
    length -= static_cast<size_t>(chunk);
  }
}

std::string randomBytes(size_t length) {
  std::string out(length, '\0');
  randomBytes(out.data(), length);
  return out;
}

void releaseThreadState() { OPENSSL_thread_stop(); }

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // The sizes must be compared first: CRYPTO_memcmp reads a.size() bytes from both sides and would
  // run past a shorter b.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vlm::crypto

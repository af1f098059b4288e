// Digests, HMAC and PBKDF2 against the published test vectors (FIPS 180 / RFC 1321
// messages, RFC 2202 and RFC 4231 for HMAC, RFC 6070 and RFC 7914 for PBKDF2), and
// the random source.
#include <gtest/gtest.h>

#include <set>

#include "engine/codecs/crypto.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::crypto_test {

using crypto::Digest;

// The results are compared as text with the lower-case hex in the tables, so letter case matters
// here.
std::string hex(const std::string& bytes) {
  return Util::toHex(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The messages are at namespace scope because the cases below hold references to them.
const std::string ABC = "abc";
// 448 bits: the length no longer fits the first block.
const std::string TWO_BLOCKS = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 896 bits: two blocks of the 1024-bit digests.
const std::string LONG_MESSAGE =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
// Parentheses are required: braces would be read as a list of characters. The million bytes make
// exactly 15625 blocks of 64 bytes, so for those digests the padding falls into a block of its
// own.
const std::string MILLION_A(1000000, 'a');

// Runs each algorithm over a short message and at least one longer one, so that both single-block
// and multi-block hashing are covered.
TEST(Crypto, DigestsMatchPublishedVectors) {
  struct Case {
    Digest algorithm;
    // A reference, so that the cases using MILLION_A do not each copy a million bytes.
    const std::string& message;
    const char* digest;
  };
  const Case cases[] = {
      {Digest::MD5, ABC, "900150983cd24fb0d6963f7d28e17f72"},
      {Digest::MD5, MILLION_A, "7707d6ae4e027c70eea2a935c2296f21"},
      {Digest::SHA1, ABC, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Digest::SHA1, TWO_BLOCKS, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Digest::SHA1, MILLION_A, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {Digest::SHA224, ABC, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {Digest::SHA224, TWO_BLOCKS, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {Digest::SHA256, ABC, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Digest::SHA256, TWO_BLOCKS, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Digest::SHA256, MILLION_A, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Digest::SHA384, ABC,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {Digest::SHA384, LONG_MESSAGE,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {Digest::SHA512, ABC,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {Digest::SHA512, LONG_MESSAGE,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {Digest::SHA512, MILLION_A,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
       "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const Case& c : cases) {
    // The expected digest is also the failure label, which tells the cases of the loop apart.
    EXPECT_EQ(hex(crypto::digest(c.algorithm, c.message)), c.digest) << c.digest;
    // Checks digestSize on its own against the table: two hex characters stand for one byte, so
    // SHA-256's 32 bytes must match 64 characters.
    EXPECT_EQ(crypto::digestSize(c.algorithm) * 2, std::string(c.digest).size());
  }
  EXPECT_EQ(hex(crypto::digest(Digest::SHA256, "")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crypto, HmacMatchesPublishedVectors) {
  // These strings must outlive the table, whose cases refer to them instead of copying.
  const std::string jefe = "Jefe", question = "what do ya want for nothing?";
  // A key longer than the hash's block is hashed first.
  const std::string longKey(131, '\xaa'), longKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
  struct Case {
    Digest algorithm;
    const std::string& key;
    const std::string& message;
    const char* mac;
  };
  // The 131 bytes of longKey exceed both the 64-byte block of SHA-256 and the 128-byte block of
  // SHA-512, so the two cases that use it cover key hashing for both block sizes. The four-byte
  // key covers the other path, where a short key is filled up with zeros.
  const Case cases[] = {
      {Digest::MD5, jefe, question, "750c783e6ab0b503eaa86e310a5db738"},
      {Digest::SHA1, jefe, question, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Digest::SHA224, jefe, question, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {Digest::SHA256, jefe, question, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Digest::SHA256, longKey, longKeyText, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Digest::SHA384, jefe, question,
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      {Digest::SHA512, longKey, longKeyText,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
       "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(crypto::hmac(c.algorithm, c.key, c.message)), c.mac) << c.mac;
}

// The iteration counts run from 1, where a single HMAC makes each output block, to 80000, which
// shows that the count really reaches the library.
TEST(Crypto, Pbkdf2MatchesPublishedVectors) {
  struct Case {
    Digest algorithm;
    // Held by value, since the cases build these strings from literals in place.
    std::string password, salt;
    uint32_t iterations;
    size_t length;
    const char* key;
  };
  // SHA-1 gives 20 bytes per block, so the 25-byte key takes one full block and 5 bytes of a
  // second; the 64-byte keys take two full SHA-256 blocks. The strings with zero bytes pass their
  // lengths, 9 and 5, because construction from the bare literal would stop at the first zero and
  // leave "pass" and "sa".
  const Case cases[] = {
      {Digest::SHA1, "password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {Digest::SHA1, "password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      // Longer than one digest, and passwords and salts holding zero bytes.
      {Digest::SHA1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {Digest::SHA1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
       "56fa6aa75548099dcc37d7f03425e0c3"},
      {Digest::SHA256, "passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {Digest::SHA256, "Password", "NaCl", 80000, 64,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex(crypto::pbkdf2(c.algorithm, c.password, c.salt, c.iterations, c.length)), c.key) << c.key;
  // Zero iterations must be refused by pbkdf2's own check, before a key is derived.
  EXPECT_THROW(crypto::pbkdf2(Digest::SHA256, "p", "s", 0, 32), RuntimeException);
}

TEST(Crypto, RandomBytesAndConstantTimeComparison) {
  std::set<std::string> draws;
  // The set drops duplicates, so 100 entries at the end mean that no two draws were equal. With 16
  // random bytes each, a chance repeat is too unlikely to make the test unstable.
  for (int i = 0; i < 100; ++i) draws.insert(crypto::randomBytes(16));
  EXPECT_EQ(draws.size(), 100u);
  // The drawing loop does not run at all for length 0.
  EXPECT_EQ(crypto::randomBytes(0), "");
  EXPECT_EQ(crypto::randomBytes(1000).size(), 1000u);
  EXPECT_TRUE(crypto::constantTimeEqual("abc", "abc"));
  EXPECT_TRUE(crypto::constantTimeEqual("", ""));
  // The strings differ only in their last byte, so a comparison that stopped short would miss it.
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "abd"));
  // One string is a prefix of the other, so only the size check can tell them apart.
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "ab"));
}

}  // namespace vlm::crypto_test

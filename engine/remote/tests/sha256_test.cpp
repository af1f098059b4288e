/*
 * Checks SHA-256, HMAC and PBKDF2 against digests written as hex literals, then the constant-time
 * comparison and the hex decoder. Results are raw bytes, so the hex helpers turn them into text
 * before strings are compared. The incremental hasher is instead compared with the one-shot
 * function, which the literals already cover.
 */
#include <gtest/gtest.h>

#include "engine/remote/sha256.h"
#include "engine/util/util.h"

namespace vlm::sha256_test {

std::string hex(const crypto::Digest256& d) { return Util::toHex(d.data(), static_cast<int>(d.size())); }
std::string hex(const std::string& bytes) {
  return Util::toHex(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

TEST(Sha256, MatchesPublishedDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits in the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The size labels a failing case, so the million-byte message itself is not printed.
  for (const auto& [message, digest] : cases) EXPECT_EQ(hex(crypto::sha256(message)), digest) << message.size();
}

TEST(Sha256, PiecewiseUpdatesGiveTheWholeMessageDigest) {
  std::string message(1000, 'x');
  // 7 is odd, so the bytes run through all 256 values before repeating; unlike a run of one
  // letter, this can expose a piece hashed out of place.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7);
  crypto::Sha256 pieces;
  // Pieces are 1, 14, 27, 40, 53 bytes and so on, ending at 1, 15, 42, 82 and 135, so they meet
  // the 64-byte block borders at varying offsets. substr cuts the last piece to what is left.
  for (size_t at = 0, step = 1; at < message.size(); at += step, step = step % 97 + 13)
    pieces.update(std::string_view(message).substr(at, step));
  EXPECT_EQ(hex(pieces.finish()), hex(crypto::sha256(message)));
}

TEST(Sha256, HmacAndPbkdf2MatchPublishedVectors) {
  EXPECT_EQ(hex(crypto::hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first.
  EXPECT_EQ(hex(crypto::hmacSha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  // 64 bytes are two SHA-256 outputs, so the second derived block is covered as well.
  EXPECT_EQ(hex(crypto::pbkdf2Sha256("passwd", "salt", 1, 64)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(hex(crypto::pbkdf2Sha256("Password", "NaCl", 80000, 64)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
  EXPECT_THROW(crypto::pbkdf2Sha256("p", "s", 0, 32), RuntimeException);
}

TEST(Sha256, ConstantTimeEqualAndHexText) {
  EXPECT_TRUE(crypto::constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "ab"));
  // The explicit length is needed because the first byte is zero, where a plain C string would
  // end.
  EXPECT_EQ(crypto::fromHex("00fF7a"), std::string("\x00\xff\x7a", 3));
  for (const char* bad : {"abc", "zz", "0g"}) EXPECT_THROW(crypto::fromHex(bad), RuntimeException) << bad;
}

}  // namespace vlm::sha256_test

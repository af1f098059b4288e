// Compression blocks, checksums and bytes as text: exact round trips of every kind of
// input through each codec, refusal of damaged or mis-sized blocks, known answers of
// the checksums and of RFC 4648.
#include <gtest/gtest.h>

#include <random>

#include "engine/codecs/binary_text.h"
#include "engine/codecs/checksums.h"
#include "engine/codecs/compression.h"
#include "engine_support/exceptions.h"

namespace vlm::codecs_test {

using codecs::Codec;

constexpr Codec ALL_CODECS[] = {Codec::LZ4, Codec::ZSTD, Codec::DEFLATE};

std::vector<std::string> sampleInputs() {
  std::mt19937 rng(7);
  std::vector<std::string> inputs = {"", "a", "abcd", std::string(13, 'x'), std::string(100000, 'z')};
  for (size_t n = 0; n < 40; ++n)
    for (int alphabet : {2, 256}) {
      std::string s(n, '\0');
      for (char& c : s) c = static_cast<char>(rng() % alphabet);
      inputs.push_back(s);
    }
  // Long literal runs between matches, and matches far apart.
  std::string mixed;
  for (int round = 0; round < 50; ++round) {
    for (int k = 0; k < 300; ++k) mixed += static_cast<char>(rng());
    mixed += std::string(600 + round, 'q');
  }
  inputs.push_back(mixed);
  std::string far(70000, '\0');
  for (char& c : far) c = static_cast<char>(rng());
  inputs.push_back(far + far.substr(0, 5000));
  return inputs;
}

TEST(Compression, EveryCodecRoundTripsEveryKindOfInput) {
  const std::vector<std::string> inputs = sampleInputs();
  for (Codec codec : ALL_CODECS) {
    for (const std::string& raw : inputs) {
      std::string packed = codecs::compress(codec, raw), out;
      EXPECT_LE(packed.size(), codecs::compressBound(codec, raw.size()));
      ASSERT_TRUE(codecs::decompress(codec, packed, raw.size(), out)) << codecs::codecName(codec) << " " << raw.size();
      EXPECT_EQ(out, raw) << codecs::codecName(codec) << " " << raw.size();
    }
    EXPECT_LT(codecs::compress(codec, std::string(100000, 'z')).size(), 500u) << codecs::codecName(codec);
  }
  // Straight into a caller's buffer, at another level.
  std::string raw(5000, 'k'), back(5000, '\0');
  std::string buffer(codecs::compressBound(Codec::ZSTD, raw.size()), '\0');
  size_t n = codecs::compressInto(Codec::ZSTD, raw, buffer.data(), buffer.size(), 19);
  EXPECT_TRUE(codecs::decompressInto(Codec::ZSTD, std::string_view(buffer.data(), n), back.data(), back.size()));
  EXPECT_EQ(back, raw);
  EXPECT_THROW(codecs::compressInto(Codec::LZ4, raw, buffer.data(), 10), RuntimeException);
}

TEST(Compression, DamagedOrMisSizedBlocksAreRefused) {
  std::string raw(1000, 'a');
  for (size_t i = 0; i < raw.size(); i += 7) raw[i] = 'b';
  for (Codec codec : ALL_CODECS) {
    SCOPED_TRACE(codecs::codecName(codec));
    std::string packed = codecs::compress(codec, raw), out;
    EXPECT_FALSE(codecs::decompress(codec, packed, raw.size() + 1, out));
    EXPECT_FALSE(codecs::decompress(codec, packed, raw.size() - 1, out));
    EXPECT_FALSE(codecs::decompress(codec, packed.substr(0, packed.size() / 2), raw.size(), out));
    EXPECT_FALSE(codecs::decompress(codec, "", raw.size(), out));
    // A size no block of this length could hold is refused before anything is allocated.
    EXPECT_FALSE(codecs::decompress(codec, packed, size_t{1} << 60, out));
    EXPECT_TRUE(out.empty());
  }
  std::string out;
  EXPECT_FALSE(codecs::decompress(Codec::LZ4, std::string("\x0f\x00\x00", 3), 19, out));      // offset 0
  EXPECT_FALSE(codecs::decompress(Codec::LZ4, std::string("\x10" "a" "\x05\x00", 4), 5, out));  // before the start
  EXPECT_FALSE(codecs::decompress(Codec::DEFLATE, std::string("\x07", 1), 1, out));            // an invalid block type
}

std::string fromHex(const std::string& hex) { return codecs::hexDecode(hex); }

TEST(Compression, DeflateReadsStoredFixedAndDynamicBlocks) {
  std::string out;
  ASSERT_TRUE(codecs::decompress(Codec::DEFLATE, fromHex("010300fcff78797a"), 3, out));
  EXPECT_EQ(out, "xyz");
  ASSERT_TRUE(codecs::decompress(Codec::DEFLATE, fromHex("cb48cdc9c957c8409000"), 17, out));
  EXPECT_EQ(out, "hello hello hello");
  // 400 bytes over a skewed alphabet, compressed with a dynamic Huffman block.
  ASSERT_TRUE(codecs::decompress(
      Codec::DEFLATE,
      fromHex("3550c111c03008fabb25e0fe331430b5d76b83801880981d0103094b1870c90f767230a6a01448334b24b166717c74a325f2b8e6f8"
              "3b9445db563d372688b47626cff84f3146857d57672d1c31023d03146c0666f0b30a1ae0155bd90cf5159e7dd07f45dd9a684039"
              "fbbc86836578a2db8187c66d3ba5d16fa11727926ef2863f0c7731d689bb55ce450949e94da7206addb57c"),
      400, out));
  EXPECT_EQ(out.substr(0, 20), std::string("aaba\nd\ncaa\naccadbaab"));
  EXPECT_EQ(codecs::crc32(out), 4227633330u);
  // A stored block whose length and its complement disagree.
  EXPECT_FALSE(codecs::decompress(Codec::DEFLATE, fromHex("010300fdff78797a"), 3, out));
}

TEST(Checksums, KnownAnswers) {
  EXPECT_EQ(codecs::crc32(""), 0u);
  EXPECT_EQ(codecs::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(codecs::crc32("6789", codecs::crc32("12345")), 0xCBF43926u);  // continued
  EXPECT_EQ(codecs::xxhash64(""), 0xEF46DB3751D8E999ull);
  EXPECT_EQ(codecs::xxhash64("abc"), 0x44BC2CF5AD770999ull);
  EXPECT_NE(codecs::xxhash64("abc", 1), codecs::xxhash64("abc"));
}

TEST(BinaryText, Base64FollowsRfc4648AndReadsLeniently) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  std::string out;
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(codecs::base64Encode(bytes), text);
    ASSERT_TRUE(codecs::base64Decode(text, out)) << text;
    EXPECT_EQ(out, bytes);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  ASSERT_TRUE(codecs::base64Decode(codecs::base64Encode(all), out));
  EXPECT_EQ(out, all);
  // Blanks and line breaks skipped, padding optional, the URL-safe alphabet read too.
  const std::pair<std::string, std::string> lenient[] = {
      {"Zm9v\nYmFy", "foobar"}, {" Zm8 ", "fo"}, {"Zm8", "fo"}, {"Zg", "f"}, {"-_8=", "\xfb\xff"}, {"+/8=", "\xfb\xff"},
  };
  for (const auto& [text, bytes] : lenient) {
    ASSERT_TRUE(codecs::base64Decode(text, out)) << text;
    EXPECT_EQ(out, bytes) << text;
  }
  // A bad character, data after the padding, a lone character, three paddings, and
  // left-over bits that are not the zero fill.
  for (const char* bad : {"a$b=", "Zg==Zg", "Z", "Zm9vY", "Zg===", "Zh=="})
    EXPECT_FALSE(codecs::base64Decode(bad, out)) << bad;
}

TEST(BinaryText, HexDecode) {
  EXPECT_EQ(codecs::hexDecode("00fF7a"), std::string("\x00\xff\x7a", 3));
  EXPECT_EQ(codecs::hexDecode(""), "");
  for (const char* bad : {"abc", "zz", "0g"}) EXPECT_THROW(codecs::hexDecode(bad), RuntimeException) << bad;
}

}  // namespace vlm::codecs_test

// LZ4 blocks and compress/decompress: exact round trips of every kind of input and
// of engine values, and refusal of damaged data.
#include <random>

#include "engine/functions/codecs/lz4_codec.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::compression_functions_test {

using script::test_support::ScriptTest;

std::string roundTrip(const std::string& raw) {
  std::string block = lz4::compressBlock(raw), out;
  EXPECT_TRUE(lz4::decompressBlock(block, raw.size(), out));
  return out;
}

TEST(Lz4Codec, RoundTripsEveryKindOfInput) {
  std::mt19937 rng(7);
  std::vector<std::string> inputs = {"", "a", "abcd", std::string(13, 'x'), std::string(100000, 'z')};
  // Short inputs of every length up to a few matches, over small and large alphabets.
  for (size_t n = 0; n < 80; ++n)
    for (int alphabet : {2, 256}) {
      std::string s(n, '\0');
      for (char& c : s) c = static_cast<char>(rng() % alphabet);
      inputs.push_back(s);
    }
  // Literal runs longer than 15 + 255 between matches, and matches far apart.
  std::string mixed;
  for (int round = 0; round < 50; ++round) {
    for (int k = 0; k < 300; ++k) mixed += static_cast<char>(rng());
    mixed += std::string(600 + round, 'q');
  }
  inputs.push_back(mixed);
  std::string far(70000, '\0');
  for (char& c : far) c = static_cast<char>(rng());
  inputs.push_back(far + far.substr(0, 5000));
  for (const std::string& raw : inputs) EXPECT_EQ(roundTrip(raw), raw) << "size " << raw.size();
  EXPECT_LT(lz4::compressBlock(std::string(100000, 'z')).size(), 500u);
}

TEST(Lz4Codec, RefusesDamagedBlocks) {
  std::string raw(1000, 'a');
  for (size_t i = 0; i < raw.size(); i += 7) raw[i] = 'b';
  std::string block = lz4::compressBlock(raw), out;
  EXPECT_FALSE(lz4::decompressBlock(block, raw.size() + 1, out));   // a size that disagrees
  EXPECT_FALSE(lz4::decompressBlock(block, raw.size() - 1, out));
  EXPECT_FALSE(lz4::decompressBlock(block.substr(0, block.size() / 2), raw.size(), out));
  EXPECT_FALSE(lz4::decompressBlock(std::string("\x0f\x00\x00", 3), 19, out));      // offset 0
  EXPECT_FALSE(lz4::decompressBlock(std::string("\x10" "a" "\x05\x00", 4), 5, out));  // offset before the start
  EXPECT_FALSE(lz4::decompressBlock(std::string("\xf0\xff\xff", 3), 1000, out));      // a length that never ends
}

class CompressionBuiltins : public ScriptTest {};

TEST_F(CompressionBuiltins, ValuesComeBackExactly) {
  expectValues({
      {"x = compress(take(1..7, 10000)); size(x) < 1000", "BOOL true"},
      {"typestr(x)", "STRING CHAR VECTOR"},
      {"eqObj(decompress(x), take(1..7, 10000))", "BOOL true"},
      {"decompress(compress([1.5, NULL, -0.0]))", "DOUBLE[] [1.5,,-0]"},
      {"decompress(compress(`a`b`a))", "SYMBOL[] [a,b,a]"},
      {"decompress(compress([\"x\", \"\", \"long text\"]))", "STRING[] [x,,long text]"},
      {"decompress(compress(decimal64([1.25, NULL], 2)))", "DECIMAL64[] [1.25,]"},
      {"decompress(compress(2024.01.02T10:00:00.000 2024.01.03T10:00:00.000))",
       "TIMESTAMP[] [2024.01.02T10:00:00.000,2024.01.03T10:00:00.000]"},
      {"decompress(compress(matrix(1 2, 3 4)))", "INT MATRIX #0 #1\n-- --\n1  3\n2  4\n"},
      {"decompress(compress(int([])))", "INT[] []"},
      {"decompress(compress(1 2, \"LZ4\"))", "INT[] [1,2]"},
  });
  expectErrors({
      {"compress(1)", "compress: X must be a vector or a matrix"},
      {"compress(1 2, \"zstd\")", "method must be \"lz4\""},
      {"decompress(1c 2c)", "X is not a value made by compress"},
      {"decompress(1 2)", "X is not a value made by compress"},
      {"x = compress(1..100); x[30] = x[30] + 1c; decompress(x)", "the compressed data is damaged"},
      {"x = compress(1..100); decompress(x[0:20])", "the compressed data is damaged"},
      {"x = compress(1..100); x[4] = 9c; decompress(x)", "format version 9 is unknown"},
  });
}

}  // namespace vlm::compression_functions_test

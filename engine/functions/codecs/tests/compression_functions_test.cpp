// compress/decompress: exact round trips of engine values through each method, data
// compressed by earlier releases, and refusal of damaged data.
#include "engine/codecs/binary_text.h"
#include "engine/script/tests/interpreter_test_support.h"
#include "engine/values/vector.h"

namespace vlm::compression_functions_test {

using script::test_support::ScriptTest;

// Drives both builtins from script text. Stored samples enter through bytesOf as CHAR vectors, the
// type decompress insists on before it looks at the header.
class CompressionBuiltins : public ScriptTest {
 protected:
  // A CHAR vector of the bytes hex text names.
  static ConstantPtr bytesOf(const std::string& hex) {
    std::string bytes = codecs::hexDecode(hex);
    VectorPtr v = Util::createVector(DT_CHAR, static_cast<INDEX>(bytes.size()));
    v->setChar(0, static_cast<INDEX>(bytes.size()), bytes.data());
    return v;
  }
};

// The values are chosen for what an encoding can easily lose: nulls, the sign of zero, empty
// strings, a decimal's scale, a matrix's shape and the type of an empty vector.
TEST_F(CompressionBuiltins, ValuesComeBackExactly) {
  // The names carry their own quotes because they are pasted into script source, giving m = "lz4";
  // the expressions below then read m.
  for (const char* method : {"\"lz4\"", "\"zstd\""}) {
    SCOPED_TRACE(method);
    run(std::string("m = ") + method);
    expectValues({
        {"x = compress(take(1..7, 10000), m); size(x) < 1000", "BOOL true"},
        {"typestr(x)", "STRING CHAR VECTOR"},
        {"eqObj(decompress(x), take(1..7, 10000))", "BOOL true"},
        {"decompress(compress([1.5, NULL, -0.0], m))", "DOUBLE[] [1.5,,-0]"},
        {"decompress(compress(`a`b`a, m))", "SYMBOL[] [a,b,a]"},
        {"decompress(compress([\"x\", \"\", \"long text\"], m))", "STRING[] [x,,long text]"},
        {"decompress(compress(decimal64([1.25, NULL], 2), m))", "DECIMAL64[] [1.25,]"},
        {"decompress(compress(2024.01.02T10:00:00.000 2024.01.03T10:00:00.000, m))",
         "TIMESTAMP[] [2024.01.02T10:00:00.000,2024.01.03T10:00:00.000]"},
        {"decompress(compress(matrix(1 2, 3 4), m))", "INT MATRIX #0 #1\n-- --\n1  3\n2  4\n"},
        {"decompress(compress(int([]), m))", "INT[] []"},
    });
  }
  // compress lowercases the method name before looking it up, so upper case must work as well.
  expectValues({
      {"decompress(compress(1 2, \"LZ4\"))", "INT[] [1,2]"},
      {"decompress(compress(1 2, \"ZSTD\"))", "INT[] [1,2]"},
      {"compress(1..10)[0:4]", "CHAR[] [86,76,90,52]"},  // "VLZ4": lz4 by default
  });
  // The header takes 17 bytes, so changing x[30] alters the compressed block, and x[0:20] keeps
  // the header but only three bytes of the block. x[4] is the version byte, right after the
  // signature; it is checked before the size and CRC, so a 9 there is reported as an unknown
  // version and not as damage.
  expectErrors({
      {"compress(1)", "compress: X must be a vector or a matrix"},
      {"compress(1 2, \"gzip\")", "method must be \"lz4\" or \"zstd\""},
      {"decompress(1c 2c)", "X is not a value made by compress"},
      {"decompress(1 2)", "X is not a value made by compress"},
      {"x = compress(1..100); x[30] = x[30] + 1c; decompress(x)", "the compressed data is damaged"},
      {"x = compress(1..100, \"zstd\"); x[30] = x[30] + 1c; decompress(x)", "the compressed data is damaged"},
      {"x = compress(1..100); decompress(x[0:20])", "the compressed data is damaged"},
      {"x = compress(1..100); x[4] = 9c; decompress(x)", "format version 9 is unknown"},
  });
}

// Bytes written by the engine's earlier, in-tree LZ4 compressor: the same header and
// standard LZ4 blocks, which the library decodes.
TEST_F(CompressionBuiltins, EarlierCompressedDataStillDecompresses) {
  // Each sample is a complete compress result, header included, so the signature, version, size
  // and CRC checks run on it too. Keep these bytes fixed: regenerating them with the current
  // compress would only repeat the round trips above and no longer show that stored data stays
  // readable.
  define("ints", bytesOf("564c5a3401b604000000000000045709feff1104012c0100000100000002000000030000000400000005000000060000"
                         "0007001c00ffffffff82500006000000"));
  define("doubles", bytesOf("564c5a34015e010000000000002649d9ed4410012b00010031f83fff010023efff1200128008002f02400800ff2150"
                            "0000000240"));
  define("symbols", bytesOf("564c5a3401b0000000000000004f4a6d7bb011011e000000010000006105002062030a002062630c000f11007d500000"
                            "616263"));
  define("grid", bytesOf("564c5a34011b00000000000000b0865914f00c040302000000000400000001000000020000000300000004000000"));
  // The vectors are compared with values built afresh by the script, the matrix by its printed
  // form.
  expectValues({
      {"eqObj(decompress(ints), take(1..7, 300))", "BOOL true"},
      {"eqObj(decompress(doubles), join([1.5, NULL, -0.0], take(2.25, 40)))", "BOOL true"},
      {"eqObj(decompress(symbols), take(`a`b`abc, 30))", "BOOL true"},
      {"decompress(grid)", "INT MATRIX #0 #1\n-- --\n1  3\n2  4\n"},
  });
}

}  // namespace vlm::compression_functions_test

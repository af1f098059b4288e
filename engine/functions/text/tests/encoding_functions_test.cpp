// Digests, base64, hex text, encodings and the UTF-8 character builtins.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::encoding_functions_test {

using script::test_support::ScriptTest;
// Adds nothing to ScriptTest; the separate name only groups these cases in the test report.
class EncodingBuiltins : public ScriptTest {};

// MD5 works on 64-byte blocks and adds one marker byte and an 8-byte length. 55 bytes fill one
// block exactly (55 + 1 + 8 = 64), 56 need a second, and 64 leave the padding a block of its own.
TEST_F(EncodingBuiltins, DigestsAndBase64MatchKnownValues) {
  expectValues({
      {"md5(\"\")", "STRING d41d8cd98f00b204e9800998ecf8427e"},
      {"md5(\"The quick brown fox jumps over the lazy dog\")", "STRING 9e107d9d372bb6826bd81d3542a419d6"},
      // the padding spills into a second block from 56 bytes on
      {"md5([repeat(\"a\", 55), repeat(\"a\", 56), repeat(\"a\", 64)])",
       "STRING[] [ef1772b6dff9a122358552954ad0df65,3b0c8ac703f828b04c6c197006d17218,014842d480b571495a4a0363793f7367]"},
      {"crc32([\"abc\", \"hello world\", \"\"])", "LONG[] [891568578,222957957,0]"},
      {"base64Encode([\"hello\", \"hi\", \"\"])", "STRING[] [aGVsbG8=,aGk=,]"},
      {"base64Decode(\"aGVsbG8=\")", "BLOB hello"},
      {"base64Decode(\"aGk\")", "BLOB hi"},
      {"base64Decode(base64Encode(\"any text, any length\"))", "BLOB any text, any length"},
  });
  // In a vector the message names the 0-based position of the bad element, here 1. A lone "a"
  // carries 6 bits, too few for one byte, whereas the unpadded "aGk" above does decode.
  expectErrors({
      {"base64Decode([\"aGk=\", \"a$b\"])", "base64Decode: the text at position 1 is not base64."},
      {"base64Decode(\"a\")", "not base64"},
      {"md5(12)", "md5 expects a STRING or SYMBOL argument."},
  });
}

TEST_F(EncodingBuiltins, HexShowsStoredBytes) {
  // Integers show the most significant byte first at the full width of their type, so 258 is
  // 00000102 and the SHORT -1 is ffff. A second argument of true reverses the bytes, for texts
  // too. A null gives an empty text. The date shows its day count from 1970.01.01: 19724 is
  // 0x4d0c.
  expectValues({
      {"hex(255)", "STRING 000000ff"},
      {"hex(255, true)", "STRING ff000000"},
      {"hex(-1h)", "STRING ffff"},
      {"hex(1 00i 258)", "STRING[] [00000001,,00000102]"},
      {"hex(1.0)", "STRING 3ff0000000000000"},
      {"hex(\"AB\")", "STRING 4142"},
      {"hex(\"AB\", true)", "STRING 4241"},
      {"hex(2024.01.02)", "STRING 00004d0c"},
      {"hex(uuid(\"5d212a78-cc48-e3b1-4235-b4d91473ee87\"))", "STRING 5d212a78cc48e3b14235b4d91473ee87"},
  });
}

TEST_F(EncodingBuiltins, EncodingsConvertBothWays) {
  // The bytes C3 A9 are e-acute and E4 B8 AD is one CJK character, which take two bytes each in
  // GBK. Encoding names work in either case.
  expectValues({
      {"hex(fromUTF8(\"\xC3\xA9\xE4\xB8\xAD\", \"gbk\"))", "STRING a8a6d6d0"},
      {"toUTF8(fromUTF8(\"\xC3\xA9\xE4\xB8\xAD\", \"GBK\"), \"gbk\") == \"\xC3\xA9\xE4\xB8\xAD\"", "BOOL true"},
      {"hex(convertEncode(\"\xC3\xA9\", \"utf8\", \"latin1\"))", "STRING e9"},
      {"convertEncode([\"a\", \"\"], \"UTF-8\", \"ISO-8859-1\")", "STRING[] [a,]"},
  });
  // Latin-1 has no code for the CJK character, so the conversion fails instead of writing a
  // substitute. A malformed name gets a different message from an unknown one.
  expectErrors({
      {"fromUTF8(\"\xE4\xB8\xAD\", \"latin1\")", "fromUTF8: the text at position 0 can't be converted"},
      {"toUTF8(\"a\", \"no-such-code\")", "toUTF8: can't convert from NO-SUCH-CODE to UTF-8."},
      {"toUTF8(\"a\", \"../x\")", "toUTF8: the encoding name '../x' is not valid."},
  });
}

TEST_F(EncodingBuiltins, CharactersAndBytes) {
  // "a\u00e9\u4e2d" is a, e-acute and a CJK character: 3 characters in 6 bytes.
  expectValues({
      {"strlenu(\"a\xC3\xA9\xE4\xB8\xAD\")", "INT 3"},
      {"strlen(\"a\xC3\xA9\xE4\xB8\xAD\")", "INT 6"},
      {"strlenu([\"\", \"abc\"])", "INT[] [0,3]"},
      {"substru(\"a\xC3\xA9\xE4\xB8\xAD\", 1, 1) == \"\xC3\xA9\"", "BOOL true"},
      {"substru(\"a\xC3\xA9\xE4\xB8\xAD\", 2) == \"\xE4\xB8\xAD\"", "BOOL true"},
      {"substru(\"abc\", 5)", "STRING "},
      {"charAt(\"abc\", 1)", "CHAR 98"},
      {"charAt([\"abc\", \"xy\", \"\"], 2)", "CHAR[] [99,,]"},
      {"charAt([\"abc\", \"xy\"], 0 1)", "CHAR[] [97,121]"},
      {"toCharArray(\"hi\")", "CHAR[] [104,105]"},
      {"typestr(toCharArray([\"hi\", \"\", \"a\"]))", "STRING CHAR[] VECTOR"},
      {"toCharArray([\"hi\", \"\", \"a\"])[2]", "CHAR[] [97]"},
  });
  // An index vector is paired with the texts element by element, so three indexes can't serve two
  // texts.
  expectErrors({
      {"substru(\"abc\", -1)", "must not be negative"},
      {"charAt([\"abc\", \"xy\"], 0 1 2)", "charAt: the index vector must be as long as X."},
  });
}

}  // namespace vlm::encoding_functions_test

// strip, isTitle, wc, snippet, stringFormat, decimalFormat, parseInt, parseInteger
// and symbolCode.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::text_utility_functions_test {

using script::test_support::ScriptTest;
// Cases are script text run by the interpreter, so literals, type suffixes and printed nulls are
// exercised along with the builtins.
class TextUtilityBuiltins : public ScriptTest {};

// Any character that is not a letter or digit starts a new word for isTitle, so the N in "O'Neil"
// must be upper-case; "123" fails for want of a letter. wc splits at newlines too. The 100
// characters of a snippet include its final dots.
TEST_F(TextUtilityBuiltins, ShapesAndWords) {
  expectValues({
      {"strip(\" \\t a b \\r\\n\")", "STRING a b"},
      {"strip([\"x \", \"\"])", "STRING[] [x,]"},
      {"isTitle([\"Hello World\", \"Hello world\", \"HELLO\", \"\", \"A1 B2\", \"123\", \"O'Neil Is\"])",
       "BOOL[] [true,false,false,false,true,false,true]"},
      {"wc([\"one two  three\", \"\", \"  x\\ny \"])", "INT[] [3,0,2]"},
      {"snippet(1..3)", "STRING [1,2,3]"},
      {"strlen(snippet(1..1000))", "INT 100"},
      {"endsWith(snippet(1..1000), \"...\")", "BOOL true"},
  });
}

TEST_F(TextUtilityBuiltins, StringFormatFillsPlaceholders) {
  // Vector arguments give one text per element, scalars give a scalar, and a null fills its place
  // with nothing. "%%" prints a percent sign and takes no argument.
  expectValues({
      {"stringFormat(\"%d items at %.2f = %s\", 3, 1.5, `ok)", "STRING 3 items at 1.50 = ok"},
      {"stringFormat(\"[%5d|%-5s|%05.1f|%x|%c|100%%]\", 42, \"ab\", 3.14159, 255, 65c)", "STRING [   42|ab   |003.1|ff|A|100%]"},
      {"stringFormat(\"%s=%d\", `a`b, 1 2)", "STRING[] [a=1,b=2]"},
      {"stringFormat(\"<%d>\", 00i)", "STRING <>"},
      {"stringFormat(\"%s\", 2024.01.02)", "STRING 2024.01.02"},
      {"stringFormat(\"no placeholders\")", "STRING no placeholders"},
      {"decimalFormat(1234.5, \"#,##0.00\")", "STRING 1,234.50"},
  });
  // Placeholders and arguments must agree in number, and vector arguments must agree in length.
  expectErrors({
      {"stringFormat(\"%d %d\", 1)", "stringFormat: the format has 2 placeholder(s) but 1 argument(s) were given."},
      {"stringFormat(\"%d\", \"x\")", "stringFormat: argument 1 for %d must be an integer, not STRING."},
      {"stringFormat(\"%n\", 1)", "must end with one of"},
      {"stringFormat(\"%9999d\", 1)", "at most 3 digits"},
      {"stringFormat(\"%s %s\", 1 2, 1 2 3)", "must have one length"},
  });
}

TEST_F(TextUtilityBuiltins, IntegersParseInAnyRadix) {
  // Surrounding blanks are ignored, but trailing letters or a value beyond the type give null:
  // 2147483648 is one above the INT maximum and 128 one above that of CHAR. The radix decides
  // which letters are digits, so "z" is 35 in base 36.
  expectValues({
      {"parseInt([\"42\", \" -7 \", \"12x\", \"\", \"2147483647\", \"2147483648\"])", "INT[] [42,-7,,,2147483647,]"},
      {"parseInt(\"ff\", 16)", "INT 255"},
      {"parseInt(\"0x1F\", 16)", "INT 31"},
      {"parseInt(\"101\", 2)", "INT 5"},
      {"parseInt(\"z\", 36)", "INT 35"},
      {"parseInteger(\"9223372036854775807\", \"LONG\")", "LONG 9223372036854775807"},
      {"parseInteger([\"127\", \"128\", \"-127\"], `CHAR)", "CHAR[] [127,,-127]"},
      {"parseInteger(\"-9223372036854775808\", \"LONG\")", "LONG "},  // the LONG null is not a value
      {"parseInteger(\"7fff\", \"SHORT\", 16)", "SHORT 32767"},
  });
  expectErrors({
      {"parseInt(\"1\", 1)", "parseInt: radix must be between 2 and 36."},
      {"parseInteger(\"1\", \"DOUBLE\")", "parseInteger: the type must be CHAR, SHORT, INT or LONG."},
  });
}

TEST_F(TextUtilityBuiltins, SymbolCodes) {
  // The first two cases compare codes with each other, not with fixed numbers, so they don't
  // depend on how codes are assigned.
  expectValues({
      {"s = `b`a`b`c; symbolCode(s)[0] == symbolCode(s)[2]", "BOOL true"},
      {"size(distinct(symbolCode(`b`a`b`c)))", "INT 3"},
      {"symbolCode(array(17, 2))", "INT[] [0,0]"},
  });
  expectErrors({{"symbolCode(\"a\")", "symbolCode expects a SYMBOL vector."}});
}

}  // namespace vlm::text_utility_functions_test

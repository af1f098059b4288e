// The regular-expression builtins: matches counted, found, extracted and replaced,
// offsets, nulls, bad and refused patterns, and long texts.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::regex_functions_test {

using script::test_support::ScriptTest;
class RegexBuiltins : public ScriptTest {};

TEST_F(RegexBuiltins, CountFindExtractAndReplace) {
  expectValues({
      {"regexCount(\"a1b22c333\", \"[0-9]+\")", "INT 3"},
      {"regexCount(\"a1b22c333\", \"[0-9]+\", 3)", "INT 2"},
      {"regexCount([\"aaa\", \"\", \"bab\"], \"a\")", "INT[] [3,0,1]"},
      {"regexCount(\"abc\", \"x*\")", "INT 4"},  // empty matches at every position
      {"regexFind(\"a1b22c333\", \"[0-9]{2}\")", "INT 3"},
      {"regexFind(\"a1b22c333\", \"[0-9]{2}\", 5)", "INT 6"},
      {"regexFind([\"xyz\", \"\", \"zzy\"], \"y\")", "INT[] [1,-1,2]"},
      {"regexFind(\"abc\", \"b\", 10)", "INT -1"},
      {"regexFind(\"ab\", \"^b\", 1)", "INT -1"},  // the offset does not make a new line start
      {"regexFind(\"ab\", \"\\\\bb\", 1)", "INT -1"},
      {"regexFindStr(\"x=12, y=345\", \"[0-9]+\")", "STRING 12"},
      {"regexFindStr(\"x=12, y=345\", \"[0-9]+\", false)", "STRING[] [12,345]"},
      {"regexFindStr(\"x=12, y=345\", \"[0-9]+\", true, 5)", "STRING 345"},
      {"regexFindStr([\"a1\", \"b\"], \"[0-9]\")", "STRING[] [1,]"},
      {"regexFindStr([\"a1b2\", \"c\"], \"[0-9]\", false)", "ANY[] ([1,2],[])"},
      {"regexReplace(\"2024-01-31\", \"([0-9]+)-([0-9]+)-([0-9]+)\", \"$3/$2/$1\")", "STRING 31/01/2024"},
      {"regexReplace(`a1b2, \"[0-9]\", \"#\")", "SYMBOL a#b#"},
      {"regexReplace([\"aXa\", \"\"], \"a\", \"b\", 1)", "STRING[] [aXb,]"},
      {"regexReplace(\"abc\", \"\", \"-\")", "STRING -a-b-c-"},
      // The null text matches nothing, even a pattern that matches the empty text.
      {"regexCount([\"\", \"b\"], \"a*\")", "INT[] [0,2]"},
      {"regexFind([\"\", \"b\"], \"a*\")", "INT[] [-1,0]"},
      {"regexFindStr([\"\", \"b\"], \"a*\", false)", "ANY[] ([],[,])"},
      {"regexReplace([\"\", \"b\"], \"a*\", \"-\")", "STRING[] [,-b-]"},
  });
}

TEST_F(RegexBuiltins, BadPatternsAndArgumentsAreErrors) {
  expectErrors({
      {"regexCount(\"abc\", \"(a\")", "regexCount: invalid regular expression '(a'"},
      {"regexFind(\"abc\", \"[b\")", "regexFind: invalid regular expression"},
      {"regexFind(\"abc\", \"b\", -1)", "regexFind: offset must not be negative."},
      {"regexReplace(1 2, \"a\", \"b\")", "regexReplace expects a STRING or SYMBOL argument."},
      {"regexCount(\"a\", \"a{99999999}\")", "too large or nests too deeply"},
      {"regexCount(\"a\", repeat(\"(\", 300) + \"a\" + repeat(\")\", 300))", "too large or nests too deeply"},
      {"regexFind(\"aa\", \"(a)\\\\1\")", "regexFind: backreferences are not supported."},
      {"regexReplace(\"ab\", \"a(?=b)\", \"\")", "regexReplace: lookahead assertions are not supported."},
      {"regexFindStr(\"ab\", \"(?<=a)b\")", "regexFindStr: lookbehind assertions are not supported."},
  });
}

// Matching takes time linear in the text and no stack per character: patterns that
// make a backtracking matcher take exponential time, and texts of millions of
// characters, give their answers.
TEST_F(RegexBuiltins, LongTextsAndPathologicalPatternsGiveTheirAnswers) {
  expectValues({
      {"regexFind(repeat(\"a\", 30), \"(a|a)*b\")", "INT -1"},
      {"regexFind(repeat(\"x\", 100000) + \"y\", \"(x+x+)+y\")", "INT 0"},
      {"regexCount(repeat(\"ab\", 50000), \"(a|b)*\")", "INT 2"},
      {"regexCount(repeat(\"ab\", 3000000), \"((a|b)c?)*\")", "INT 2"},
      {"strlen(regexFindStr(repeat(\"x\", 300000), \".*\"))", "INT 300000"},
      {"strlen(regexReplace(repeat(\"ab\", 500000), \"(a)(b)\", \"$2$1\"))", "INT 1000000"},
      {"regexReplace(\"a.b.c\", \"\\\\.\", \"$$\")", "STRING a$b$c"},
  });
}

}  // namespace vlm::regex_functions_test

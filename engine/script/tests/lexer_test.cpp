/*
 * Checks how Lexer turns source text into tokens: literal forms, the splitting of names and
 * operators, positions and spacing, the letters of typed nulls, and error messages. The lex helper
 * runs a fresh Lexer over each source, and texts and lexError reduce its outcome to plain strings,
 * so most cases are a source next to what it must give. The literal table looks at the token
 * fields themselves. The error table hands lexError to expectErrors as the function that yields
 * the message for a source.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/script/lexer.h"
#include "engine/types/data_type.h"
#include "engine/script/tests/script_test_support.h"
#include "engine_support/exceptions.h"

namespace vlm::script::lexer_test {

std::vector<Token> lex(const std::string& source) { return Lexer(source).tokenize(); }

// Token texts with line breaks shown as "\n".
std::vector<std::string> texts(const std::string& source) {
  std::vector<std::string> out;
  // The End token that closes the list is left out, so the expectations hold only what the source
  // itself produced.
  for (const Token& t : lex(source))
    if (t.kind != TokenKind::End) out.push_back(t.text);
  return out;
}

// Turns a thrown SyntaxException into its message, so that error cases can be compared as strings.
// Only that type is caught: another exception passes on to the caller, and a source that lexes
// without error falls through to the final return.
std::string lexError(const std::string& source) {
  try {
    lex(source);
  } catch (const SyntaxException& e) {
    return e.what();
  }
  return "";
}

// One row of the literal table: a source that must give a single literal token, and the type (a
// DT_ constant), null flag and value that token must carry.
struct LiteralCase {
  const char* source;
  int type;
  // True in the rows for typed nulls such as 00i. An empty pair of quotes and a lone backquote are
  // values, not nulls.
  bool isNull;
  const char* value;  // the unquoted content for strings and symbols, else the text
};

TEST(Lexer, ClassifiesEveryLiteralForm) {
  // The written form alone picks the type. A plain whole number is INT up to 2147483647 and LONG
  // from one above it, and a suffix overrides this, so 12h is SHORT. Case matters: 00m is the null
  // of MINUTE and 00M that of MONTH. The same letter can also depend on what stands before it, as
  // 5m is a duration but 13:30m a minute. Fraction digits separate the times: none gives SECOND,
  // three give TIME and nine give NANOTIME.
  const LiteralCase cases[] = {
      {"12", DT_INT, false, "12"},
      {"2147483647", DT_INT, false, "2147483647"},
      {"2147483648", DT_LONG, false, "2147483648"},
      {"12l", DT_LONG, false, "12l"},
      {"12h", DT_SHORT, false, "12h"},
      {"12c", DT_CHAR, false, "12c"},
      {"12f", DT_FLOAT, false, "12f"},
      {"1.5", DT_DOUBLE, false, "1.5"},
      {"1e3", DT_DOUBLE, false, "1e3"},
      {"2.5E-3", DT_DOUBLE, false, "2.5E-3"},
      {"1.5f", DT_FLOAT, false, "1.5f"},
      {"\"a\\tb\\\"c\\\\\"", DT_STRING, false, "a\tb\"c\\"},
      {"'say \"hi\"\\n'", DT_STRING, false, "say \"hi\"\n"},
      {"\"\"", DT_STRING, false, ""},
      {"`AAPL", DT_SYMBOL, false, "AAPL"},
      {"`", DT_SYMBOL, false, ""},
      {"2024.01.02", DT_DATE, false, "2024.01.02"},
      {"2024.01M", DT_MONTH, false, "2024.01M"},
      {"13:30:00.000", DT_TIME, false, "13:30:00.000"},
      {"13:30m", DT_MINUTE, false, "13:30m"},
      {"13:30:00", DT_SECOND, false, "13:30:00"},
      {"9:05:00", DT_SECOND, false, "9:05:00"},
      {"2024.01.02T13:30:00", DT_DATETIME, false, "2024.01.02T13:30:00"},
      {"2024.01.02T13:30:00.000", DT_TIMESTAMP, false, "2024.01.02T13:30:00.000"},
      {"13:30:00.000000000", DT_NANOTIME, false, "13:30:00.000000000"},
      {"2024.01.02T13:30:00.000000000", DT_NANOTIMESTAMP, false, "2024.01.02T13:30:00.000000000"},
      {"2024.01.02T13", DT_DATEHOUR, false, "2024.01.02T13"},
      {"5m", DT_DURATION, false, "5m"},
      {"1d", DT_DURATION, false, "1d"},
      {"100ms", DT_DURATION, false, "100ms"},
      {"7ns", DT_DURATION, false, "7ns"},
      {"7us", DT_DURATION, false, "7us"},
      {"30s", DT_DURATION, false, "30s"},
      {"4H", DT_DURATION, false, "4H"},
      {"2w", DT_DURATION, false, "2w"},
      {"3M", DT_DURATION, false, "3M"},
      {"1y", DT_DURATION, false, "1y"},
      {"5B", DT_DURATION, false, "5B"},
      {"00i", DT_INT, true, "00i"},
      {"00l", DT_LONG, true, "00l"},
      {"00f", DT_FLOAT, true, "00f"},
      {"00F", DT_DOUBLE, true, "00F"},
      {"00h", DT_SHORT, true, "00h"},
      {"00c", DT_CHAR, true, "00c"},
      {"00b", DT_BOOL, true, "00b"},
      {"00d", DT_DATE, true, "00d"},
      {"00M", DT_MONTH, true, "00M"},
      {"00t", DT_TIME, true, "00t"},
      {"00m", DT_MINUTE, true, "00m"},
      {"00s", DT_SECOND, true, "00s"},
      {"00D", DT_DATETIME, true, "00D"},
      {"00T", DT_TIMESTAMP, true, "00T"},
      {"00n", DT_NANOTIME, true, "00n"},
      {"00N", DT_NANOTIMESTAMP, true, "00N"},
      {"00H", DT_DATEHOUR, true, "00H"},
      {"00S", DT_SYMBOL, true, "00S"},
      {"00W", DT_STRING, true, "00W"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<Token> tokens = lex(c.source);
    // The literal and the End token make two. ASSERT is used because the checks below index
    // tokens[0]; on failure it leaves the whole test, so later rows are not tried.
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].kind, TokenKind::Literal);
    // Compared by name, so that a mismatch shows two type names and not two bare numbers.
    EXPECT_EQ(getDataTypeName(tokens[0].dataType), getDataTypeName(c.type));
    EXPECT_EQ(tokens[0].isNull, c.isNull);
    // value is the decoded content and text the exact source: a symbol's text keeps its backquote
    // and a string's text its quotes and escapes, while value has neither.
    EXPECT_EQ(tokens[0].value, c.value);
    EXPECT_EQ(tokens[0].text, c.source);
  }
}

// A colon between two plain numbers stays an operator, because 10:20 may be a slice. Only a
// suffix, as in 13:30m, or a seconds part, as in 13:30:00, makes one time literal of it.
TEST(Lexer, BareHourMinuteIsAPairSoSlicesWork) {
  EXPECT_EQ(texts("x[10:20]"), (std::vector<std::string>{"x", "[", "10", ":", "20", "]"}));
  EXPECT_EQ(texts("13:30"), (std::vector<std::string>{"13", ":", "30"}));
  EXPECT_EQ(texts("x[0:100]"), (std::vector<std::string>{"x", "[", "0", ":", "100", "]"}));
  // Dots after digits are ambiguous too. The number must stop before a double dot, a date must not
  // swallow the range that follows it, and 1.f() is a member call on 1, not a number with a
  // suffix.
  EXPECT_EQ(texts("1..10"), (std::vector<std::string>{"1", "..", "10"}));
  EXPECT_EQ(texts("2024.01.02..2024.01.05"), (std::vector<std::string>{"2024.01.02", "..", "2024.01.05"}));
  EXPECT_EQ(texts("1.f()"), (std::vector<std::string>{"1", ".", "f", "(", ")"}));
}

TEST(Lexer, OperatorsNamesAndSeparators) {
  // No blanks help here, so each operator must be taken at its full length: << is not two <
  // tokens, and <- is not < followed by a minus.
  EXPECT_EQ(texts("a<<b>=c..d->e<-f::g<>h"),
            (std::vector<std::string>{"a", "<<", "b", ">=", "c", "..", "d", "->", "e", "<-", "f", "::", "g", "<>", "h"}));
  EXPECT_EQ(texts("x+=1;y\\=2"), (std::vector<std::string>{"x", "+=", "1", ";", "y", "\\=", "2"}));
  // A trailing '!' belongs to the name unless it starts "!=".
  EXPECT_EQ(texts("append!(x) a!=b !c"), (std::vector<std::string>{"append!", "(", "x", ")", "a", "!=", "b", "!", "c"}));
  // Comments are blanks; a run of line breaks (also inside a comment) is one separator.
  EXPECT_EQ(texts("a // note\n\n/* one\ntwo */ b; c /* x */ d"),
            (std::vector<std::string>{"a", "\n", "b", ";", "c", "d"}));
  // Line breaks before the first token give no separator, while the one after the last token does.
  EXPECT_EQ(texts("\n\n  a\n"), (std::vector<std::string>{"a", "\n"}));
}

TEST(Lexer, PositionsAndSpacing) {
  std::vector<Token> tokens = lex("ab = f{1}\n  \"é\" g {2}");
  // The tokens are ab, =, f, {, 1, }, the line break, the string, g, {, 2, } and End. The fixed
  // indexes below depend on this count.
  ASSERT_EQ(tokens.size(), 13u);
  EXPECT_EQ(tokens[2].text, "f");
  EXPECT_EQ(tokens[2].position.line, 1);
  // Columns start at 1, and "ab = " takes five characters, so f is at 6.
  EXPECT_EQ(tokens[2].position.column, 6);
  EXPECT_FALSE(tokens[3].spaceBefore);  // f{
  EXPECT_TRUE(tokens[2].spaceBefore);
  EXPECT_EQ(tokens[7].value, "é");
  EXPECT_EQ(tokens[7].position.line, 2);
  EXPECT_EQ(tokens[7].position.column, 3);
  EXPECT_EQ(tokens[8].text, "g");
  // Two blanks, the three characters of the string and one blank put g at 7. In UTF-8 é takes two
  // bytes, so counting bytes would give 8.
  EXPECT_EQ(tokens[8].position.column, 7);  // columns count characters, not bytes
  EXPECT_TRUE(tokens[9].spaceBefore);       // g {
}

TEST(Lexer, TypedNullLettersAreUnique) {
  // Each literal type has its own null letter, so 00x names exactly one type.
  const int types[] = {DT_BOOL,   DT_CHAR,     DT_SHORT,         DT_INT,   DT_LONG,   DT_DATE,     DT_MONTH,
                       DT_TIME,   DT_MINUTE,   DT_SECOND,        DT_DATETIME, DT_TIMESTAMP, DT_NANOTIME,
                       DT_NANOTIMESTAMP, DT_FLOAT, DT_DOUBLE, DT_SYMBOL, DT_STRING, DT_DATEHOUR};
  std::set<char> letters;
  // insert reports in second whether the letter was new. A letter used twice makes it false, and
  // the message names the later of the two types.
  for (int t : types) EXPECT_TRUE(letters.insert(getDataTypeSymbol(t)).second) << getDataTypeName(t);
}

TEST(Lexer, ErrorsNameTheLineAndColumn) {
  // A position is where the faulty token starts, so most rows say column 5, after a prefix such as
  // "x = ". A bad escape is placed at its own backslash, at column 13, and an open comment where
  // it began. Several rows sit just past a limit: 128c is one above the largest CHAR, 12:30:60 one
  // second too far, and ten fraction digits one more than a nanosecond time has.
  test_support::expectErrors({
      {"x = 2024.13.01", "line 1, column 5: invalid date '2024.13.01'"},
      {"x = 2024.02.32", "line 1, column 5: invalid date '2024.02.32'"},
      {"1.2.3", "line 1, column 1: invalid date '1.2.3' (write yyyy.MM.dd)"},
      {"x = 2024.1M", "line 1, column 5: invalid month '2024.1M'"},
      {"t = 25:00:00", "line 1, column 5: invalid hour in '25:00:00'"},
      {"t = 12:61m", "line 1, column 5: invalid minute in '12:61m'"},
      {"t = 12:30:60", "line 1, column 5: invalid second in '12:30:60'"},
      {"t = 2024.01.02T12:30", "line 1, column 5: invalid date and time '2024.01.02T12:30'"},
      {"t = 12:30:00.1234567890", "line 1, column 5: too many fraction digits"},
      {"n = 12abc", "line 1, column 5: invalid number '12abc'"},
      {"n = 1.5l", "line 1, column 5: invalid number '1.5l'"},
      {"n = 1e", "line 1, column 5: invalid number '1e'"},
      {"n = 128c", "line 1, column 5: number '128c' is out of the range of CHAR"},
      {"n = 40000h", "line 1, column 5: number '40000h' is out of the range of SHORT"},
      {"n = 99999999999999999999", "line 1, column 5: number '99999999999999999999' is out of the range of LONG"},
      {"n = 00z", "line 1, column 5: unknown typed null '00z'"},
      {"s = \"abc", "line 1, column 5: unterminated string"},
      {"s = \"C:\\temp\\x\"", "line 1, column 13: unknown escape sequence '\\x'"},
      {"a\n/* never closed", "line 2, column 1: unterminated comment"},
      {"a = b # c", "line 1, column 7: unexpected character '#'"},
      {"a\n  $", "line 2, column 3: unexpected character '$'"},
  }, lexError);
}

}  // namespace vlm::script::lexer_test

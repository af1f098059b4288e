// Regular expressions in ECMAScript syntax on RE2: matches and captures agree with a
// backtracking ECMAScript matcher on ordinary patterns and texts, pathological
// patterns over long texts finish with the right answer, and refused or malformed
// patterns raise errors of the right kind.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/regex/regex.h"

namespace vlm::regex_test {

using regex::MatchWalker;
using regex::Regex;
using regex::RegexError;
using regex::Span;

// Every match of `pattern` in `text` from `from` on, each as its groups' spans
// ("-" for a group that took no part).
std::vector<std::string> ourMatches(const std::string& pattern, const std::string& text, size_t from = 0) {
  Regex re(pattern);
  MatchWalker walk(re, text, from, true);
  std::vector<std::string> out;
  while (walk.next()) {
    std::string spans;
    for (const Span& g : walk.groups())
      spans += g.start < 0 ? "- " : std::to_string(g.start) + ":" + std::to_string(g.end) + " ";
    out.push_back(spans);
  }
  return out;
}

// The same walk with the standard library's backtracking ECMAScript matcher: after a
// non-empty match the search goes on where it ended, after an empty one from the next
// byte.
std::vector<std::string> referenceMatches(const std::string& pattern, const std::string& text, size_t from = 0) {
  std::regex re(pattern, std::regex::ECMAScript);
  std::vector<std::string> out;
  for (size_t at = from; at <= text.size();) {
    auto flags = at > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default;
    std::cmatch m;
    if (!std::regex_search(text.data() + at, text.data() + text.size(), m, re, flags)) break;
    std::string spans;
    for (size_t g = 0; g < m.size(); ++g) {
      const auto& sub = m[g];
      spans += !sub.matched ? "- "
                            : std::to_string(sub.first - text.data()) + ":" + std::to_string(sub.second - text.data()) + " ";
    }
    out.push_back(spans);
    size_t start = static_cast<size_t>(m[0].first - text.data()), end = static_cast<size_t>(m[0].second - text.data());
    at = end > start ? end : end + 1;
  }
  return out;
}

TEST(RegexMatcher, AgreesWithABacktrackingMatcherOnOrdinaryPatterns) {
  const std::vector<std::string> patterns = {
      "a", "abc", "a|b", "ab|a", "a|ab", "a*", "a+", "a?", "a*?", "a+?", "a??", "a{2}", "a{2,}", "a{2,3}",
      "a{2,3}?", "a{0}", "a{0,1}b", "(a)(b)?", "(a|ab)(c|bcd)(d*)", "(a+)(b+)?", "(\\d+)-(\\d+)", "[a-c]+",
      "[^a-c]+", "[\\d_]+", "\\w+", "\\W+", "\\s+", "\\S+", "\\D", "^a", "a$", "^$", "^", "$", "\\bfoo\\b",
      "\\Bo", "\\b", ".", ".+", "a.c", "(?:ab)+", "(a|b)*c", "x*", "", "(?:)", "[.]", "\\.", "\\$",
      "\\(a\\)", "[[:alpha:]]+", "[[:digit:][:space:]]+", "[[:upper:]][[:lower:]]*", "\\x41", "\\u0062",
      "\\t", "(\\w+)@(\\w+)\\.com", "([a-z]+)|([0-9]+)", "(a)|b", "((a)|b)+", "(?:(a)|b)+", "a{1,3}b",
      "(ab|a)(bc|c)?", "[a-]+", "[-a]", "colou?r", "(\\d{1,3})(?:,(\\d{3}))*", ".*?b", "<.+?>", "<.+>",
      "(a+?)(a*)", "(.*)(\\d+)", "(.*?)(\\d+)", "[\\s\\S]", "[^\\w\\s]", "(foo|foobar)(bar)?", "b+|a+b",
      "(?:a|b)*?b", "([ab])\\1?x|.", "}", "]", "\\/", "x{1}{2}",
      "[^]", "[a-c-e]+", "[\\w-]+", "[--/]", "[]a]", "a|b|", "(?:a|b)+?c",
  };
  const std::vector<std::string> texts = {
      "", "a", "aaa", "abc", "ab ab", "abcd", "aab", "x=12, y=345", "foo foobar barfoo foo", "hello world\n",
      "<a><b>", "a\tb c", "ABC abc 123", "bbb", "aba", "1,234,567", "joe@site.com, ann@x.com", "color colour",
      "a\r\nb", "}]/", "foobar",
  };
  for (const std::string& p : patterns) {
    bool refusedByUs = false;
    try {
      Regex check(p);
    } catch (const RegexError&) {
      refusedByUs = true;
    }
    if (refusedByUs) {
      // Only the backreference in this table is refused on purpose.
      EXPECT_NE(p.find("\\1"), std::string::npos) << p;
      continue;
    }
    for (const std::string& t : texts) {
      std::vector<std::string> expected = referenceMatches(p, t);
      EXPECT_EQ(ourMatches(p, t), expected) << "pattern /" << p << "/ text \"" << t << "\"";
      // Counting takes its own way for patterns that never match the empty text.
      EXPECT_EQ(Regex(p).count(t, 0), expected.size()) << "pattern /" << p << "/ text \"" << t << "\"";
      if (t.size() > 2) {
        expected = referenceMatches(p, t, 2);
        EXPECT_EQ(ourMatches(p, t, 2), expected) << "pattern /" << p << "/ text \"" << t << "\" from 2";
        EXPECT_EQ(Regex(p).count(t, 2), expected.size()) << "pattern /" << p << "/ text \"" << t << "\" from 2";
      }
    }
  }
}

// A repetition does not go round once more on the empty text: the group keeps what
// its last non-empty round matched (the reference matcher above reports an extra empty
// round here, so these are checked on their own). A star whose group matches only the
// empty text holds that empty match (where ECMAScript leaves the group unset).
TEST(RegexMatcher, RepetitionsStopBeforeAnEmptyRound) {
  EXPECT_EQ(ourMatches("(a*)+", "aab"), (std::vector<std::string>{"0:2 0:2 ", "2:2 2:2 ", "3:3 3:3 "}));
  EXPECT_EQ(ourMatches("(a*)*b", "b"), (std::vector<std::string>{"0:1 0:0 "}));
  EXPECT_EQ(ourMatches("(a|)+b", "ab"), (std::vector<std::string>{"0:2 0:1 "}));
}

// Patterns that make a backtracking matcher take exponential time or recurse once per
// character; on texts of 10^5 to 10^6 characters they must still give the right answer.
TEST(RegexMatcher, PathologicalPatternsOnLongTextsFinish) {
  struct Case {
    std::string pattern, text;
    int64_t start, end;  // the first match; start -1 when there is none
  };
  const std::string as(100000, 'a'), xs(200000, 'x');
  std::string abs;
  for (int i = 0; i < 500000; ++i) abs += "ab";
  const std::vector<Case> cases = {
      {"(a|a)*b", as, -1, -1},
      {"(a*)*b", as, -1, -1},
      {"(a|aa)+$", as, 0, 100000},
      {"(x+x+)+y", xs, -1, -1},
      {"(x+x+)+y", xs + "y", 0, 200001},
      {"(a|b)*c", abs, -1, -1},
      {"((a|b)c?)*", abs, 0, 1000000},
      {".*", abs, 0, 1000000},
      {"(?:a|b)*?$", abs, 0, 1000000},
      {"(.*)*b$", abs, 0, 1000000},
      {"(a{1,5}){1,5}b", as, -1, -1},
      {"x{100}y", xs + "y", 199900, 200001},
      {"\\bb", abs, -1, -1},
  };
  for (const Case& c : cases) {
    Regex re(c.pattern);
    std::vector<Span> m(re.groupCount() + 1);
    bool found = re.search(c.text, 0, m);
    EXPECT_EQ(found, c.start >= 0) << c.pattern;
    if (found && c.start >= 0) {
      EXPECT_EQ(m[0].start, c.start) << c.pattern;
      EXPECT_EQ(m[0].end, c.end) << c.pattern;
    }
  }
  // Counting every match of a long text walks it once.
  Regex re("ab|b");
  MatchWalker walk(re, abs, 0, false);
  int count = 0;
  while (walk.next()) ++count;
  EXPECT_EQ(count, 500000);
}

std::string repeatText(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

TEST(RegexMatcher, RefusedAndMalformedPatternsRaiseErrorsOfTheirKind) {
  using Kind = RegexError::Kind;
  struct Case {
    std::string pattern;
    Kind kind;
    std::string message;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"(a)\\1", Kind::Unsupported, "backreferences are not supported."},
      {"\\2", Kind::Unsupported, "backreferences are not supported."},
      {"a(?=b)", Kind::Unsupported, "lookahead assertions are not supported."},
      {"a(?!b)", Kind::Unsupported, "lookahead assertions are not supported."},
      {"(?<=a)b", Kind::Unsupported, "lookbehind assertions are not supported."},
      {"(?<!a)b", Kind::Unsupported, "lookbehind assertions are not supported."},
      {"(?<year>\\d+)", Kind::Unsupported, "named groups are not supported."},
      {"(a", Kind::Invalid, "missing ')'"},
      {"a)", Kind::Invalid, "unmatched ')'"},
      {"[b", Kind::Invalid, "missing ']'"},
      {"a{", Kind::Invalid, "bad repetition bounds"},
      {"a{2", Kind::Invalid, "bad repetition bounds"},
      {"a{,3}", Kind::Invalid, "bad repetition bounds"},
      {"a{3,2}", Kind::Invalid, "bad repetition bounds"},
      {"{2}", Kind::Invalid, "nothing to repeat"},
      {"*a", Kind::Invalid, "nothing to repeat"},
      {"a|+", Kind::Invalid, "nothing to repeat"},
      {"^*", Kind::Invalid, "an assertion cannot be repeated"},
      {"\\b+", Kind::Invalid, "an assertion cannot be repeated"},
      {"[z-a]", Kind::Invalid, "bad range z-a"},
      {"[\\d-z]", Kind::Invalid, "a class cannot bound a range"},
      {"[[:foo:]]", Kind::Invalid, "unknown character class 'foo'"},
      {"[\\1]", Kind::Invalid, "bad escape inside a character class"},
      {"a\\", Kind::Invalid, "trailing backslash"},
      {"\\c1", Kind::Invalid, "bad control escape"},
      {"\\x4", Kind::Invalid, "bad \\x escape"},
      {"\\u12", Kind::Invalid, "bad \\u escape"},
      {"[\\u00e9]", Kind::Invalid, "\\u above 007F inside a character class"},
      {"(?x)", Kind::Invalid, "unknown group kind '(?x'"},
      {"a{1001}", Kind::TooLarge, "too large or nests too deeply"},
      {"a{100001}", Kind::TooLarge, "too large or nests too deeply"},
      {"a{99999999999999999999}", Kind::TooLarge, "too large or nests too deeply"},
      {"(?:a{1000}){1000}", Kind::TooLarge, "too large or nests too deeply"},
      {"(?:a{100}){11}", Kind::TooLarge, "too large or nests too deeply"},  // nested counts multiply
      {std::string(201, '(') + std::string(201, ')'), Kind::TooLarge, "too large or nests too deeply"},
      {std::string(1001, '(') + "a", Kind::TooLarge, "too large or nests too deeply"},
      {"a" + std::string(2000, '*'), Kind::TooLarge, "too large or nests too deeply"},
      {std::string(700000, 'a'), Kind::TooLarge, "too large or nests too deeply"},
      {repeatText("(?:)", 900000), Kind::TooLarge, "too large or nests too deeply"},
  };
  for (const Case& c : cases) {
    try {
      Regex re(c.pattern);
      ADD_FAILURE() << "no error for /" << c.pattern << "/";
    } catch (const RegexError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.pattern;
      EXPECT_NE(e.message().find(c.message), std::string::npos) << c.pattern << ": " << e.message();
    }
  }
  // Repeating what compiles to nothing costs nothing, however often.
  EXPECT_EQ(ourMatches("(?:(?:){1000}){1000}x", "ax"), (std::vector<std::string>{"1:2 "}));
  EXPECT_EQ(ourMatches("(?:a{100}){10}", std::string(1001, 'a')), (std::vector<std::string>{"0:1000 "}));
  EXPECT_NO_THROW(Regex(std::string(200, '(') + std::string(200, ')')));
}

TEST(RegexMatcher, NonAsciiTextMatchesByteByByte) {
  // "é" is two bytes in UTF-8; \u escapes beyond one byte stand for their UTF-8 bytes.
  EXPECT_EQ(ourMatches("\\u00e9+", "caf\xc3\xa9\xc3\xa9!"), (std::vector<std::string>{"3:7 "}));
  EXPECT_EQ(ourMatches("\\w+", "na\xc3\xafve"), (std::vector<std::string>{"0:2 ", "4:6 "}));
  EXPECT_EQ(ourMatches("[^a-z]+", "na\xc3\xafve"), (std::vector<std::string>{"2:4 "}));
}

TEST(RegexMatcher, ReplacementsFillInTheMatchAndItsGroups) {
  struct Case {
    std::string pattern, text, replacement, expected;
  };
  const std::vector<Case> cases = {
      {"(\\d+)-(\\d+)-(\\d+)", "2024-01-31", "$3/$2/$1", "31/01/2024"},
      {"b", "abc", "[$&]", "a[b]c"},
      {"b", "abc", "[$`|$']", "a[a|c]c"},
      {"b", "abc", "$$", "a$c"},
      {"(b)", "abc", "$0$1$2", "abbc"},           // $0 is the match; a missing group is empty
      {"(b)", "abc", "$10", "ab0c"},              // one group: $10 is $1 then "0"
      {"(b)", "abc", "$01", "abc"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$10$1", "ja"},
      {"(a)|(b)", "ab", "<$1$2>", "<a><b>"},    // a group that took no part is empty
      {"b", "abc", "$x$", "a$x$c"},               // any other '$' stands for itself
  };
  for (const Case& c : cases) {
    Regex re(c.pattern);
    MatchWalker walk(re, c.text, 0, true);
    std::string out;
    size_t tail = 0;
    while (walk.next()) {
      out += c.text.substr(tail, walk.start() - tail);
      regex::appendReplacement(out, c.replacement, walk.groups(), c.text);
      tail = walk.end();
    }
    out += c.text.substr(tail);
    EXPECT_EQ(out, c.expected) << c.pattern << " -> " << c.replacement;
  }
}

}  // namespace vlm::regex_test

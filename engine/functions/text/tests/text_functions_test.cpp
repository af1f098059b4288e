/*
 * Calls the text builtins by name and checks the type, the values and the null handling of what
 * they return. Inputs come from texts(), S and I, and results are turned into plain vectors so
 * that one comparison covers a whole column. The choice of converter matters: stringsOf shows a
 * null as an empty text, while show writes NULL. Tables of rows reuse one input vector over many
 * calls, so they also rely on the builtins leaving that input unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/functions/tests/builtin_test_support.h"

namespace vlm::text_functions_test {

using namespace builtin_test_support;

// Reads through getString, so a null text and an empty text look the same here; use show where a
// test must tell them apart.
std::vector<std::string> stringsOf(const ConstantPtr& v) {
  std::vector<std::string> out;
  for (INDEX i = 0; i < v->size(); ++i) out.push_back(v->getString(i));
  return out;
}

// Wraps a parameter as a STRING scalar, the form that pattern and delimiter arguments must have.
ConstantPtr S(const std::string& s) { return Util::createString(s); }
ConstantPtr I(int v) { return Util::createInt(v); }

// Checks that a STRING vector stays STRING, a SYMBOL vector stays SYMBOL and a scalar stays
// scalar.
TEST(TextBuiltins, TextToTextKeepsTypeAndNulls) {
  VectorPtr x = texts({" Ab c ", "", "xYz"});
  struct Row {
    const char* name;
    // The arguments that follow the text vector, in call order.
    std::vector<ConstantPtr> extra;
    std::vector<std::string> expected;
  };
  // The empty element stays empty except under lpad and rpad, which fill it to the full length:
  // "ababa" is "ab" repeated and cut at 5. Padding also cuts longer texts, so " Ab c " becomes "
  // Ab " at length 4.
  const std::vector<Row> rows = {
      {"upper", {}, {" AB C ", "", "XYZ"}},
      {"lower", {}, {" ab c ", "", "xyz"}},
      {"trim", {}, {"Ab c", "", "xYz"}},
      {"ltrim", {}, {"Ab c ", "", "xYz"}},
      {"rtrim", {}, {" Ab c", "", "xYz"}},
      {"initcap", {}, {" Ab C ", "", "Xyz"}},
      {"substr", {I(1), I(2)}, {"Ab", "", "Yz"}},
      {"substr", {I(2)}, {"b c ", "", "z"}},
      {"substr", {I(10)}, {"", "", ""}},
      {"left", {I(2)}, {" A", "", "xY"}},
      {"right", {I(2)}, {"c ", "", "Yz"}},
      {"strReplace", {S(" "), S("_")}, {"_Ab_c_", "", "xYz"}},
      {"strReplace", {S(""), S("_")}, {" Ab c ", "", "xYz"}},
      {"lpad", {I(4), S("-")}, {" Ab ", "----", "-xYz"}},
      {"rpad", {I(5), S("ab")}, {" Ab c", "ababa", "xYzab"}},
      {"repeat", {I(2)}, {" Ab c  Ab c ", "", "xYzxYz"}},
  };
  for (const auto& r : rows) {
    std::vector<ConstantPtr> args{x};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    ConstantPtr out = call(r.name, args);
    EXPECT_EQ(out->getType(), DT_STRING) << r.name;
    EXPECT_EQ(stringsOf(out), r.expected) << r.name;
  }
  ConstantPtr sym = call("upper", {texts({"a", "b"}, DT_SYMBOL)});
  EXPECT_EQ(sym->getType(), DT_SYMBOL);
  EXPECT_EQ(stringsOf(sym), (std::vector<std::string>{"A", "B"}));
  ConstantPtr one = call("upper", {S("abc")});
  EXPECT_TRUE(one->isScalar());
  EXPECT_EQ(one->getString(), "ABC");
  // An empty vector must give an empty result, not an error.
  EXPECT_EQ(stringsOf(call("trim", {texts({})})), std::vector<std::string>{});
}

TEST(TextBuiltins, PredicatesPositionsAndLengths) {
  VectorPtr x = texts({"apple", "", "Banana", "a_b%c"});
  // The same four texts serve the position, affix and LIKE checks; the empty one shows what a null
  // gives.
  EXPECT_EQ(intsOf(call("strlen", {x})), (std::vector<int>{5, 0, 6, 5}));
  EXPECT_EQ(intsOf(call("strpos", {x, S("an")})), (std::vector<int>{-1, -1, 1, -1}));
  EXPECT_EQ(intsOf(call("startsWith", {x, S("a")})), (std::vector<int>{1, 0, 0, 1}));
  // An empty suffix fits any text, yet the null element is still false.
  EXPECT_EQ(intsOf(call("endsWith", {x, S("")})), (std::vector<int>{1, 0, 1, 1}));
  struct Like {
    std::string pattern;
    std::vector<int> like, ilike;
  };
  // "b%" separates the two builtins, since only ilike accepts "Banana". "_pp__" needs exactly five
  // characters. Even "%" rejects the null element, and an empty pattern matches nothing here.
  const std::vector<Like> likes = {
      {"a%", {1, 0, 0, 1}, {1, 0, 0, 1}},       {"%an%", {0, 0, 1, 0}, {0, 0, 1, 0}},
      {"b%", {0, 0, 0, 0}, {0, 0, 1, 0}},       {"_pp__", {1, 0, 0, 0}, {1, 0, 0, 0}},
      {"%", {1, 0, 1, 1}, {1, 0, 1, 1}},        {"%a", {0, 0, 1, 0}, {0, 0, 1, 0}},
      {"%a%a%a", {0, 0, 1, 0}, {0, 0, 1, 0}},   {"", {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& l : likes) {
    EXPECT_EQ(intsOf(call("like", {x, S(l.pattern)})), l.like) << l.pattern;
    EXPECT_EQ(intsOf(call("ilike", {x, S(l.pattern)})), l.ilike) << l.pattern;
  }
  // "A1" is upper because a digit has no case, "123" is neither upper nor lower because it has no
  // letter, and "Ab1" is neither because it mixes both cases.
  VectorPtr y = texts({"abc", "ABC", "123", " \t", "Ab1", "", "A1"});
  EXPECT_EQ(intsOf(call("isAlpha", {y})), (std::vector<int>{1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(intsOf(call("isDigit", {y})), (std::vector<int>{0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(intsOf(call("isSpace", {y})), (std::vector<int>{0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(intsOf(call("isUpper", {y})), (std::vector<int>{0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(intsOf(call("isLower", {y})), (std::vector<int>{1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(intsOf(call("isAlNum", {y})), (std::vector<int>{1, 1, 1, 0, 1, 0, 1}));
}

TEST(TextBuiltins, ConcatAndNumberFormats) {
  EXPECT_EQ(stringsOf(call("concat", {texts({"a", "b"}), S("!")})), (std::vector<std::string>{"a!", "b!"}));
  // A number is refused, not converted to text.
  EXPECT_THROW(call("concat", {S("a"), I(1)}), IllegalArgumentException);
  struct Row {
    double value;
    const char* pattern;
    std::string expected;
  };
  // Halves round away from zero, so -1234.5 gives -1,235. The percent row scales 0.1234 to 12.34
  // before rounding. 999.5 becomes $1000 without a comma because its pattern has none, and -0.001
  // keeps its sign after rounding to zero.
  const std::vector<Row> rows = {
      {3.14159, "0.00", "3.14"},       {1234567.891, "#,##0.0", "1,234,567.9"}, {-1234.5, "#,###", "-1,235"},
      {0.1234, "0.0%", "12.3%"},       {12345.678, "0.00E0", "1.23E+04"},     {999.5, "$0", "$1000"},
      {12.0, "0", "12"},               {-0.001, "0.00", "-0.00"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(call("format", {Util::createDouble(r.value), S(r.pattern)})->getString(), r.expected) << r.pattern;
  // Every digit of a huge value, not a truncated buffer.
  EXPECT_EQ(call("format", {Util::createDouble(1e300), S("0")})->getString().size(), 301u);
  ConstantPtr v = call("format", {builtin_test_support::doubles({1.5, DOUBLE_NULL}), S("0.0")});
  EXPECT_EQ(stringsOf(v), (std::vector<std::string>{"1.5", ""}));
  EXPECT_THROW(call("format", {Util::createDouble(1), S("abc")}), IllegalArgumentException);
}

TEST(TextBuiltins, AggregatesAndFillsOfTexts) {
  // Two nulls among six elements, so a result shows whether nulls were counted or skipped.
  VectorPtr x = texts({"pear", "", "apple", "pear", "fig", ""}, DT_SYMBOL);
  EXPECT_EQ(call("min", {x})->getString(), "apple");
  EXPECT_EQ(call("max", {x})->getString(), "pear");
  EXPECT_EQ(call("mode", {x})->getString(), "pear");
  EXPECT_EQ(call("mode", {texts({"b", "a", "b", "a"})})->getString(), "a");  // a tie goes to the smaller text
  EXPECT_EQ(call("max", {x})->getType(), DT_SYMBOL);
  EXPECT_TRUE(call("min", {texts({"", ""})})->isNull());
  // Without the flag the null counts as one more distinct value: pear, apple, fig and null make 4.
  // With it, 3 remain.
  EXPECT_EQ(call("nunique", {x})->getInt(), 4);
  EXPECT_EQ(call("nunique", {x, Util::createBool(1)})->getInt(), 3);
  EXPECT_EQ(show(call("ffill", {x})), (std::vector<std::string>{"pear", "pear", "apple", "pear", "fig", "fig"}));
  // The limit of 1 fills only the first null of a run, so the second stays.
  EXPECT_EQ(show(call("ffill", {texts({"a", "", "", "b"}), I(1)})), (std::vector<std::string>{"a", "a", "NULL", "b"}));
  VectorPtr y = texts({"", "a", "", "b", ""});
  // Works in place, so y itself is checked. Its last null stays because no later value can fill
  // it.
  call("bfill!", {y});
  EXPECT_EQ(show(y), (std::vector<std::string>{"a", "a", "b", "b", "NULL"}));
  // An untyped null is accepted as text and gives a STRING result.
  EXPECT_EQ(call("upper", {Util::createNullConstant(DT_VOID)})->getType(), DT_STRING);
}

TEST(TextBuiltins, SplitAndArgumentErrors) {
  // Two delimiters in a row give an empty piece, and an empty delimiter cuts the text into single
  // characters.
  EXPECT_EQ(stringsOf(call("split", {S("a,b,,c")})), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(stringsOf(call("split", {S("a::b"), S("::")})), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stringsOf(call("split", {S("ab"), S("")})), (std::vector<std::string>{"a", "b"}));
  VectorPtr x = texts({"a"});
  EXPECT_THROW(call("upper", {I(3)}), IllegalArgumentException);
  EXPECT_THROW(call("substr", {x, I(-1)}), IllegalArgumentException);
  EXPECT_THROW(call("like", {x, I(1)}), IllegalArgumentException);
  EXPECT_THROW(call("lpad", {x, I(3), S("")}), IllegalArgumentException);
  EXPECT_THROW(call("repeat", {x, I(-1)}), IllegalArgumentException);
  // Three bytes times 2^40 must be refused by the size check before memory is reserved; the
  // exception differs from the one for a bad argument.
  EXPECT_THROW(call("repeat", {S("abc"), Util::createLong(1LL << 40)}), RuntimeException);
  // Even a vector of one element is refused; split wants a scalar.
  EXPECT_THROW(call("split", {x}), IllegalArgumentException);
}

// A LIKE pattern with many wildcards over a long text costs at most text x pattern
// steps (no backtracking into earlier wildcards), and still finds late matches.
TEST(TextBuiltins, LikeWithManyWildcardsOnLongTexts) {
  // Forty wildcards, each needing an 'a': retrying the earlier ones on a failure would multiply
  // the work beyond any usable time.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "%a";
  std::string as(200000, 'a');
  VectorPtr x = texts({as, as + "b", as + "bab", "b" + as});
  // The first text has no 'b' and the last ends in 'a', so both fail only after a long search.
  EXPECT_EQ(intsOf(call("like", {x, S(many + "%b")})), (std::vector<int>{0, 1, 1, 0}));
  // "b_b" can only match the final "bab", which lies behind 200000 characters.
  EXPECT_EQ(intsOf(call("like", {x, S(many + "b_b")})), (std::vector<int>{0, 0, 1, 0}));
  EXPECT_EQ(intsOf(call("ilike", {x, S("B" + many)})), (std::vector<int>{0, 0, 0, 1}));
}

}  // namespace vlm::text_functions_test

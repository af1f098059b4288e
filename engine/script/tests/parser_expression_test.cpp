/*
 * Checks the trees that the parser builds for expressions. Each case pairs a source with its tree
 * written as nested lists, operator first, so a change in grouping shows up as different nesting.
 * Literals carry their type in the tree, which also pins down how they were read. Most cases go
 * through expressionStructure, which takes a lone expression, while the last test uses structureOf
 * to show how the meaning of = changes in a statement.
 */
#include <gtest/gtest.h>

#include "engine/script/tests/script_test_support.h"

namespace vlm::script::parser_expression_test {

using test_support::expressionStructure;
using test_support::structureOf;

TEST(ParserExpressions, PrecedenceAndAssociativity) {
  test_support::expectStructures({
      {"a + b * c", "(+ a (* b c))"},
      {"a * b + c", "(+ (* a b) c)"},
      {"a - b - c", "(- (- a b) c)"},
      {"a / b \\ c % d", "(% (\\ (/ a b) c) d)"},
      {"a + b == c * d", "(== (+ a b) (* c d))"},
      {"a == b and c != d or e", "(or (and (== a b) (!= c d)) e)"},
      {"a && b || c and d", "(or (and a b) (and c d))"},
      {"a = b", "(== a b)"},
      {"a <> b", "(!= a b)"},
      {"a < b | c", "(< a (| b c))"},
      {"a | b ^ c & d << e + f", "(| a (^ b (& c (<< d (+ e f)))))"},
      {"1..n - 1", "(.. INT(1) (- n INT(1)))"},
      {"a:b + 1", "(: a (+ b INT(1)))"},
      {"x between 1:5", "(between x (: INT(1) INT(5)))"},
      {"x in 1..3 and y", "(and (in x (.. INT(1) INT(3))) y)"},
      {"x not in y or s not like \"a%\"", "(or (not in x y) (not like s STRING(\"a%\")))"},
      {"s ilike \"A%\"", "(ilike s STRING(\"A%\"))"},
      {"x not between 1:2", "(not between x (: INT(1) INT(2)))"},
      {"tradeTime ge 2024.01.02", "(ge tradeTime DATE(2024.01.02))"},
      {"a lt b eq c", "(eq (lt a b) c)"},
      {"x <- 1 + 2", "(<- x (+ INT(1) INT(2)))"},
      {"(a + b) * c", "(* (+ a b) c)"},
  }, expressionStructure);
}

TEST(ParserExpressions, UnaryMinusNotAndNegativeLiterals) {
  // A minus joins the number after it only where an operand is expected and no blank follows the
  // sign: 2*-3 holds the literal -3, but a -1 subtracts and "- 1" is a neg node. not binds tighter
  // than ==, so "not a == b" compares the negation of a with b. In -2147483648 the digits are read
  // before the sign, and 2147483648 is past INT, so the result is a LONG.
  test_support::expectStructures({
      {"-a * b", "(* (neg a) b)"},
      {"!a and b", "(and (! a) b)"},
      {"not a == b", "(== (! a) b)"},
      {"- 1", "(neg INT(1))"},
      {"-1", "INT(-1)"},
      {"-1.5f", "FLOAT(-1.5f)"},
      {"-5m", "DURATION(-5m)"},
      {"a-1", "(- a INT(1))"},
      {"a -1", "(- a INT(1))"},
      {"2*-3", "(* INT(2) INT(-3))"},
      {"-1 2 3", "(vec INT(-1) INT(2) INT(3))"},
      {"- -x", "(neg (neg x))"},
      {"-(1)", "(neg INT(1))"},
      {"-2147483648", "LONG(-2147483648)"},
  }, expressionStructure);
}

TEST(ParserExpressions, LiteralsAndVectors) {
  // Literals side by side form one vector before any operator applies, so 1 2 3 + 1 adds 1 to the
  // whole vector. In the trees vec is such a run of literals, while array is a comma list in
  // brackets or parentheses, whose items may be any expression. An empty pair of braces is a
  // dictionary here. A case without else has no else entry in its tree.
  test_support::expectStructures({
      {"1 2 3", "(vec INT(1) INT(2) INT(3))"},
      {"1 2 3 + 1", "(+ (vec INT(1) INT(2) INT(3)) INT(1))"},
      {"`a`b`c", "(vec SYMBOL(`a) SYMBOL(`b) SYMBOL(`c))"},
      {"`a `b", "(vec SYMBOL(`a) SYMBOL(`b))"},
      {"true false NULL", "(vec BOOL(true) BOOL(false) VOID(NULL))"},
      {"\"a\" 'b'", "(vec STRING(\"a\") STRING(\"b\"))"},
      {"2024.01.02 2024.01.03", "(vec DATE(2024.01.02) DATE(2024.01.03))"},
      {"00i", "INT(00i)"},
      {"[1, x, 3]", "(array INT(1) x INT(3))"},
      {"[]", "(array)"},
      {"(1, x + 1)", "(array INT(1) (+ x INT(1)))"},
      {"[1 2, 3 4]", "(array (vec INT(1) INT(2)) (vec INT(3) INT(4)))"},
      {"{`a: 1, \"b\": x + 1}", "(dict (SYMBOL(`a) INT(1)) (STRING(\"b\") (+ x INT(1))))"},
      {"{}", "(dict)"},
      {"case when a > 1 then 2 when a < 0 then 3 else 4 end",
       "(case (when (> a INT(1)) INT(2)) (when (< a INT(0)) INT(3)) (else INT(4)))"},
      {"case when a then b end", "(case (when a b))"},
  }, expressionStructure);
}

TEST(ParserExpressions, CallsMembersIndexingAndPartials) {
  // Postfix forms chain from the left, so the first row is a member of an index of a method call
  // on f(x). An underscore marks a place left open, as in x[2:] or f{1, }; f{1} has no comma and
  // so no open place. The :E and :A suffixes belong to the function name only when no blank comes
  // before the colon: "f :E(x)" is a pair of f and a call of E. After a dot even select is a plain
  // name.
  test_support::expectStructures({
      {"f(x).g(y)[0].h", "(. (index (method .g (call f x) y) INT(0)) h)"},
      {"f()", "(call f)"},
      {"t.col", "(. t col)"},
      {"t[`col]", "(index t SYMBOL(`col))"},
      {"m[1, 2]", "(index m INT(1) INT(2))"},
      {"x[1:3]", "(index x (: INT(1) INT(3)))"},
      {"x[2:]", "(index x (: INT(2) _))"},
      {"x[:3]", "(index x (: _ INT(3)))"},
      {"f{1, }", "(partial f INT(1) _)"},
      {"f{, 2}", "(partial f _ INT(2))"},
      {"f{1}", "(partial f INT(1))"},
      {"add:E(1 2, 3)", "(call (:E add) (vec INT(1) INT(2)) INT(3))"},
      {"sum:A(x)", "(call (:A sum) x)"},
      {"f :E(x)", "(: f (call E x))"},
      {"a:b", "(: a b)"},
      {"mod::f(x)", "(call mod::f x)"},
      {"count(*)", "(call count *)"},
      {"table(1 2 as a, x)", "(call table (as (vec INT(1) INT(2)) a) x)"},
      {"t.select", "(. t select)"},
      {"x.append!(1)", "(method .append! x INT(1))"},
  }, expressionStructure);
}

TEST(ParserExpressions, FunctionsLambdasAndMetaCode) {
  // A < where an operand is expected opens code; after an operand it compares. In <a > b> the
  // first > compares and the last one closes. The rows <<a>> and <-a> matter because << and <- are
  // operators of their own elsewhere, yet here their first character must open the code. Arrows
  // group to the right, so x -> y -> x + y is a lambda that returns a lambda. A def without a name
  // shows an underscore in its place.
  test_support::expectStructures({
      {"x -> x * 2", "(lambda (x) (* x INT(2)))"},
      {"(x, y) -> x + y", "(lambda (x y) (+ x y))"},
      {"() -> 1", "(lambda () INT(1))"},
      {"x -> y -> x + y", "(lambda (x) (lambda (y) (+ x y)))"},
      {"each(x -> x + 1, v)", "(call each (lambda (x) (+ x INT(1))) v)"},
      {"def (x) { return x }", "(def _ (x) (block (return x)))"},
      {"def (x) { return x }(3)", "(call (def _ (x) (block (return x))) INT(3))"},
      {"@jit def (x) { return x }", "(def _ jit (x) (block (return x)))"},
      {"<a + b>", "(meta (+ a b))"},
      {"< a >", "(meta a)"},
      {"<a > b>", "(meta (> a b))"},
      {"<a> == <b>", "(== (meta a) (meta b))"},
      {"<<a>>", "(meta (meta a))"},
      {"<-a>", "(meta (neg a))"},
      {"<-1>", "(meta INT(-1))"},
      {"<a + b as c>", "(meta (as (+ a b) c))"},
      {"<select * from t where a > b>", "(meta (select (cols *) (from t) (where (> a b))))"},
      {"f(<x>, 1)", "(call f (meta x) INT(1))"},
      {"a < b", "(< a b)"},
  }, expressionStructure);
}

TEST(ParserExpressions, ExpressionEntryPoint) {
  // parseExpr-style parsing: '=' compares, an alias may close the expression, line
  // breaks are blanks, and nothing may follow.
  test_support::expectStructures({
      {"sourceType = 0 or sourceType = 1", "(or (== sourceType INT(0)) (== sourceType INT(1)))"},
      {"assetType = 2", "(== assetType INT(2))"},
      {"price * qty as amount", "(as (* price qty) amount)"},
      {"a +\n b", "(+ a b)"},
  }, expressionStructure);
  // Names, unlike literals, do not join into a vector, so b is left over and refused.
  EXPECT_THROW(expressionStructure("a b"), SyntaxException);
  EXPECT_THROW(expressionStructure(""), SyntaxException);
  // A semicolon ends the expression, and a second one may not follow.
  EXPECT_THROW(expressionStructure("x = 1; y"), SyntaxException);
}

TEST(ParserExpressions, StatementLevelEqualsAssigns) {
  // Only the first = of a statement assigns. A later one, or one inside arguments or an if
  // condition, compares. The body of an if is a statement again, so b = 2 in the last case
  // assigns.
  EXPECT_EQ(structureOf("x = a = b"), "(= x (== a b))");
  EXPECT_EQ(structureOf("x = a == b"), "(= x (== a b))");
  EXPECT_EQ(structureOf("f(a = b)"), "(call f (== a b))");
  EXPECT_EQ(structureOf("if (a = 1) b = 2"), "(if (== a INT(1)) (= b INT(2)))");
}

}  // namespace vlm::script::parser_expression_test

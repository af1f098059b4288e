/*
 * Pins down what the parser reports for wrong source: the wording, the line and the column. The
 * two table tests hand pairs of source and expected text to expectErrors, which parses each source
 * with syntaxErrorOf and looks for the text inside the message. An entry may therefore leave out
 * the end of a message, but a source that parses yields "" and fails the check of the prefix. The
 * last test builds very large inputs in loops and checks that depth is refused while mere length
 * is accepted. Scripts are only parsed here, never run.
 */
#include <gtest/gtest.h>

#include "engine/script/tests/script_test_support.h"

namespace vlm::script::syntax_error_test {

using test_support::syntaxErrorOf;

TEST(SyntaxErrors, NameTheLineColumnAndProblem) {
  test_support::expectErrors({
      {"x = (1 + 2", "line 1, column 11: expected ')' to close the '(' at line 1, column 5 but found end of script"},
      {"f(1,,2)", "line 1, column 5: unexpected ','"},
      {"x = 1 +", "line 1, column 8: unexpected end of script"},
      {"x = 1 +\n\n", "line 3, column 1: unexpected end of script"},
      {"a b", "line 1, column 3: expected the end of the statement (a new line or ';') but found 'b'"},
      {"if x > 1 {}", "line 1, column 4: expected '(' after 'if' but found 'x'"},
      {"if () {}", "line 1, column 5: missing condition after 'if'"},
      {"1 = 2", "line 1, column 1: cannot assign to '1'"},
      {"f(x) = 2", "line 1, column 1: cannot assign to 'f(x)'"},
      {"a, b", "line 1, column 5: expected '=' after a list of assignment targets but found end of script"},
      {"a, b += 1", "line 1, column 6: '+=' takes a single target"},
      {"a, b = 1, 2, 3", "line 1, column 6: cannot assign 3 values to 2 targets"},
      {"def f(a, a) {}", "line 1, column 10: duplicate parameter 'a'"},
      {"def f(x) return x", "line 1, column 10: expected '{' to open the function body but found 'return'"},
      {"x = def f(a) {}", "line 1, column 9: a function written inside an expression has no name"},
      {"def if() {}", "line 1, column 5: 'if' is a reserved word and cannot be used as a function name"},
      {"else { }", "line 1, column 1: 'else' without a matching 'if'"},
      {"catch (e) { }", "line 1, column 1: 'catch' without a matching 'try'"},
      {"try { } finally { }", "line 1, column 9: expected 'catch' after the 'try' block but found 'finally'"},
      {"@foo def f() {}", "line 1, column 2: unknown decorator '@foo' (only @jit is known)"},
      {"@jit x = 1", "line 1, column 6: expected 'def' after '@jit' but found 'x'"},
      {"class A { x :: INT; x :: DOUBLE }", "line 1, column 21: class 'A' defines 'x' twice"},
      {"class A { x INT }", "line 1, column 13: expected '::' and a type after the attribute name but found 'INT'"},
      {"{ x = 1", "line 1, column 8: missing '}' for the '{' at line 1, column 1"},
      {"x = <a + b", "line 1, column 11: expected '>' to close the '<' at line 1, column 5 but found end of script"},
      {"x = 2024.02.30", "line 1, column 5: invalid DATE '2024.02.30'"},
      {"x = 2023.02.29T10:00:00", "line 1, column 5: invalid DATETIME '2023.02.29T10:00:00'"},
      {"x = y\ny = (2 +\n  * 3)", "line 3, column 3: unexpected '*'"},
      {"for (1 in x) {}", "line 1, column 6: expected a loop variable but found '1'"},
      {"for (i of x) {}", "line 1, column 8: expected 'in' after the loop variable but found 'of'"},
      {"do { } until (x)", "line 1, column 8: expected 'while' after the body of 'do' but found 'until'"},
      {"share t", "line 1, column 8: expected 'as' and the shared name after 'share' but found end of script"},
      {"x = ()", "line 1, column 6: empty parentheses"},
      {"x = a[]", "line 1, column 7: missing index inside '[]'"},
      {"x = [1, 2", "line 1, column 10: expected ']' to close the vector but found end of script"},
      {"x = {a 1}", "line 1, column 8: expected ':' between a dictionary key and its value but found '1'"},
      {"x = case a end", "line 1, column 10: expected the end of the statement"},
      {"x = case when a then b", "line 1, column 23: expected 'end' to close 'case' but found end of script"},
      {"x = t.", "line 1, column 7: expected a name after '.' but found end of script"},
      {"x = a as b", "line 1, column 7: expected the end of the statement"},
      {"x = if", "line 1, column 5: unexpected 'if'"},
      {"x = f(a b)", "line 1, column 9: expected ',' or ')' in the argument list but found 'b'"},
  }, syntaxErrorOf);
}

// A statement such as "selct a, b from t" begins like an ordinary expression, so a plain parse
// would stop at a later word; the message must point at the first word instead. A close keyword is
// suggested, while "choose" resembles none and gets the list of query words. The last two entries
// guard the other direction: ifs is a proper variable name, so the error stays at the stray ')' in
// column 12, and a correct select keeps its error at frm.
TEST(SyntaxErrors, AMistypedFirstWordIsNamedWhereItStands) {
  test_support::expectErrors({
      {"selct * from t", "line 1, column 1: 'selct' does not begin a statement (did you mean 'select'?)"},
      {"x = 1\nselct a, b from t", "line 2, column 1: 'selct' does not begin a statement (did you mean 'select'?)"},
      {"udpate t set a = 1", "line 1, column 1: 'udpate' does not begin a statement (did you mean 'update'?)"},
      {"retrun 5", "line 1, column 1: 'retrun' does not begin a statement (did you mean 'return'?)"},
      {"def f() {\n  exce a from t\n}", "line 2, column 3: 'exce' does not begin a statement (did you mean 'exec'?)"},
      {"choose * from t",
       "line 1, column 1: 'choose' does not begin a statement; a query begins with select, exec, update or delete"},
      // an error elsewhere in a statement that begins with a name stays where it is
      {"ifs = 1 2 3)", "line 1, column 12: expected the end of the statement"},
      {"select a frm t", "line 1, column 10: expected 'from' after the selected columns but found 'frm'"},
  }, syntaxErrorOf);
}

// Each input repeats one construct 100000 times. A stack overflow would end the whole test program
// instead of failing one expectation, so the limits have to stop the parser first.
TEST(SyntaxErrors, DeepInputIsRefusedNotCrashed) {
  // Nesting beyond the limits is a syntax error, never a stack overflow.
  std::string parens = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_NE(syntaxErrorOf(parens).find("nesting is too deep"), std::string::npos);
  // Prefix operators nest without any bracket, so a limit that counted brackets alone would miss
  // this.
  std::string nots = std::string(100000, '!') + "x";
  EXPECT_NE(syntaxErrorOf(nots).find("nesting is too deep"), std::string::npos);
  // Without braces the body of each if is the next if, so the depth grows by one per repetition.
  std::string ifs;
  for (int i = 0; i < 100000; ++i) ifs += "if (a) ";
  EXPECT_NE(syntaxErrorOf(ifs + "b").find("nesting is too deep"), std::string::npos);
  // The body of each lambda is the next lambda, which nests to the right up to the final x.
  std::string lambdas;
  for (int i = 0; i < 100000; ++i) lambdas += "x -> ";
  EXPECT_NE(syntaxErrorOf(lambdas + "x").find("nesting is too deep"), std::string::npos);
  std::string metas = std::string(100000, '<') + "x" + std::string(100000, '>');
  EXPECT_NE(syntaxErrorOf(metas).find("nesting is too deep"), std::string::npos);
  // Long chains build deep trees without recursion while parsing; they are bounded too.
  std::string sum = "x = 1";
  // Each + takes the whole sum so far as its left operand, so the tree gets one level deeper per
  // term. The message differs from the one above because the limit is on the finished tree and not
  // on the parser's own nesting.
  for (int i = 0; i < 100000; ++i) sum += " + 1";
  EXPECT_NE(syntaxErrorOf(sum).find("expression is nested too deeply"), std::string::npos);
  // In f(1)(1)... the function called is the result of the previous call, so the chain is as deep
  // as it is long.
  std::string calls = "f";
  for (int i = 0; i < 100000; ++i) calls += "(1)";
  EXPECT_NE(syntaxErrorOf(calls).find("expression is nested too deeply"), std::string::npos);
  // Within the limits, long but shallow scripts parse.
  std::string shallow = "x = 1";
  // Together with the sum above this brackets the limit: 1000 additions must pass and 100000 must
  // not.
  for (int i = 0; i < 1000; ++i) shallow += " + 1";
  EXPECT_EQ(syntaxErrorOf(shallow), "");
  std::string statements;
  // As many statements as the refused inputs had levels, but side by side: the limits must count
  // depth and not the size of the script.
  for (int i = 0; i < 100000; ++i) statements += "x = 1\n";
  EXPECT_EQ(syntaxErrorOf(statements), "");
}

}  // namespace vlm::script::syntax_error_test

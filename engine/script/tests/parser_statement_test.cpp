/*
 * Checks the trees for statements: assignments, blocks, functions, classes, control flow, share
 * and undef, and the way line breaks and semicolons separate them. Each test passes its table of
 * sources and expected trees to expectStructures with structureOf. A lone statement is shown by
 * itself, while a script with several statements, or with none, is wrapped in program. Where one
 * source could be read in two ways, the nesting shows which reading holds.
 */
#include <gtest/gtest.h>

#include "engine/script/tests/script_test_support.h"

namespace vlm::script::parser_statement_test {

using test_support::structureOf;

TEST(ParserStatements, Assignments) {
  // With several targets both sides become lists: "a, b = 1, 2" holds two values, but "a, b = f()"
  // holds a single call for two targets. An index, a slice or a member can be a target as well as
  // a name. A line break after = or after an operator does not end the statement.
  test_support::expectStructures({
      {"a = 1", "(= a INT(1))"},
      {"a, b = 1, 2", "(= (a b) (INT(1) INT(2)))"},
      {"a, b = f()", "(= (a b) ((call f)))"},
      {"x += 1", "(+= x INT(1))"},
      {"x \\= 2", "(\\= x INT(2))"},
      {"x[i] = v", "(= (index x i) v)"},
      {"x[1:3] = 0", "(= (index x (: INT(1) INT(3))) INT(0))"},
      {"t.col = v * 2", "(= (. t col) (* v INT(2)))"},
      {"x = select a from t", "(= x (select (cols a) (from t)))"},
      {"x =\n  1 +\n  2", "(= x (+ INT(1) INT(2)))"},
  }, structureOf);
}

// A statement that starts with '{' is a dictionary when its first item is key: value
// followed by ',' or '}'; otherwise a block.
TEST(ParserStatements, BraceStartsADictionaryOrABlock) {
  // A colon inside the braces is not enough for a dictionary. In x = 1:2, x[1:2] = 0 and
  // add:E(...) it is part of a longer statement, and in the last row f(1) has already ended the
  // first item before a:b. Empty braces give a block here, although as an expression they give a
  // dictionary.
  test_support::expectStructures({
      {"{`a: 1, `b: 2}", "(dict (SYMBOL(`a) INT(1)) (SYMBOL(`b) INT(2)))"},
      {"{\n  `a: 1,\n  `b: f(2, 3)\n}", "(dict (SYMBOL(`a) INT(1)) (SYMBOL(`b) (call f INT(2) INT(3))))"},
      {"{1: 2}", "(dict (INT(1) INT(2)))"},
      {"{}", "(block)"},
      {"{ x = 1:2 }", "(block (= x (: INT(1) INT(2))))"},
      {"{ x[1:2] = 0 }", "(block (= (index x (: INT(1) INT(2))) INT(0)))"},
      {"{ add:E(1 2, 3 4) }", "(block (call (:E add) (vec INT(1) INT(2)) (vec INT(3) INT(4))))"},
      {"{ f(1)\n  a:b }", "(block (call f INT(1)) (: a b))"},
  }, structureOf);
}

TEST(ParserStatements, FunctionsAndClasses) {
  // A default value shows as (= b INT(10)) within the parameter list, and a mutable parameter is
  // wrapped in its own list. The opening brace, or the def after @jit, may stand on the next line.
  // Class attributes keep their type as written, including [] and (2). A def named like its class
  // has the same tree form as other methods, and after its closing brace the next member needs no
  // separator.
  test_support::expectStructures({
      {"def addTo(a, b = 10) { return a + b }", "(def addTo (a (= b INT(10))) (block (return (+ a b))))"},
      {"def bump(mutable v) { v[0] = 9 }", "(def bump ((mutable v)) (block (= (index v INT(0)) INT(9))))"},
      {"def f()\n{\n  return\n}", "(def f () (block (return)))"},
      {"@jit def f(x) { return x + 1 }", "(def f jit (x) (block (return (+ x INT(1)))))"},
      {"@jit\ndef f(x) { return x }", "(def f jit (x) (block (return x)))"},
      {"f = def (x) { return x * 2 }", "(= f (def _ (x) (block (return (* x INT(2))))))"},
      {"class Pt { x :: INT; y :: DOUBLE[]; z :: DECIMAL64(2)\n def Pt(a) { x = a } def norm() { return abs(x) } }",
       "(class Pt (attr x INT) (attr y DOUBLE[]) (attr z DECIMAL64(2)) (def Pt (a) (block (= x a))) "
       "(def norm () (block (return (call abs x)))))"},
      {"class Empty {}", "(class Empty)"},
      {"class Fast { @jit def run(x) { return x } }", "(class Fast (def run jit (x) (block (return x))))"},
  }, structureOf);
}

TEST(ParserStatements, ControlFlow) {
  // An else is found even past a semicolon or line breaks, which would otherwise end the if. It
  // belongs to the nearest open if, so in "if (a) if (b) c = 1 else d = 2" it goes with b. An else
  // if is simply another if in the else place. The while of a do loop may also start a new line. A
  // catch without a variable shows an underscore.
  test_support::expectStructures({
      {"if (x > 1) { y = 1 } else { y = 2 }",
       "(if (> x INT(1)) (block (= y INT(1))) (block (= y INT(2))))"},
      {"if (a) b = 1 else c = 2", "(if a (= b INT(1)) (= c INT(2)))"},
      {"if (a) b = 1; else c = 2", "(if a (= b INT(1)) (= c INT(2)))"},
      {"if (a)\n{\n}\nelse if (b)\n  c = 1\nelse\n{\n  d = 2\n}",
       "(if a (block) (if b (= c INT(1)) (block (= d INT(2)))))"},
      {"if (a) if (b) c = 1 else d = 2", "(if a (if b (= c INT(1)) (= d INT(2))))"},
      {"for (i in 1..10) { s += i }", "(for i (.. INT(1) INT(10)) (block (+= s i)))"},
      {"for (x in v) print(x)", "(for x v (call print x))"},
      {"while (i < 3) { i += 1; if (i == 2) break; continue }",
       "(while (< i INT(3)) (block (+= i INT(1)) (if (== i INT(2)) (break)) (continue)))"},
      {"do { x += 1 } while (x < 3)", "(do (block (+= x INT(1))) (< x INT(3)))"},
      {"do {\n  x += 1\n}\nwhile (x < 3)", "(do (block (+= x INT(1))) (< x INT(3)))"},
      {"try { throw \"bad\" } catch (ex) { print(ex) }",
       "(try (block (throw STRING(\"bad\"))) ex (block (call print ex)))"},
      {"try {\n  f()\n}\ncatch {\n}", "(try (block (call f)) _ (block))"},
      {"return", "(return)"},
      {"{ a = 1; { b = 2 } }", "(block (= a INT(1)) (block (= b INT(2))))"},
  }, structureOf);
}

TEST(ParserStatements, ShareUndefAndTheirCallForms) {
  // What follows the word decides: a parenthesis makes share and undef ordinary calls with typed
  // literals as arguments, while a name makes them statements. A shared name may be bare or
  // quoted, and quotes allow blanks in it.
  test_support::expectStructures({
      {"share t as sharedName", "(share t \"sharedName\")"},
      {"share t as \"my table\"", "(share t \"my table\")"},
      {"share(t, \"name\")", "(call share t STRING(\"name\"))"},
      {"undef x, y", "(undef x y)"},
      {"undef(`x)", "(call undef SYMBOL(`x))"},
  }, structureOf);
}

TEST(ParserStatements, SeparatorsAndLines) {
  // Separators without a statement between them add nothing to the tree. Inside parentheses or
  // brackets a line break is a mere blank. Elsewhere it ends the statement, so to carry an
  // expression over, the operator must close the first line: "x = a" followed by "-b" is two
  // statements, the second a negation.
  test_support::expectStructures({
      {"", "(program)"},
      {"\n;\n", "(program)"},
      {"x = 1; y = 2\nz = 3", "(program (= x INT(1)) (= y INT(2)) (= z INT(3)))"},
      {"f(1,\n  2)", "(call f INT(1) INT(2))"},
      {"[1,\n 2]", "(array INT(1) INT(2))"},
      // A statement ending with a block needs no separator.
      {"if (a) { b = 1 } c = 2", "(program (if a (block (= b INT(1)))) (= c INT(2)))"},
      // Postfix forms stay on the line of their operand.
      {"x = a\n(b)", "(program (= x a) b)"},
      {"x = a\n[1]", "(program (= x a) (array INT(1)))"},
      // A line break ends an expression even before an operator.
      {"x = a\n-b", "(program (= x a) (neg b))"},
      // Juxtaposed literals stay on one line.
      {"x = 1 2\n3", "(program (= x (vec INT(1) INT(2))) INT(3))"},
  }, structureOf);
}

}  // namespace vlm::script::parser_statement_test

// Operators, precedence, indexing and member access.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;
// Evaluates short scripts in the fixture's session and compares either the described result, type
// first and then value, or the error text. An expected error may be just a fragment of the
// message, and an empty one accepts whatever error comes. Tests that need a table call
// `defineTable` first, which provides `t` with the columns a = 1 2 and b = 3 4.
class EvalExpressions : public ScriptTest {};

TEST_F(EvalExpressions, OperatorsBindWithTheirPrecedence) {
  // Some rows turn on the grouping. `6 & 3 == 2` is (6 & 3) == 2 and true, unlike in C; `not 1 ==
  // 2` is (not 1) == 2 and false. `/` on integers rounds down, so -7 / 2 is -4, while `\` divides
  // to a DOUBLE.
  expectValues({
      {"1 + 2 * 3", "INT 7"},
      {"(1 + 2) * 3", "INT 9"},
      {"10 - 4 - 3", "INT 3"},
      {"7 / 2", "INT 3"},
      {"-7 / 2", "INT -4"},
      {"7 \\ 2", "DOUBLE 3.5"},
      {"7 % 3", "INT 1"},
      {"2 * -3", "INT -6"},
      {"-(2 + 3)", "INT -5"},
      {"1 + 2 == 3", "BOOL true"},
      {"1 < 2 and 2 < 1", "BOOL false"},
      {"1 < 2 or 2 < 1", "BOOL true"},
      {"!true", "BOOL false"},
      {"not 1 == 2", "BOOL false"},
      {"6 & 3 == 2", "BOOL true"},
      {"6 | 1", "INT 7"},
      {"6 ^ 3", "INT 5"},
      {"1 + 2l", "LONG 3"},
      {"1 + 0.5", "DOUBLE 1.5"},
      {"1 2 3 + 10", "INT[] [11,12,13]"},
      {"1 2 3 * 1 2 3", "INT[] [1,4,9]"},
      {"2 in 1 2 3", "BOOL true"},
      {"5 not in 1 2 3", "BOOL true"},
      {"1:3", "INT PAIR 1 : 3"},
      {"x = 5; x > 1 and x < 10", "BOOL true"},
  });
}

TEST_F(EvalExpressions, NullsPropagateThroughArithmeticAndCompareAsSmallest) {
  // A null keeps the type of the result (INT, DOUBLE), whereas comparisons never give null: `00i`
  // sorts below 1 and equals itself.
  expectValues({
      {"00i + 1", "INT "},
      {"1.5 * 00F", "DOUBLE "},
      {"00i < 1", "BOOL true"},
      {"00i == 00i", "BOOL true"},
  });
}

TEST_F(EvalExpressions, IndexingSlicingAndMembers) {
  defineTable();
  // Slices leave out their end: `x[1:3]` takes items 1 and 2, and `t[1:2]` is a single row. A
  // negative start counts from the end, so `x[-2:]` is the last two.
  expectValues({
      {"x = 10 20 30 40; x[1]", "INT 20"},
      {"x = 10 20 30 40; x[1:3]", "INT[] [20,30]"},
      {"x = 10 20 30 40; x[2:]", "INT[] [30,40]"},
      {"x = 10 20 30 40; x[:1]", "INT[] [10]"},
      {"x = 10 20 30 40; x[-2:]", "INT[] [30,40]"},
      {"x = 10 20 30 40; x[0 2]", "INT[] [10,30]"},
      {"d = {`a: 1, `b: 2}; d[`b]", "INT 2"},
      {"d = {\"a\": 1}; d.a", "INT 1"},
      {"t.b", "INT[] [3,4]"},
      {"t[`a]", "INT[] [1,2]"},
      {"t[1][`b]", "INT 4"},
      {"t[1:2].rows()", "INT 1"},
      {"t[1:].b", "INT[] [4]"},
  });
}

TEST_F(EvalExpressions, MethodCallSyntaxCallsTheFunctionWithTheTargetFirst) {
  defineTable();
  // In `t.a.max()` the column is read first and then becomes the argument of `max`.
  expectValues({
      {"x = 1 2 3; x.sum()", "LONG 6"},
      {"(1 2 3).size()", "INT 3"},
      {"t.a.max()", "INT 2"},
  });
}

TEST_F(EvalExpressions, BadOperandsAndNamesFailWithClearMessages) {
  defineTable();
  // Columns count from 1: in `x = 1; x(2)` the called `x` is the eighth character.
  expectErrors({
      {"y + 1", "Variable [y] is not defined (line 1, column 1)"},
      {"x = 1\nfoo(x)", "The function [foo] is not defined (line 2, column 1)"},
      {"x = 1; x(2)", "[x] is an INT, not a function (line 1, column 8)"},
      {"1 + `a", "add"},
      {"x = 1 2 3; x[1:2:3]", ""},
      {"x = 1; x.nothing", "has no member [nothing]"},
      {"t.zz", "The table has no column [zz]"},
      {"1(2)", "An INT is called, but only functions can be (line 1, column 1)"},
  });
}

// Failures inside operators and calls name the place of the operator or call; a
// failure that names a place already (inside a function body) keeps it.
TEST_F(EvalExpressions, TypeAndArgumentCountErrorsNameTheirPlace) {
  run("def k(a) { return a }\ndef bad() {\n  return 1 + `a\n}");
  // A method call counts its target, so `(1 2 3).avg(1)` reports two arguments and is placed at
  // the target, column 2.
  expectErrors({
      {"x = 1\ny = x + `a", "Incompatible operand types for add: INT and SYMBOL (line 2, column 7)"},
      {"z = -`a", "(line 1, column 5)"},
      {"sum(1, 2)", "The function [sum] expects 1 argument(s), but the actual number of arguments is: 2 (line 1, column 1)"},
      {"x = 0\nk(1, 2)", "The function [k] expects 1 argument(s), but the actual number of arguments is: 2 (line 2, column 1)"},
      {"(1 2 3).avg(1)", "The function [avg] expects 1 argument(s), but the actual number of arguments is: 2 (line 1, column 2)"},
      {"bad()", "Incompatible operand types for add: INT and SYMBOL (line 3, column 12)"},
      {"class P2 { x :: INT; def P2(a) { x = a } }\nP2(1, 2)", "(line 2, column 1)"},
      {"x = 1; x += `a", "(line 1, column 8)"},
  });
  // The message with its place is what catch sees.
  EXPECT_EQ(show("try { sum(1, 2) } catch (ex) { m = ex }; m"),
            "STRING The function [sum] expects 1 argument(s), but the actual number of arguments is: 2 (line 1, column 7)");
}

// case when takes the first branch whose condition holds; with vector conditions
// (columns of a query) it decides element by element, a null condition not holding.
TEST_F(EvalExpressions, CaseWhenChoosesPerElementOnVectors) {
  // The last row is null, which compares as smallest, so `x > 4` and `x > 2` both fail there and
  // it gets the else value or a null.
  run("t = table(1 5 3 00i as x)");
  // Row 5 meets both conditions of the `big`/`mid` case, and the first one wins. Branches of
  // different types share one result type: 1.5 and 0 give a DOUBLE column. Without an else, a
  // scalar case gives VOID and a vector one gives nulls.
  expectValues({
      {"case when 1 > 2 then 1 else 2 end", "INT 2"},
      {"case when 1 > 2 then 1 end", "VOID "},
      {"x = 1 5 3; eval(<case when x > 2 then x * 10 else -1 end>)", "INT[] [-1,50,30]"},
      {"exec case when x > 4 then `big when x > 2 then `mid end from t", "SYMBOL[] [,big,mid,]"},
      {"exec case when x > 4 then 1.5 when true then 0 end from t", "DOUBLE[] [0,1.5,0,0]"},
      {"exec case when false then 1 when x > 2 then 2 else 3 end from t", "INT[] [3,2,2,3]"},
  });
  // Numbers are not taken as conditions. In the second script the condition has three elements but
  // the branch only two; the error points at the branch value, column 33.
  expectErrors({
      {"x = 1 5 3; case when x then 1 else 0 end", "A condition of case when must be BOOL, not an INT VECTOR (line 1, column 22)"},
      {"x = 1 5 3; case when x > 2 then 1 2 else 0 end", "(line 1, column 33)"},
  });
}

}  // namespace
}  // namespace vlm::script

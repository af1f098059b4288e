// Operators, precedence, indexing and member access.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;
class EvalExpressions : public ScriptTest {};

TEST_F(EvalExpressions, OperatorsBindWithTheirPrecedence) {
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
  expectValues({
      {"00i + 1", "INT "},
      {"1.5 * 00F", "DOUBLE "},
      {"00i < 1", "BOOL true"},
      {"00i == 00i", "BOOL true"},
  });
}

TEST_F(EvalExpressions, IndexingSlicingAndMembers) {
  defineTable();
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
  expectValues({
      {"x = 1 2 3; x.sum()", "LONG 6"},
      {"(1 2 3).size()", "INT 3"},
      {"t.a.max()", "INT 2"},
  });
}

TEST_F(EvalExpressions, BadOperandsAndNamesFailWithClearMessages) {
  defineTable();
  expectErrors({
      {"y + 1", "Variable [y] is not defined (line 1, column 1)"},
      {"x = 1\nfoo(x)", "The function [foo] is not defined (line 2, column 1)"},
      {"x = 1; x(2)", "[x] is a INT, not a function (line 1, column 8)"},
      {"1 + `a", "add"},
      {"x = 1 2 3; x[1:2:3]", ""},
      {"x = 1; x.nothing", "has no member [nothing]"},
      {"t.zz", "The table has no column [zz]"},
  });
}

}  // namespace
}  // namespace vlm::script

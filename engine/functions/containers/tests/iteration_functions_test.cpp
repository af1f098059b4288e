/*
 * Runs scripts that apply a function to items, rows, columns or groups, and compares the results
 * with values worked out by hand. Results that are matrices are checked as flat lists of doubles,
 * read column by column. Each test sets up its variables first and its later checks read them from
 * the same session.
 */
#include <gtest/gtest.h>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::iteration_functions_test {

constexpr double ND = DOUBLE_NULL;

class Iteration : public builtin_test_support::ScriptBuiltinTest {};

TEST_F(Iteration, EachAtIndexesItemByItem) {
  // The index is a tuple: its first item, the vector 0 2, selects two elements and gives a vector,
  // while its second, the scalar 1, gives a scalar.
  run("r = eachAt(10 20 30, [0 2, 1])");
  expectValues({
      {"r[0]", "INT[] [10,30]"},
      {"r[1]", "INT 20"},
      {"eachAt(10 20 30, 2 0)", "INT[] [30,10]"},
      {"eachAt(x -> x * 2, 1 2 3)", "INT[] [2,4,6]"},
      {"eachAt(dict(`a`b, 1 2), `b`a)", "INT[] [2,1]"},
  });
}

TEST_F(Iteration, ByRowAndByColumn) {
  run("m = matrix(1 2, 3 4)");  // rows (1, 3) and (2, 4)
  expectValues({
      {"byRow(sum, m)", "LONG[] [4,6]"},
      {"byRow(sum, arrayVector(2 3, 1 2 3))", "LONG[] [3,3]"},
      {"byRow(cumsum, arrayVector(2 3, 1 2 3))", "LONG[][] [[1,3],[3]]"},
      {"byColumn(sum, m)", "LONG[] [3,7]"},
      {"byColumn(sum, [1 2, 3 4])", "LONG[] [3,7]"},
      {"byColumn(avg, table(1 3 as a, 2.0 6.0 as b)).b", "DOUBLE[] [4]"},
      {"byColumn(cumsum, table(1 3 as a, 2 6 as b)).b", "LONG[] [2,8]"},
  });
  // The rows accumulate to (1, 4) and (2, 6); listed by column that is 1, 2, 4, 6.
  expectDoubles("byRow(cumsum, m)", {1, 2, 4, 6});
  expectDoubles("byColumn(cumsum, m)", {1, 3, 3, 7});
  // For the row (1, 3) the filter keeps only 3, a vector of one element, which is neither a scalar
  // nor as long as the row.
  expectErrors({
      {"byRow(sum, 1 2 3)", "byRow expects a matrix or an array vector"},
      {"byRow(x -> x[x > 1], m)", "func must give a scalar, or a vector as long as its argument"},
      {"byColumn(sum, 1)", "byColumn expects"},
  });
}

TEST_F(Iteration, GroupbyAndRegroup) {
  // Keys come out sorted, not in order of appearance: a sums 2 and 4, b sums 1 and 3.
  run("r = groupby(sum, 1 2 3 4, `b`a`b`a)");
  expectValues({{"r.key", "SYMBOL[] [a,b]"}, {"r.value", "LONG[] [6,4]"}});
  // Group 2 holds values 1 and 3 with weights 1 and 2, so its weighted average is (1 + 6) / 3.
  expectDoubles("groupby(wavg, [1.0 2.0 3.0, 1 1 2], 2 1 2).value", {2, 7.0 / 3});
  run("m = matrix(1 2 3 4, 5 6 7 8)");  // rows (1,5) (2,6) (3,7) (4,8)
  // Rows 2 and 4 form group a, giving 6 and 14; rows 1 and 3 form b, giving 4 and 12.
  expectDoubles("regroup(m, `b`a`b`a, sum)", {6, 4, 14, 12});
  expectValues({{"rowNames(regroup(m, `b`a`b`a, sum))", "SYMBOL[] [a,b]"}});
  expectDoubles("regroup(m, 1 1, avg, false)", {3, 4, 5, 6});
  // With false the labels group columns, and sorting puts label 1, the second column, first.
  expectDoubles("regroup(m, 2 1, max, false)", {5, 6, 7, 8, 1, 2, 3, 4});
  expectValues({{"shape(regroup(matrix(INT, 0, 2), array(INT, 0), sum))", "INT PAIR 0 : 2"}});
  expectErrors({
      {"groupby(cumsum, 1 2, 1 1)", "func must give a scalar for every group"},
      {"groupby(sum, 1 2, 1 1 1)", "groupingCol must be a vector as long as the arguments"},
      {"regroup(m, 1 2, sum)", "an element for every row"},
      {"regroup(1 2, 1 2, sum)", "regroup expects a matrix"},
  });
}

TEST_F(Iteration, PcrossWithNullFillAndIterate) {
  // A null is filled only when the other operand has a value: 3 plus null gives 3 with fill 0, but
  // two nulls stay null.
  expectValues({
      {"eqObj(pcross(add, 1 2, 10 20 30), cross(add, 1 2, 10 20 30))", "BOOL true"},
      {"eqObj(pcross(mul, 1 2), cross(mul, 1 2, 1 2))", "BOOL true"},
      {"withNullFill(add, 1 00i 3 00i, 10 20 00i 00i, 0)", "INT[] [11,20,3,]"},
      {"withNullFill(sub, 00i, 5, 100)", "INT 95"},
      {"withNullFill(add, 00i, 00i, 1)", "INT "},
  });
  // The operands themselves are left as they were.
  run("a = 1 00i; b = 00i 2; withNullFill(add, a, b, 0)");
  expectValues({{"a", "INT[] [1,]"}, {"b", "INT[] [,2]"}});
  // Each step is 0.5 times the previous result plus 1. In the call after it, the first step is 0.5
  // * 1 + 0.25 * 0 + 1 = 1.5. The null input yields null but doesn't enter the history, so the
  // last step still weighs 1.5 and 1: 0.75 + 0.25 + 1 = 2.
  expectDoubles("iterate(1, 0.5, 1 1 1)", {1.5, 1.75, 1.875});
  // init lists y[-2], y[-1]; coeffs weigh y[t-1], y[t-2].
  expectDoubles("iterate(0 1, 0.5 0.25, [1, 00F, 1])", {1.5, ND, 2.0});
  expectErrors({
      {"withNullFill(add, 1 2, 1 2 3, 0)", "same length"},
      {"iterate(1 2, 0.5, 1 2)", "same length"},
      {"iterate(00F, 0.5, 1 2)", "must not hold nulls"},
  });
}

}  // namespace vlm::iteration_functions_test

// Kind checks, order checks, duplicates, NaN and infinity, the null choosers and the
// approximate comparisons.
#include <cmath>

#include "engine/functions/tests/builtin_test_support.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::predicate_functions_test {

using script::test_support::ScriptTest;
class PredicateBuiltins : public ScriptTest {};

TEST_F(PredicateBuiltins, KindsOfValues) {
  // The constant is defined from C++ because the script's NULL is not the same thing: isVoid
  // accepts NULL, but isNothing does not.
  define("nothing", Util::voidConstant());
  // Decimals count as numeric, while BOOL, SYMBOL and dates do not. A dictionary is ordered only
  // when built with true as its third argument, and hasNull looks into a dictionary's values.
  expectValues({
      {"isNothing(nothing)", "BOOL true"},
      {"isNothing(NULL)", "BOOL false"},
      {"isVoid(NULL)", "BOOL true"},
      {"isVoid(00i)", "BOOL false"},
      {"isNumeric(1.5) && isNumeric(1 2) && isNumeric(decimal32(\"1\", 1))", "BOOL true"},
      {"isNumeric(`a) || isNumeric(true) || isNumeric(2024.01.02)", "BOOL false"},
      {"isOrderedDict(dict(`a`b, 1 2, true))", "BOOL true"},
      {"isOrderedDict(dict(`a`b, 1 2)) || isOrderedDict(1)", "BOOL false"},
      {"hasNull(1 2 3)", "BOOL false"},
      {"hasNull(1 00i 3)", "BOOL true"},
      {"hasNull([\"a\", \"\"])", "BOOL true"},
      {"hasNull(dict(`a`b, [1, 00i]))", "BOOL true"},
      {"hasNull(matrix(1 2, 3 4))", "BOOL false"},
  });
}

TEST_F(PredicateBuiltins, OrderChecks) {
  // The two families differ on nulls: 00i 1 2 is sorted but not monotonic. Equal neighbours are
  // accepted by both, and passing false to isSorted asks for descending order. An empty vector
  // counts as sorted.
  expectValues({
      {"isSorted(1 2 2 3)", "BOOL true"},
      {"isSorted(1 3 2)", "BOOL false"},
      {"isSorted(3 2 2, false)", "BOOL true"},
      {"isSorted(00i 1 2)", "BOOL true"},  // null sorts first
      {"isSorted(`a`b`c)", "BOOL true"},
      {"isSorted(array(4, 0))", "BOOL true"},
      {"isMonotonicIncreasing(1 1 2)", "BOOL true"},
      {"isMonotonic(1 1 2)", "BOOL true"},
      {"isMonotonicIncreasing(00i 1 2)", "BOOL false"},  // pandas: a null is never monotonic
      {"isMonotonicDecreasing(3.5 3.5 1)", "BOOL true"},
      {"isMonotonicDecreasing(1 2)", "BOOL false"},
  });
}

TEST_F(PredicateBuiltins, DuplicatesKeepFirstLastOrNone) {
  // The keep argument picks which of several equal values stays unmarked. In 1 2 1 3 2 1 the value
  // 1 stands at positions 0, 2 and 5: the default marks 2 and 5, LAST marks 0 and 2, and NONE
  // marks all three. The value 3 occurs once and is never marked. Nulls equal each other, and -0.0
  // equals 0.0.
  expectValues({
      {"isDuplicated(1 2 1 3 2 1)", "BOOL[] [false,false,true,false,true,true]"},
      {"isDuplicated(1 2 1 3 2 1, 1)", "BOOL[] [true,true,true,false,false,false]"},
      {"isDuplicated(1 2 1 3 2 1, \"NONE\")", "BOOL[] [true,true,true,false,true,true]"},
      {"isDuplicated(1 00i 00i)", "BOOL[] [false,false,true]"},
      {"isDuplicated([1.0, 00F, -0.0, 0.0])", "BOOL[] [false,false,false,true]"},
      {"isDuplicated(`a`b`a)", "BOOL[] [false,false,true]"},
      {"isDuplicated([1 1 2, `x`y`x])", "BOOL[] [false,false,false]"},  // rows of a tuple
      {"isDuplicated([1 1 1, `x`y`x])", "BOOL[] [false,false,true]"},
      {"isDuplicated(array(4, 0))", "BOOL[] []"},
  });
  // A tuple is compared row by row, so its vectors must be equally long for a row to exist at each
  // position.
  expectErrors({{"isDuplicated(1 2, 5)", "keep must be FIRST (0), LAST (1) or NONE (2)"},
                {"isDuplicated([1 2, 1 2 3])", "tuple of vectors of one length"}});
}

TEST_F(PredicateBuiltins, NanAndInfinity) {
  // NaN, -inf, the null and +inf as numpy data may bring them.
  define("x", builtin_test_support::doubles({1.0, std::nan(""), -HUGE_VAL, DOUBLE_NULL, HUGE_VAL}));
  // Passing true makes nulls count as well, which raises the count for x from 3 to 4. An INT
  // vector holds neither NaN nor infinity, so only its nulls can ever count. nanInfFill replaces
  // NaN and both infinities but leaves the null in place.
  expectValues({
      {"isNanInf(x)", "BOOL[] [false,true,true,false,true]"},
      {"isNanInf(x, true)", "BOOL[] [false,true,true,true,true]"},
      {"countNanInf(x)", "INT 3"},
      {"countNanInf(x, true)", "INT 4"},
      {"countNanInf(1 00i)", "INT 0"},
      {"countNanInf(1 00i, true)", "INT 1"},
      {"nanInfFill(x, 9)", "DOUBLE[] [1,9,9,,9]"},
      {"nanInfFill(1 2, 9)", "INT[] [1,2]"},
      {"isNanInf(matrix(x, x)).rows()", "INT 5"},
  });
}

TEST_F(PredicateBuiltins, ChoosingByNull) {
  // coalesce works position by position: the first place takes 1 from the second vector, the next
  // finds nulls in both and falls back to 9, and the last keeps 3. nullIf goes the other way and
  // turns a matching value into a null. nullCompare gives null as soon as a side is null, so even
  // eq of two nulls is not true.
  expectValues({
      {"ifValid(1 00i 3, 0)", "INT[] [1,0,3]"},
      {"ifValid(1 00i 3, 7 8 9)", "INT[] [1,8,3]"},
      {"nullIf(1 2 3 2, 2)", "INT[] [1,,3,]"},
      {"nullIf(`a`b, `b)", "SYMBOL[] [a,]"},
      {"nullIf(5, 5)", "INT "},
      {"coalesce(00i 00i 3, 1 00i 00i, 9)", "INT[] [1,9,3]"},
      {"coalesce(00F, 2.5)", "DOUBLE 2.5"},
      {"nullCompare(lt, 1 00i 3, 2)", "BOOL[] [true,,false]"},
      {"nullCompare(eq, 00i, 00i)", "BOOL "},
      {"nullCompare(eq, 1, 1)", "BOOL true"},
  });
  // A scalar such as the 9 above fits vectors of any length, but two vectors must agree.
  expectErrors({{"coalesce(1 2, 1 2 3)", "coalesce: the vector arguments must have one length."},
                {"nullCompare(1, 2, 3)", "nullCompare expects a comparison function first."}});
}

TEST_F(PredicateBuiltins, ApproximateEquality) {
  // eqFloat answers per element, while eqPercent and eqObj give one BOOL for the whole. The
  // default tolerance of eqPercent lies between the two cases: 100.005 is off by 0.005 percent and
  // passes, 100.02 is off by 0.02 percent and fails. Two nulls are equal, but a null never matches
  // a number. eqObj ignores the difference between INT and DOUBLE, yet a vector does not equal a
  // one-column matrix.
  expectValues({
      {"eqFloat(1.0, 1.0 + 1e-12)", "BOOL true"},
      {"eqFloat(1.0, 1.001)", "BOOL false"},
      {"eqFloat(1e12, 1e12 + 1e-2)", "BOOL true"},  // relative to the magnitude
      {"eqFloat([1.0, 00F, 00F], [1.0, 00F, 1.0], 0.1)", "BOOL[] [true,true,false]"},
      {"eqFloat(100, 101, 0.01)", "BOOL true"},
      {"eqPercent(100.0 200.0, 100.005 200.0)", "BOOL true"},
      {"eqPercent(100.0 200.0, 100.02 200.0)", "BOOL false"},
      {"eqPercent(100.0, 101.0, 0.01)", "BOOL true"},
      {"eqObj(1 2 3, [1.0, 2.0, 3.0])", "BOOL true"},
      {"eqObj(1 2 3, 1 2 4)", "BOOL false"},
      {"eqObj(1 2, 1 2 3)", "BOOL false"},
      {"eqObj([1.0, 00F], [1.05, 00F], 0.1)", "BOOL true"},
      {"eqObj([1.0, 00F], [1.0, 2.0])", "BOOL false"},
      {"eqObj(`a`b, `a`b)", "BOOL true"},
      {"eqObj(1 2, matrix(1 2))", "BOOL false"},
  });
  // Since eqFloat answers per element, unequal lengths are an error here, whereas eqObj simply
  // answers false.
  expectErrors({{"eqFloat(1, 2, -1)", "precision must not be negative"}, {"eqFloat(1 2, 1 2 3)", "must have the same length"}});
}

}  // namespace vlm::predicate_functions_test

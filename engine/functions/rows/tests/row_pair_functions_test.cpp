/*
 * Runs script expressions through the shared fixture and compares their values, their printed type
 * and text, or a piece of the error message. The RowPairs tests check that statistics over rows
 * and row pairs do not depend on how the rows are given, and how a plain vector pairs with rows.
 * The PairwiseNulls tests cover functions that work on two vectors element by element, where the
 * rule for nulls decides the result, and then demean and distance. Expected numbers are small
 * enough to work out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::row_pair_functions_test {

constexpr double ND = DOUBLE_NULL;

class RowPairs : public builtin_test_support::ScriptBuiltinTest {};

// The same two rows, (1, 2, 3, 4) and (2, null, 5, 3), given in every form the row
// functions read: the statistic of each row must not depend on the form.
TEST_F(RowPairs, StatisticsAcrossRowsOfEveryForm) {
  // Each vector is a column, so the first elements of the four vectors make row 0. The null sits
  // inside row 1, not at its end, so dropping it without dropping its partner would shift the
  // pairs.
  const std::vector<std::string> xs = {
      "matrix(1.0 2.0, 2.0 00F, 3.0 5.0, 4.0 3.0)",
      "fixedLengthArrayVector(1.0 2.0, 2.0 00F, 3.0 5.0, 4.0 3.0)",
      "table(1 2 as a, 2.0 00F as b, 3 5 as c, 4 3 as d)",
      "[1 2, 2.0 00F, 3 5, 4 3]",
  };
  // rowSize counts the null in row 1 and rowCount does not, hence 4 against 3.
  const std::vector<std::pair<std::string, std::vector<double>>> unary = {
      {"rowSum", {10, 10}}, {"rowSize", {4, 4}}, {"rowCount", {4, 3}}, {"rowMax", {4, 5}},
  };
  for (const auto& x : xs)
    for (const auto& [fn, expected] : unary) expectDoubles(fn + "(" + x + ")", expected);
  // Paired with the rows (2, 1, 5, 3) and (1, 1, 1, 1): complete pairs only.
  const std::vector<std::string> ys = {
      "matrix(2 1, 1 1, 5 1, 3 1)",
      "fixedLengthArrayVector(2 1, 1 1, 5 1, 3 1)",
      "table(2 1 as a, 1 1 as b, 5 1 as c, 3 1 as d)",
      "[2 1, 1 1, 5 1, 3 1]",
  };
  // Row 0 is x = 1 2 3 4 against y = 2 1 5 3; row 1 is x = 2 5 3 against y = 1 1 1.
  const std::vector<std::pair<std::string, std::vector<double>>> binary = {
      {"rowDot", {31, 10}},
      {"rowWsum", {31, 10}},
      {"rowWavg", {31.0 / 11, 10.0 / 3}},
      {"rowCorr", {0.5291502622129182, ND}},  // no spread in y
      {"rowCovar", {1.1666666666666665, 0}},
      {"rowBeta", {0.7, 0}},  // y on x: row 1 has a flat y
      {"rowEuclidean", {std::sqrt(7.0), std::sqrt(1 + 16 + 4.0)}},
      {"rowTanimoto", {31.0 / (30 + 39 - 31), 10.0 / (38 + 3 - 10)}},
  };
  for (size_t k = 0; k < xs.size(); ++k)
    for (const auto& [fn, expected] : binary) {
      // rowBeta takes the dependent variable first, so the operands are swapped. For row 0 the
      // products of deviations sum to 3.5 and the squared deviations of x to 5, giving 0.7;
      // unswapped it would be 3.5 / 8.75 = 0.4.
      std::string args = fn == "rowBeta" ? ys[k] + ", " + xs[k] : xs[k] + ", " + ys[k];
      expectDoubles(fn + "(" + args + ")", expected);
    }
}

TEST_F(RowPairs, AVectorIsOneRowThatMeetsEveryRow) {
  // The matrix rows are (1, 3) and (2, 4), so the vector gives 1 * 10 + 3 * 100 = 310 and 2 * 10 +
  // 4 * 100 = 420.
  expectDoubles("rowDot(matrix(1 2, 3 4), 10 100)", {310, 420});
  expectDoubles("rowWavg(fixedLengthArrayVector(1 2, 3 4), 1 3)", {2.5, 3.5});
  // Two plain vectors are columns: a row per element, as rowSum reads them.
  expectDoubles("rowDot(1 2 3, 4 5 6)", {4, 10, 18});
  // Table columns inside a select arrive as two plain vectors, so each record is a row of one
  // pair. The second has weight 0, and a zero weight sum gives null.
  expectDoubles("r = select rowWavg(a, b) as w from table(1 2 as a, 3 0 as b); r.w", {1, ND});
  // Row 0 has no complete pair and gives null, not a distance of 0.
  expectDoubles("rowEuclidean(matrix(00F 1.0, 00F 2.0), 0 0)", {ND, std::sqrt(5.0)});
}

// Numbers count as true when they are not zero: in rowAnd(matrix(1 0, 2 00i)) row 0 is (1, 2),
// true, and row 1 is (0, null), false from the 0 alone.
TEST_F(RowPairs, RowLogic) {
  // Nulls are skipped; a row of nulls gives null.
  expectValues({
      {"rowAnd(true false true, true true true)", "BOOL[] [true,false,true]"},
      {"rowOr(false false 00b, false true 00b)", "BOOL[] [false,true,]"},
      {"rowXor(true true false, true false false, 00b false false)", "BOOL[] [false,true,false]"},
      {"rowAnd(matrix(1 0, 2 00i))", "BOOL[] [true,false]"},
      {"rowOr(fixedLengthArrayVector(0 1, 0 0))", "BOOL[] [false,true]"},
  });
}

TEST_F(RowPairs, VectorDistances) {
  expectDoubles("euclidean(1 2 3 4.0, 2 1 5 3)", {std::sqrt(7.0)});
  expectDoubles("tanimoto(1 2 3 4.0, 2 1 5 3)", {0.8157894736842105});
  expectDoubles("euclidean(1 00F 3, 2 1 5)", {std::sqrt(5.0)});
  // Two zero vectors make the denominator 0 + 0 - 0, so the ratio is null.
  expectDoubles("tanimoto(0 0, 0 0)", {ND});
  // As aggregates they give one value per group.
  expectDoubles("t = table(`a`a`b as g, 1 2 3 as x, 1 4 3 as y); r = select euclidean(x, y) as d from t group by g; r.d", {2, 0});
}

TEST_F(RowPairs, BadShapesAreRefused) {
  // A scalar is no row for rowDot, though rowSum takes one as a constant column. A matrix has to
  // be rowSum's sole argument.
  expectErrors({
      {"rowDot(matrix(1 2, 3 4), matrix(1 2 3, 4 5 6))", "same number of rows"},
      {"rowDot(matrix(1 2, 3 4), 1 2 3)", "same length"},
      {"rowDot(fixedLengthArrayVector(1 2, 3 4), 1)", "rowDot expects"},
      {"rowSum(table(`a`b as s, 1 2 as x))", "rowSum does not support"},
      {"rowSum(matrix(1 2, 3 4), 1 2)", "rowSum takes one matrix"},
      {"euclidean(1 2, 1 2 3)", "same length"},
      {"euclidean(matrix(1 2, 3 4), matrix(1 2, 3 4))", "two numeric vectors"},
  });
  // No rows is valid input: the result is an empty vector that keeps its type.
  expectValues({{"rowDot(matrix(DOUBLE, 0, 2), matrix(DOUBLE, 0, 2))", "DOUBLE[] []"}});
}

class PairwiseNulls : public builtin_test_support::ScriptBuiltinTest {};

TEST_F(PairwiseNulls, ExtremesSkipNulls) {
  // A null gives way to the other value, and the result is null only where both are. An INT
  // operand with a DOUBLE one gives DOUBLE.
  expectValues({
      {"maxIgnoreNull(1 00i 3 00i, 2 5 1 00i)", "INT[] [2,5,3,]"},
      {"minIgnoreNull(1 00i 3 00i, 2 5 1 00i)", "INT[] [1,5,1,]"},
      {"maxIgnoreNull(1 00i 3, 2.5)", "DOUBLE[] [2.5,2.5,3]"},
      {"minIgnoreNull(00i, 4)", "INT 4"},
      {"maxIgnoreNull(2024.01.02 00d, 2024.01.01 2024.01.05)", "DATE[] [2024.01.02,2024.01.05]"},
  });
  expectErrors({{"maxIgnoreNull(1 2, 1 2 3)", "same length"}, {"maxIgnoreNull(2024.01.02, 1)", "can't compare"}});
}

TEST_F(PairwiseNulls, ContextAggregatesUseCompletePairs) {
  // Positions 1 and 2 each lack one side, which leaves the pairs (1, 1), (4, 2) and (5, 1). The
  // sums below use these three: x gives 10, y gives 4, and the squares of x give 1 + 16 + 25 = 42.
  run("x = 1 2 00i 4 5; y = 1.0 00F 3.0 2.0 1.0");
  expectValues({
      {"contextCount(x, y)", "INT 3"},
      {"contextSum(x, y)", "LONG 10"},
      {"contextSum(y, x)", "DOUBLE 4"},
      {"contextSum2(x, y)", "DOUBLE 42"},
      {"contextCount(00i 1, 2 00i)", "INT 0"},
      {"contextSum(00i 1, 2 00i)", "LONG "},
  });
  ConstantPtr s = run("crossStat(x, y)");
  ASSERT_EQ(s->size(), 6);
  // In order: pair count, sum of x, sum of y, sum of squares of x, sum of squares of y, sum of
  // products.
  std::vector<double> expected = {3, 10, 4, 42, 6, 1 + 8 + 5};
  for (INDEX i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(s->get(i)->getDouble(), expected[i]) << i;
  expectDoubles("t = table(`a`a`b`b as g, 1 2 3 00i as x, 1 00i 1 1 as y); r = select contextSum(x, y) as s from t group by g; r.s", {1, 3});
  expectErrors({{"contextSum(1 2, 1 2 3)", "same length"}, {"contextCount(1, 2)", "two vectors"}});
}

TEST_F(PairwiseNulls, DemeanAndDistance) {
  expectDoubles("demean(1 3 00i 5)", {-2, 0, ND, 2});
  // Each matrix column is centred on its own mean, 2 and 20 here.
  expectDoubles("demean(matrix(1 3, 10 30))", {-1, 1, -10, 10});
  // London to Paris, and half the equator.
  expectDoubles("distance(-0.1278, 51.5074, 2.3522, 48.8566)", {343556.06034104154}, 1e-6);
  // Arguments go longitude, latitude, longitude, latitude, in degrees, and the result is in
  // metres: half the circumference of a sphere of radius 6371000 is 20015086.796. A null
  // coordinate gives a null distance.
  expectDoubles("distance(0 0 00F, 0 0 0, 180 0 0, 0 0 0)", {20015086.79602057, 0, ND}, 1e-6);
  // A latitude beyond 90 degrees gives null, not an error.
  expectDoubles("distance(0, 91, 0, 0)", {ND});
  expectErrors({{"distance(1 2, 1, 1 2 3, 1)", "same length"}});
}

}  // namespace vlm::row_pair_functions_test

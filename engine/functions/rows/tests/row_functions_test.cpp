/*
 * Builds argument lists, calls the row builtins by name through the shared test support, and
 * compares the results as plain doubles. The first test feeds equal rows in three layouts through
 * one table of expected statistics, so a layout that is read wrongly shows up as its own "way".
 * The second covers scalars, null rows, empty input and refused shapes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/functions/tests/builtin_test_support.h"
#include "engine/values/array_vector.h"

namespace vlm::row_functions_test {

using namespace builtin_test_support;
constexpr double ND = DOUBLE_NULL;

// The same three rows given three ways: (1, 5, null), (2, null, null), (3, 4, 8).
std::vector<std::vector<ConstantPtr>> sameRows() {
  VectorPtr a = doubles({1, 2, 3}), b = doubles({5, ND, 4}), c = doubles({ND, ND, 8});
  VectorPtr m = doubles({1, 2, 3, 5, ND, 4, ND, ND, 8});
  m->reshape(3, 3);
  // Ends are cumulative: row 0 is flat[0..1], row 1 flat[2], row 2 flat[3..5]. The nulls are left
  // out here, and since they trail in the other two layouts, rowImax and rowImin give the same
  // positions in all three.
  VectorPtr ends = ints({2, 3, 6});
  VectorPtr flat = doubles({1, 5, 2, 3, 4, 8});
  ConstantPtr av(new ArrayVector(ends, flat));
  return {{a, b, c}, {m}, {av}};
}

TEST(RowBuiltins, RowsFromVectorsMatricesAndArrayVectors) {
  struct Row {
    const char* name;
    std::vector<double> expected;
  };
  // Row 2 is 3, 4, 8 with mean 5 and squared deviations 4 + 1 + 9 = 14, so rowVar is 14 / 2 = 7
  // and rowVarp 14 / 3. Row 1 has one value, which leaves the sample variance null but the
  // population variance 0.
  const std::vector<Row> rows = {
      {"rowSum", {6, 2, 15}},       {"rowAvg", {3, 2, 5}},        {"rowCount", {2, 1, 3}},
      {"rowMax", {5, 2, 8}},        {"rowMin", {1, 2, 3}},        {"rowProd", {5, 2, 96}},
      {"rowSum2", {26, 4, 89}},     {"rowVar", {8, ND, 7}},       {"rowVarp", {4, 0, 14.0 / 3}},
      {"rowStd", {std::sqrt(8.0), ND, std::sqrt(7.0)}},           {"rowImax", {1, 0, 2}},
      {"rowImin", {0, 0, 0}},
  };
  int way = 0;
  for (const auto& args : sameRows()) {
    for (const auto& r : rows) {
      ConstantPtr out = call(r.name, args);
      std::vector<double> got = doublesOf(out);
      ASSERT_EQ(got.size(), r.expected.size()) << r.name << " way " << way;
      for (size_t i = 0; i < got.size(); ++i) {
        if (r.expected[i] == ND) EXPECT_EQ(got[i], ND) << r.name << " way " << way << " row " << i;
        else EXPECT_NEAR(got[i], r.expected[i], 1e-12) << r.name << " way " << way << " row " << i;
      }
    }
    ++way;
  }
}

TEST(RowBuiltins, ScalarsBroadcastAndBadShapesAreRefused) {
  EXPECT_EQ(doublesOf(call("rowSum", {doubles({1, 2}), Util::createInt(10)})), (std::vector<double>{11, 12}));
  EXPECT_EQ(doublesOf(call("rowMax", {Util::createInt(1), Util::createInt(3)})), (std::vector<double>{3}));
  EXPECT_EQ(doublesOf(call("rowSum", {doubles({ND}), doubles({ND})})), (std::vector<double>{ND}));
  // A vector of one element is not stretched the way a scalar is.
  EXPECT_THROW(call("rowSum", {doubles({1, 2}), doubles({1})}), IllegalArgumentException);
  EXPECT_THROW(call("rowSum", {texts({"a"})}), IllegalArgumentException);
  EXPECT_EQ(call("rowSum", {doubles({})})->size(), 0);
}

}  // namespace vlm::row_functions_test

/*
 * Runs the kernels directly on small int, double and char arrays and compares whole output
 * vectors. Shifts and fills are table driven, and a failing row prints its parameters. The
 * arithmetic test also covers in-place use, an empty input and results that do not fit the element
 * type.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/functions/sequences/sequence_kernels.h"

namespace vlm::sequence_kernels_test {

using namespace vlm::kernels;
// Vector equality can check nulls because they are ordinary comparable values; a NaN would never
// equal itself.
constexpr double ND = DOUBLE_NULL;
constexpr int NI = INT_NULL;

TEST(SequenceKernels, ShiftsFillVacatedPositionsWithNull) {
  std::vector<int> x = {1, 2, NI, 4};
  struct Row {
    long long steps;
    std::vector<int> expected;
  };
  // A shift by the full length, 4, leaves nothing, and the step of -(1LL << 40) does not fit a
  // 32-bit index.
  const std::vector<Row> rows = {
      {1, {NI, 1, 2, NI}}, {-1, {2, NI, 4, NI}}, {0, {1, 2, NI, 4}}, {4, {NI, NI, NI, NI}}, {-(1LL << 40), {NI, NI, NI, NI}},
  };
  for (const auto& r : rows) {
    std::vector<int> out(4);
    shiftValues(x.data(), 4, r.steps, out.data());
    EXPECT_EQ(out, r.expected) << r.steps;
  }
}

TEST(SequenceKernels, DifferencesRatiosAndPercentChanges) {
  std::vector<double> x = {2, 4, ND, 8, 0, 5};
  std::vector<double> d(6), r(6), pc(6), pc2(6);
  differences(x.data(), 6, d.data());
  EXPECT_EQ(d, (std::vector<double>{ND, 2, ND, ND, -8, 5}));
  ratiosOf(x.data(), 6, 1, r.data());
  EXPECT_EQ(r, (std::vector<double>{ND, 2, ND, ND, 0, ND}));  // division by zero gives null
  percentChangeOf(x.data(), 6, 1, pc.data());
  EXPECT_EQ(pc, (std::vector<double>{ND, 1, ND, ND, -1, ND}));
  // With lag 3, index 3 gives 8 / 2 - 1 = 3, index 4 gives 0 / 4 - 1 = -1, and index 5 has a null
  // divisor.
  percentChangeOf(x.data(), 6, 3, pc2.data());
  EXPECT_EQ(pc2, (std::vector<double>{ND, ND, ND, 3, -1, ND}));
  // In place, as the null fills allow.
  std::vector<int> y = {5, 7, NI};
  // The original 5 must be remembered after y[0] becomes null, or y[1] would be null instead of 2.
  differences(y.data(), 3, y.data());
  EXPECT_EQ(y, (std::vector<int>{NI, 2, NI}));
  differences(y.data(), 0, y.data());
  // Overflowing differences are null rather than wrapped; the sentinel never appears as a value.
  std::vector<int> wide = {INT32_MAX, -2, INT32_MAX - 1};
  std::vector<int> wd(3);
  differences(wide.data(), 3, wd.data());
  EXPECT_EQ(wd, (std::vector<int>{NI, NI, NI}));
  // 100 to -100 is -200, outside a char, while 27 - (-100) = 127 just fits.
  std::vector<char> small = {100, -100, 27};
  std::vector<char> sd(3);
  differences(small.data(), 3, sd.data());
  EXPECT_EQ(sd, (std::vector<char>{CHAR_NULL, CHAR_NULL, 127}));
}

TEST(SequenceKernels, FillsCarryValuesAcrossNullRunsUpToTheLimit) {
  std::vector<int> x = {NI, 1, NI, NI, NI, 5, NI};
  struct Row {
    bool forward;
    long long limit;
    std::vector<int> expected;
  };
  // The three-null run shows the limit: forward with 2 leaves index 4 null, backward with 1 fills
  // only index 4. The 5 resets the count, so index 6 is filled again going forward.
  const std::vector<Row> rows = {
      {true, -1, {NI, 1, 1, 1, 1, 5, 5}},
      {true, 2, {NI, 1, 1, 1, NI, 5, 5}},
      {false, -1, {1, 1, 5, 5, 5, 5, NI}},
      {false, 1, {1, 1, NI, NI, 5, 5, NI}},
  };
  for (const auto& r : rows) {
    std::vector<int> out(7);
    if (r.forward) forwardFill(x.data(), 7, r.limit, out.data());
    else backwardFill(x.data(), 7, r.limit, out.data());
    EXPECT_EQ(out, r.expected) << r.forward << " " << r.limit;
  }
}

}  // namespace vlm::sequence_kernels_test

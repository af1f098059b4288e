// Buckets, cut points, digitize and searchsorted (against numpy) and the k-th smallest.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::binning_functions_test {

using script::test_support::ScriptTest;
// Adds nothing to ScriptTest; the empty subclass only gives these tests a suite name of their own.
class Binning : public ScriptTest {};

// Buckets are half-open: 10:18 in 4 parts has width 2, so 10 and 11 fall in 0, 17 in 3, and 18 is
// already outside and gives null. With the final true, outliers get buckets of their own: 9 goes
// to 0, the inner buckets shift to 1 to 4, and 18 goes to 5. A null stays null and is not counted.
TEST_F(Binning, EqualWidthBuckets) {
  expectValues({
      {"bucket(9 10 11 12 13 14 15 16 17 18 19 20, 10:18, 4)", "INT[] [,0,0,1,1,2,2,3,3,,,]"},
      {"bucket(9 10 17 18 00i, 10:18, 4, true)", "INT[] [0,1,4,5,]"},
      {"bucket([10.5, 17.99], 10.0:18.0, 4)", "INT[] [0,3]"},
      {"bucketCount(9 10 11 12 13 14 15 16 17 18 19 20, 10:18, 4)", "INT[] [2,2,2,2]"},
      {"bucketCount(9 10 11 12 13 14 15 16 17 18 19 20 00i, 10:18, 4, true)", "INT[] [1,2,2,2,2,3]"},
      {"bucket(2024.01.01 2024.01.20, 2024.01.01:2024.02.01, 31)", "INT[] [0,19]"},
  });
  expectErrors({{"bucket(1 2, 5:1, 2)", "bucket: dataRange must have low < high."},
                {"bucket(1 2, 1:5, 0)", "bucket: bucketNum must be a positive integer."},
                {"bucketCount(1 2, 1 2 3, 2)", "bucketCount: dataRange must be a pair low:high."}});
}

// n bins give n + 1 points: the first value of each bin in sorted order, then the maximum. Eight
// values in 4 bins start at 1, 3, 5 and 7 and close with 8. Nulls are dropped first, and the
// frequencies 1 1 2 stand for 1 2 3 3, whose second half starts at 3.
TEST_F(Binning, CutPointsSplitCountsEvenly) {
  expectValues({
      {"cutPoints(1..8, 2)", "INT[] [1,5,8]"},
      {"cutPoints(8 3 1 6 2 7 5 4, 4)", "INT[] [1,3,5,7,8]"},
      {"cutPoints([1.0, 00F, 2.0, 3.0], 1)", "DOUBLE[] [1,3]"},
      {"cutPoints(1 2 3, 2, 1 1 2)", "INT[] [1,3,3]"},  // 3 counts twice
  });
  expectErrors({{"cutPoints(1 2, 3)", "binNum must be between 1 and the number of non-null values."},
                {"cutPoints(1 2, 1, [1, -1])", "cutPoints: freq must not be negative."}});
}

// Reference values from numpy.digitize and numpy.searchsorted.
TEST_F(Binning, DigitizeAndSearchsorted) {
  // 1.0 and 4.0 lie exactly on edges, so they alone change when the last argument turns true: for
  // ascending bins 4.0 moves from 4 to 3, for descending bins from 1 to 2.
  define("x", run("[0.2, 6.4, 3.0, 1.6, 1.0, 4.0]"));
  expectValues({
      {"digitize(x, [0.0, 1.0, 2.5, 4.0, 10.0])", "INT[] [1,4,3,2,2,4]"},
      {"digitize(x, [0.0, 1.0, 2.5, 4.0, 10.0], true)", "INT[] [1,4,3,2,1,3]"},
      {"digitize(x, [10.0, 4.0, 2.5, 1.0, 0.0])", "INT[] [4,1,2,3,3,1]"},
      {"digitize(x, [10.0, 4.0, 2.5, 1.0, 0.0], true)", "INT[] [4,1,2,3,4,2]"},
      {"digitize(00F, 1 2)", "INT "},
      {"lowerBound(1 2 2 3 5, 0 2 4 6)", "INT[] [0,1,4,5]"},
      {"lowerBound(1 2 2 3 5, 3)", "INT 3"},
      {"lowerBound(`a`c`e, `d)", "INT 2"},
      {"lowerBound(2024.01.01 2024.02.01, 2024.01.15)", "INT 1"},
  });
  expectErrors({{"digitize(1 2, 3 1 2)", "digitize: bins must be monotonic."},
                {"lowerBound(`a`b, 1)", "lowerBound: X and Y must both be texts or both be numbers."}});
}

// Integral and temporal values are compared as integers: nanosecond times of today and
// LONG values past 2^53, which a double rounds together, keep their order.
TEST_F(Binning, NanosecondTimesAndLargeIntegersArePlacedExactly) {
  define("t", run("2024.01.02T09:30:00.000000000 + (4 2 3 1 7)"));
  define("edges", run("2024.01.02T09:30:00.000000000 + (0 2 5)"));
  define("big", run("9007199254740992 + (1 0 3 2)"));
  // As doubles, 2^53 + 1 would round to 2^53 and lowerBound would answer 0 instead of 1. The last
  // bucket range spans 2^64 - 2, more than a signed 64-bit difference holds; 0 lies exactly
  // halfway and so opens bucket 2.
  expectValues({
      {"cutPoints(t, 2)", "NANOTIMESTAMP[] [2024.01.02T09:30:00.000000001,2024.01.02T09:30:00.000000003,"
                          "2024.01.02T09:30:00.000000007]"},
      {"cutPoints(big, 2)", "LONG[] [9007199254740992,9007199254740994,9007199254740995]"},
      {"digitize(t, edges)", "INT[] [2,2,2,1,3]"},
      {"digitize(t, reverse(edges), true)", "INT[] [1,2,1,2,0]"},
      {"lowerBound(edges, t)", "INT[] [2,1,2,1,3]"},
      {"lowerBound(sort(big), 9007199254740993)", "INT 1"},
      {"bucket(t, edges[0]:edges[2], 5)", "INT[] [4,2,3,1,]"},
      {"bucketCount(t, edges[0]:edges[2], 5, true)", "INT[] [0,0,1,1,1,1,1]"},
      {"bucket(-9223372036854775807 0 9223372036854775806, -9223372036854775807:9223372036854775807, 4)",
       "INT[] [0,2,3]"},
  });
}

// k counts from 1 and nulls are skipped: 1 3 5 9 remain, so k = 4 is 9.
TEST_F(Binning, KthSmallest) {
  expectValues({
      {"searchK(5 00i 3 9 1, 1)", "INT 1"},
      {"searchK(5 00i 3 9 1, 4)", "INT 9"},
      {"searchK(`b`a`c, 2)", "SYMBOL b"},
  });
  expectErrors({{"searchK(1 2, 3)", "searchK: k must be between 1 and the number of non-null values."}});
}

}  // namespace vlm::binning_functions_test

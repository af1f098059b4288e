/*
 * Runs script expressions for the row functions whose results are themselves rows: moves, ranks,
 * picks, alignment and grouping. Most inputs are small matrices or array vectors, and the checks
 * look at element type and row lengths as well as values. Where an array vector is built from a
 * vector such as 2 5, those numbers are cumulative row ends, so the rows hold 2 and 3 values.
 * Matrix results read as doubles come out column by column, not row by row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::row_shape_functions_test {

constexpr double ND = DOUBLE_NULL;

class RowShape : public builtin_test_support::ScriptBuiltinTest {};

TEST_F(RowShape, MovesKeepTypeAndShape) {
  run("m = matrix(1 2, 3 4, 5 6)");  // rows (1, 3, 5) and (2, 4, 6)
  // The moved rows are (null, 1, 3) and (null, 2, 4), listed here by column. A positive step moves
  // values to later positions.
  expectDoubles("rowMove(m, 1)", {ND, ND, 1, 2, 3, 4});
  expectDoubles("rowNext(m)", {3, 4, 5, 6, ND, ND});
  expectDoubles("rowMove(m, -5)", {ND, ND, ND, ND, ND, ND});
  // Steps near the 64-bit limits must act like any step past the row's end, so the position
  // arithmetic must not wrap around.
  expectDoubles("rowMove(m, -9223372036854775807)", {ND, ND, ND, ND, ND, ND});
  expectValues({{"rowMove(arrayVector([3], 1 2 3), 9223372036854775807)", "INT[][] [[,,]]"}});
  expectValues({
      {"typestr(rowPrev(m))", "STRING INT MATRIX"},
      {"shape(rowPrev(m))", "INT PAIR 2 : 3"},
      {"rowPrev(arrayVector(2 5, 2024.01.01 2024.01.02 2024.01.03 2024.01.04 2024.01.05))",
       "DATE[][] [[,2024.01.01],[,2024.01.03,2024.01.04]]"},
      {"rowNext(arrayVector(1 1, [1.5]))", "DOUBLE[][] [[],[]]"},
  });
  // Moving a table's rows moves whole columns under fixed names, so b takes a's INT values and c
  // takes b's DOUBLE values. The text column falls off the end, and a is left as INT nulls.
  run("t = rowMove(table(1 2 as a, 3.5 4.5 as b, `x`y as c), 1)");
  expectValues({
      {"t.a", "INT[] [,]"},
      {"t.b", "INT[] [1,2]"},
      {"t.c", "DOUBLE[] [3.5,4.5]"},
      {"rowPrev([1 2, `a`b])[1]", "INT[] [1,2]"},
  });
  expectErrors({{"rowMove(1 2 3, 1)", "rowMove expects a matrix or an array vector"}, {"rowMove(m, 1.5)", "steps"}});
}

TEST_F(RowShape, RanksInsideEachRow) {
  // Rows (4, 1) and (3, 3, 1).
  run("a = arrayVector(2 5, 4 1 3 3 1)");
  // Ranks start at 0, and ties share the lowest rank by default. With percent, rowRank divides
  // rank + 1 by the row length, so 4 1 3 2 gives 1, 0.25, 0.75, 0.5. rowDenseRank divides by the
  // number of distinct values instead: (3, 3, 1) has two, giving 1, 1, 0.5.
  expectValues({
      {"rowRank(a)", "INT[][] [[1,0],[1,1,0]]"},
      {"rowRank(a, false)", "INT[][] [[0,1],[0,0,2]]"},
      {"rowRank(a, true, NULL, true, \"max\")", "INT[][] [[1,0],[2,2,0]]"},
      {"rowRank(a, true, NULL, true, \"first\")", "INT[][] [[1,0],[1,2,0]]"},
      {"rowRank(a, true, NULL, true, \"average\")", "DOUBLE[][] [[1,0],[1.5,1.5,0]]"},
      {"rowRank(a, true, 2)", "INT[][] [[1,0],[0,0,0]]"},
      {"rowRank(arrayVector([4], 4 1 3 2), true, NULL, true, \"min\", true)", "DOUBLE[][] [[1,0.25,0.75,0.5]]"},
      {"rowDenseRank(a)", "INT[][] [[1,0],[1,1,0]]"},
      {"rowDenseRank(a, false)", "INT[][] [[0,1],[0,0,1]]"},
      {"rowDenseRank(a, true, true, true)", "DOUBLE[][] [[1,0.5],[1,1,0.5]]"},
      // Nulls rank null, or as the smallest values when not ignored.
      {"rowRank(arrayVector([3], 2.0 00F 1.0))", "INT[][] [[1,,0]]"},
      {"rowRank(arrayVector([3], 2.0 00F 1.0), true, NULL, false)", "INT[][] [[2,0,1]]"},
  });
  // A matrix keeps its shape; a table its column names.
  expectDoubles("rowRank(matrix(3 1, 1 1, 2 00F))", {2, 0, 0, 0, 1, ND});
  expectValues({{"rowRank(table(3 1 as x, 1 1 as y)).y", "INT[] [0,0]"}});
  expectErrors({{"rowRank(a, true, 0)", "groupNum must be a positive integer"},
                {"rowRank(a, true, NULL, true, \"dense\")", "tiesMethod must be"}});
}

TEST_F(RowShape, PicksByPositionOrMask) {
  run("m = matrix(1 2, 3 4, 5 6)");  // rows (1, 3, 5) and (2, 4, 6)
  // Given a mask alone, rowAt returns the positions of the true values; given data and a mask, the
  // values there. A vector picks one value per row, so 2 0 takes 5 from row 0 and 2 from row 1. A
  // position past the row's end or a null position gives null.
  expectValues({
      {"rowAt(matrix(true false, false true, true true))", "INT[][] [[0,2],[1,2]]"},
      {"rowAt(m, 2 0)", "INT[] [5,2]"},
      {"rowAt(m, 3 00i)", "INT[] [,]"},
      {"rowAt(m, arrayVector(2 3, 2 0 1))", "INT[][] [[5,1],[4]]"},
      {"rowAt(m, matrix(true false, false false, true true))", "INT[][] [[1,5],[6]]"},
      {"rowAt(arrayVector(1 3, `a`b`c), 0 1)", "SYMBOL[] [a,c]"},
  });
  // A matrix as second argument has to be boolean; the last case shows that 1 and 0 do not stand
  // in for a mask.
  expectErrors({
      {"rowAt(m, 0 1 2)", "a position for every row"},
      {"rowAt(m, 0.5 1.5)", "integral positions"},
      {"rowAt(m, matrix(true false true, false true true))", "a row for every row"},
      {"rowAt(m, matrix(1 0, 0 1, 1 1))", "a position for every row"},
  });
}

TEST_F(RowShape, AlignsOrderBookLevels) {
  // Row 0 has levels on both sides; in row 1 the right book is empty.
  run("bl = arrayVector(3 4, 10.5 10.4 10.2 9.9); br = arrayVector(3 3, 10.4 10.3 10.1)");
  run("al = arrayVector([3], 10.6 10.7 10.9); ar = arrayVector([3], 10.5 10.7 10.8)");
  // The two results hold, for each merged price, its position in left and in right, or -1 where
  // that side lacks it. Row 0 of the bids merges to 10.5, 10.4, 10.3, 10.2, 10.1. "bid" stops at
  // 10.2, where left runs out, and "ask" at 10.8, where right does; the "all" modes keep the rest.
  // An empty side cuts nothing off, so row 1 still lists 9.9.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
      {"rowAlign(bl, br, \"allBid\")", {"INT[][] [[0,1,-1,2,-1],[0]]", "INT[][] [[-1,0,1,-1,2],[-1]]"}},
      {"rowAlign(bl, br, \"bid\")", {"INT[][] [[0,1,-1,2],[0]]", "INT[][] [[-1,0,1,-1],[-1]]"}},
      {"rowAlign(al, ar, \"allAsk\")", {"INT[][] [[-1,0,1,-1,2]]", "INT[][] [[0,-1,1,2,-1]]"}},
      {"rowAlign(al, ar, \"ask\")", {"INT[][] [[-1,0,1,-1]]", "INT[][] [[0,-1,1,2]]"}},
  };
  for (const auto& [script, expected] : cases) {
    run("r = " + script);
    expectValues({{"r[0]", expected.first.c_str()}, {"r[1]", expected.second.c_str()}});
  }
  expectErrors({
      {"rowAlign(al, ar, \"bid\")", "every row of left must be strictly descending"},
      {"rowAlign(bl, br, \"mid\")", "how must be"},
      {"rowAlign(bl, ar, \"bid\")", "same number of rows"},
  });
}

TEST_F(RowShape, GroupsInsideRows) {
  run("cols = matrix(1 2, 3 4, 5 6); ids = matrix(1 1, 2 1, 1 2)");  // rows (1,3,5) by (1,2,1) and (2,4,6) by (1,1,2)
  run("r = rowGroupby(sum, cols, ids); d = rowGroupby(sum, cols, ids, \"dict\", false)");
  run("t = rowGroupby(avg, arrayVector(2 5, 1.0 2.0 3.0 4.0 5.0), arrayVector(2 5, 7 00i 7 8 7), \"table\")");
  // Row 0 adds 1 + 5 under id 1 and has 3 under id 2. The false argument puts the ids in
  // descending order, and the values follow their keys. INT input sums to LONG.
  expectValues({
      {"r[0]", "INT[][] [[1,2],[1,2]]"},
      {"r[1]", "LONG[][] [[6,3],[6,6]]"},
      {"d[\"keys\"]", "INT[][] [[2,1],[2,1]]"},
      {"d[\"values\"]", "LONG[][] [[3,6],[6,6]]"},
      // A null id joins no group.
      {"t.key", "INT[][] [[7],[7,8]]"},
      {"t.value", "DOUBLE[][] [[1],[4,4]]"},
  });
  // An aggregate must reduce each group to one value, so cumsum, which returns a vector, is
  // refused.
  expectErrors({
      {"rowGroupby(sum, cols, matrix(1 1 1, 2 1 1, 1 2 1))", "same number of rows"},
      {"rowGroupby(sum, cols, matrix(1 1, 2 1))", "same length"},
      {"rowGroupby(sum, cols, ids, \"list\")", "mode must be"},
      {"rowGroupby(cumsum, cols, ids)", "func must give a scalar"},
      {"rowGroupby(sum, 1 2, 1 2)", "rowGroupby expects a matrix or an array vector"},
  });
}

}  // namespace vlm::row_shape_functions_test

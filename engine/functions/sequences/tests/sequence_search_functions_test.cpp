// First hits, first and last non-null positions, linear fill (as pandas' interpolate
// inside), dropna, stretch, runs and their neighbouring states, fill!.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::sequence_search_functions_test {

using script::test_support::ScriptTest;
class SequenceSearch : public ScriptTest {};

TEST_F(SequenceSearch, HitsAndNonNullPositions) {
  // A miss gives a null of X's type from firstHit but -1 from the position functions. The matrix
  // row gives one position per column: 0 for the first, -1 for the all-null second.
  expectValues({
      {"firstHit(gt, 1 5 3 8, 4)", "INT 5"},
      {"ifirstHit(gt, 1 5 3 8, 4)", "INT 1"},
      {"firstHit(gt, 1 2, 4)", "INT "},
      {"ifirstHit(eq, `a`b`c, `c)", "INT 2"},
      {"ifirstHit(gt, 1 2, 4)", "INT -1"},
      {"ifirstNot(00i 00i 3 00i)", "INT 2"},
      {"ilastNot(00i 00i 3 4 00i)", "INT 3"},
      {"ifirstNot([00F, 00F])", "INT -1"},
      {"ilastNot(matrix(1 00i, 00i 00i))", "INT[] [0,-1]"},
  });
  // The first argument is checked before anything is called, so a plain number is refused by name.
  expectErrors({{"firstHit(1, 1 2, 3)", "firstHit expects a comparison function first."}});
}

TEST_F(SequenceSearch, LinearFillAndDropna) {
  // Rows share variables, so their order matters: m is assigned in one row and read by the next
  // ones. For -3, null, -2 the midpoint -2.5 becomes -3. In the LONG row the exact values end in
  // 994.67 and 996.33, giving 995 and 996. Every row of m has a value in its second column, so a
  // thresh of 1 keeps all three.
  expectValues({
      {"lfill([1.0, 00F, 00F, 4.0, 00F])", "DOUBLE[] [1,2,3,4,]"},
      {"lfill([00F, 1.0, 00F, 2.0])", "DOUBLE[] [,1,1.5,2]"},
      {"lfill(1 00i 00i 2)", "INT[] [1,1,2,2]"},  // 1.333 and 1.667 rounded
      {"lfill(2024.01.01 00d 2024.01.05)", "DATE[] [2024.01.01,2024.01.03,2024.01.05]"},
      // whole values interpolated exactly: nanosecond times of today, LONGs past 2^53,
      // halves rounded away from zero
      {"lfill([2024.01.02T09:30:00.000000001, NULL, 2024.01.02T09:30:00.000000003])",
       "NANOTIMESTAMP[] [2024.01.02T09:30:00.000000001,2024.01.02T09:30:00.000000002,2024.01.02T09:30:00.000000003]"},
      {"lfill([9007199254740993, NULL, NULL, 9007199254740998])",
       "LONG[] [9007199254740993,9007199254740995,9007199254740996,9007199254740998]"},
      {"lfill([-3, 00i, -2])", "INT[] [-3,-3,-2]"},
      {"lfill(2 00i 3)", "INT[] [2,3,3]"},
      {"x = [1.0, 00F, 3.0]; lfill!(x); x", "DOUBLE[] [1,2,3]"},
      {"dropna(1 00i 3 00i)", "INT[] [1,3]"},
      {"dropna([\"a\", \"\", \"b\"])", "STRING[] [a,b]"},
      {"m = matrix(1 00i 3, 4 5 6); dropna(m).rows()", "INT 2"},
      {"dropna(m)[1]", "INT[] [4,6]"},
      {"cols(dropna(m, false))", "INT 1"},
      {"dropna(m, true, 1).rows()", "INT 3"},
  });
  // Only the first row of t is complete, yet each row has at least one value. Both columns hold a
  // null, so dropping by column leaves no names.
  define("t", Util::createTable({"a", "b"}, {run("1 00i 3"), run("[4.0, 5.0, 00F]")}));
  expectValues({{"rows(dropna(t))", "INT 1"}, {"rows(dropna(t, true, 1))", "INT 3"}, {"keys(dropna(t, false))", "STRING[] []"}});
}

TEST_F(SequenceSearch, StretchRunsAndStates) {
  // Stretching two elements to three reads positions floor(i * 2 / 3) = 0, 0, 1. In segment
  // adjacent nulls form a run of their own, whereas for the state functions the null between the
  // 2s does not split them, so the 2 after it still has 1 as its previous state.
  expectValues({
      {"stretch(1 2 3, 6)", "INT[] [1,1,2,2,3,3]"},
      {"stretch(1 2 3 4, 2)", "INT[] [1,3]"},
      {"stretch(`a`b, 3)", "SYMBOL[] [a,a,b]"},
      {"segment(1 1 2 2 2 1 00i 00i)", "INT[] [0,0,2,2,2,5,6,6]"},
      {"segment(1 1 2 2 2 1, false)", "INT[] [0,0,1,1,1,2]"},
      {"prevState(1 1 2 2 00i 2 3 1)", "INT[] [,,1,1,,1,2,3]"},
      {"nextState(1 1 2 2 00i 2 3 1)", "INT[] [2,2,3,3,,3,1,]"},
      {"nextState(`a`a`b)", "SYMBOL[] [b,b,]"},
      {"x = 1 2 3; fill!(x, 1, 9); x", "INT[] [1,9,3]"},
      {"x = 1 2 3; fill!(x, x > 1, 0); x", "INT[] [1,0,0]"},
  });
  // An empty vector has no element to repeat, so asking for two is an error.
  expectErrors({{"stretch(array(4, 0), 2)", "stretch can't spread an empty vector."}});
}

}  // namespace vlm::sequence_search_functions_test

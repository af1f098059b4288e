// Indexed series and matrices: building, telling and checking them, and selecting
// their cells by label.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::indexed_series_functions_test {

using script::test_support::ScriptTest;

// GoogleTest constructs a new fixture for each test, so s and m are built afresh and the in-place
// calls in one test can't affect another.
class IndexedSeriesBuiltins : public ScriptTest {
 protected:
  IndexedSeriesBuiltins() {
    // The offsets 0 1 3 5 leave gaps at 2024.01.03 and 2024.01.05, which the range selections rely
    // on.
    run("s = indexedSeries(2024.01.01 + 0 1 3 5, 1.5 2.5 3.5 4.5)");
    // The pivot has dates as rows and symbols as columns: 2024.01.01 holds a = 1 and b = 3, while
    // 2024.01.02 holds a = 2 and a null b, since no input row has that pair.
    run("t = table(`a`a`b as sym, 2024.01.01 2024.01.02 2024.01.01 as d, 1 2 3 as v); "
        "m = exec last(v) from t pivot by d, sym");
  }
};

TEST_F(IndexedSeriesBuiltins, BuildsAndTellsIndexedValues) {
  // An indexed series is a matrix of one column, which is why s has shape 4 by 1 and why it still
  // isn't told to be an indexed matrix. Plain vectors, plain matrices and scalars answer false
  // instead of raising an error.
  expectValues({
      {"[rows(s), cols(s)]", "INT[] [4,1]"},
      {"rowNames(s)", "DATE[] [2024.01.01,2024.01.02,2024.01.04,2024.01.06]"},
      {"[isIndexedSeries(s), isIndexedMatrix(s), isIndexedSeries(m), isIndexedMatrix(m)]", "BOOL[] [true,false,false,true]"},
      {"[isIndexedSeries(1 2), isIndexedMatrix(matrix(1 2, 3 4)), isIndexedSeries(1)]", "BOOL[] [false,false,false]"},
      {"rows(indexedSeries(1 1 2, 7 8 9))", "INT 3"},  // repeated index values are allowed
      {"rows(setIndexedSeries!(s))", "INT 4"},
      {"cols(setIndexedMatrix!(m))", "INT 2"},
      {"asis(1 2)", "INT[] [1,2]"},
  });
  // Repeated labels pass, but unsorted or null ones don't. The conversions in place need labels to
  // be there already, and a series also needs exactly one column.
  expectErrors({
      {"indexedSeries(3 1 2, 1 2 3)", "the index must be sorted in ascending order and hold no null"},
      {"indexedSeries([1, NULL], 1 2)", "the index must be sorted in ascending order and hold no null"},
      {"indexedSeries(1 2, 1 2 3)", "index and value must be vectors of the same length"},
      {"setIndexedSeries!(m)", "X must be a one-column matrix"},
      {"setIndexedMatrix!(matrix(1 2, 3 4))", "X must be a matrix with column labels"},
  });
}

TEST_F(IndexedSeriesBuiltins, LocSelectsByLabel) {
  // A range includes both ends, and its ends needn't be labels: from 2024.01.03 the first row
  // found is 2024.01.04, and a NULL end leaves that side open. A list of labels returns rows or
  // columns in the order asked for, so z has b first and then a. A range that matches nothing
  // gives zero rows.
  expectValues({
      {"x = loc(s, 2024.01.02 : 2024.01.04); [rows(x), cols(x)]", "INT[] [2,1]"},
      {"rowNames(x)", "DATE[] [2024.01.02,2024.01.04]"},
      {"x[0]", "DOUBLE[] [2.5,3.5]"},
      {"rowNames(loc(s, [2024.01.06, 2024.01.01]))", "DATE[] [2024.01.06,2024.01.01]"},
      {"rowNames(loc(s, s > 2.0))", "DATE[] [2024.01.02,2024.01.04,2024.01.06]"},
      {"rowNames(loc(s, 2024.01.03 : NULL))", "DATE[] [2024.01.04,2024.01.06]"},
      {"y = loc(m, 2024.01.01, `b); y[0]", "INT[] [3]"},
      {"z = loc(m, 2024.01.01 : 2024.01.02, [`b, `a]); z[1]", "INT[] [1,2]"},
      {"z[0]", "INT[] [3,]"},
      {"loc(z, 2024.01.02, `a)[0]", "INT[] [2]"},  // labels follow the selected cells
      {"rows(loc(s, 2024.02.01 : 2024.03.01))", "INT 0"},
  });
  // Unlike a range, a single label must exist. A BOOL filter is matched to rows by position, so
  // two flags can't filter four rows.
  expectErrors({
      {"loc(s, 2024.01.09)", "the label 2024.01.09 is not among the row labels"},
      {"loc(m, 2024.01.01, `c)", "the label c is not among the column labels"},
      {"loc(s, true false)", "a BOOL row filter must have one element per row"},
      {"loc(1 2, 1)", "X must be a matrix with row labels"},
      {"loc(matrix(1 2, 3 4), 1)", "the matrix has no row labels to select by"},
  });
}

TEST_F(IndexedSeriesBuiltins, MergeJoinsOnTheIndex) {
  // Label 4 occurs once in a and twice in b, while 1 is only in a and 3 only in b, so each kind of
  // join gives a different list of labels.
  run("a = indexedSeries(1 2 4, 10 20 40); b = indexedSeries(2 3 4 4, 15 25 35 45)");
  // For the outer join, label 1 has no partner in b and label 3 none in a, which leaves a null on
  // the lacking side. Merging m with itself keeps both columns labelled a, so selecting that label
  // returns two columns. The join kind is read without regard to case.
  expectValues({
      // equal labels pair every row of one side with every row of the other
      {"x = merge(a, b); rowNames(x)", "INT[] [2,4,4]"},
      {"[x[0], x[1]]", "ANY[] ([20,40,40],[15,35,45])"},
      {"y = merge(a, b, \"outer\"); rowNames(y)", "INT[] [1,2,3,4,4]"},
      {"[y[0], y[1]]", "ANY[] ([10,20,,40,40],[,15,25,35,45])"},
      {"rowNames(merge(a, b, \"left\"))", "INT[] [1,2,4,4]"},
      {"rowNames(merge(a, b, \"RIGHT\"))", "INT[] [2,3,4,4]"},
      {"merge(a, indexedSeries(1 2, 0.5 1.5))[1]", "DOUBLE[] [0.5,1.5]"},  // INT and DOUBLE meet as DOUBLE
      {"rows(merge(a, indexedSeries(7 8, 1 2)))", "INT 0"},
      {"w = merge(m, m); [cols(w), cols(loc(w, 2024.01.02, `a))]", "INT[] [4,2]"},  // column labels of both sides
  });
  // Labels must share a type to be compared, and values must share one, or both be numeric, to fit
  // in one matrix.
  expectErrors({
      {"merge(a, 1 2)", "left and right must be indexed series or indexed matrices"},
      {"merge(a, b, \"asof\")", "how must be \"inner\", \"left\", \"right\" or \"outer\""},
      {"merge(a, indexedSeries(`x`y, 1 2))", "the row labels of left and right must be of one type"},
      {"merge(a, indexedSeries(1 2, `x`y))", "must be of one type, or both numeric"},
  });
}

}  // namespace vlm::indexed_series_functions_test

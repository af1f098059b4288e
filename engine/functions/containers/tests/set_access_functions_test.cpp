// Set algebra, members, and the builtins that pick parts of containers.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::set_access_functions_test {

using script::test_support::ScriptTest;
class SetsAndAccess : public ScriptTest {};

TEST_F(SetsAndAccess, SetAlgebraOnSetsAndVectors) {
  // The entries run in order in one session: u is assigned in one and read in the next. For
  // vectors, duplicates go and the first argument's order decides: union(3 1 2 1, 2 5) keeps 3, 1,
  // 2 and adds only 5, while intersection yields 1 before 2 because 1 comes first on the left. Set
  // results are compared through sorted keys, so the expected text does not depend on a set's own
  // key order.
  expectValues({
      {"union(3 1 2 1, 2 5)", "INT[] [3,1,2,5]"},
      {"intersection(3 1 2 1, 2 1 9)", "INT[] [1,2]"},
      {"difference(3 1 2 1, 2)", "INT[] [3,1]"},
      {"symmetricDifference(1 2 3, 2 3 4)", "INT[] [1,4]"},
      {"u = union(set(1 2), set(2 3)); typestr(u)", "STRING INT SET"},
      {"sort(u.keys())", "INT[] [1,2,3]"},
      {"sort(intersection(set(1 2 3), set(2 3 4)).keys())", "INT[] [2,3]"},
      {"size(difference(set(1 2), set(1 2)))", "INT 0"},
      {"union(`a`b, `b`c)", "SYMBOL[] [a,b,c]"},
  });
  expectErrors({{"union(set(1 2), 1 2)", "union expects two sets or two vectors."}});
}

TEST_F(SetsAndAccess, MembersOfDictionariesTablesAndTuples) {
  define("t", Util::createTable({"a", "b"}, {run("1 2"), run("`x`y")}));
  // On a tuple, member is applied to each element and the results stay a tuple, even when they are
  // all INT scalars.
  expectValues({
      {"member(dict(`a`b, 1 2), `b)", "INT 2"},
      {"member(t, `b)", "SYMBOL[] [x,y]"},
      {"member([dict(`k, 1), dict(`k, 2)], `k)", "ANY[] (1,2)"},
      {"member([t, t], `a)", "ANY[] ([1,2],[1,2])"},
  });
  expectErrors({{"member(t, `c)", "The table has no column named 'c'."}});
}

TEST_F(SetsAndAccess, PartsOfVectorsTuplesMatricesAndTables) {
  define("t", Util::createTable({"a", "b"}, {run("1 2 3"), run("`x`y`z")}));
  // Ranges are half-open, so 1:3 takes positions 1 and 2, and a lone 2 runs from position 2 to the
  // end. The matrix m has columns 1 2 3 and 4 5 6, so row 1 is 2,5; cells pairs its index lists,
  // reading (0,1), (1,0), (2,1) as 4, 2, 6. A cell outside the matrix is null rather than an
  // error. tupleSum adds by position and spreads the scalar: 1+3+10 and 2+4+10.
  expectValues({
      {"enlist(3)", "INT[] [3]"},
      {"enlist(1 2)", "ANY[] ([1,2])"},
      {"size(enlist([1, `a]))", "INT 1"},
      {"subarray(10 20 30 40, 1:3)", "INT[] [20,30]"},
      {"subarray(10 20 30 40, 2)", "INT[] [30,40]"},
      {"subtuple([1 2 3, 4 5 6], 0:2)", "ANY[] ([1,2],[4,5])"},
      {"subtuple(fixedLengthArrayVector(1 2, 3 4, 5 6), 1:3)", "INT[][] [[3,5],[4,6]]"},
      {"tupleSum([1 2, 3 4, 10])", "INT[] [14,16]"},
      {"m = matrix(1 2 3, 4 5 6); slice(m, 0 2, 1)", "INT[] [4,6]"},
      {"slice(m, 1)", "INT[] [2,5]"},
      {"slice(1 2 3, 1:3)", "INT[] [2,3]"},
      {"rows(slice(t, 0 2))", "INT 2"},
      {"cell(m, 2, 1)", "INT 6"},
      {"cell(t, 1, 1)", "SYMBOL y"},
      {"cell(m, 5, 0)", "INT "},
      {"cells(m, 0 1 2, 1 0 1)", "INT[] [4,2,6]"},
      {"col(m, 0)", "INT[] [1,2,3]"},
      {"col(t, `b)", "SYMBOL[] [x,y,z]"},
      {"col(t, 0)", "INT[] [1,2,3]"},
      {"row(m, 1)", "INT[] [2,5]"},
      {"row(t, 2)[`b]", "SYMBOL z"},
      {"isNull(rowNames(m))", "BOOL true"},
      {"f = fixedLengthArrayVector(1 2, 3 4, 5); f[0]", "INT[] [1,3,5]"},
      {"f[1]", "INT[] [2,4,5]"},
      {"typestr(f)", "STRING INT[] VECTOR"},
  });
  // Here m is still the matrix assigned in the list above, so this call must stay after it. Unlike
  // cell, col throws on an index out of range.
  expectErrors({{"col(m, 5)", "col: index 5 is outside the columns."},
                {"fixedLengthArrayVector(1 2, 3 4 5)", "fixedLengthArrayVector: the vectors must have one length."},
                {"tupleSum(1 2)", "tupleSum expects a non-empty tuple."},
                {"subarray(1 2 3, `a)", "subarray: range must be a pair"}});
}

TEST_F(SetsAndAccess, OneHotEncodingAndKeyedSlices) {
  define("t", Util::createTable({"id", "sym", "side"}, {run("1 2 3"), run("`b`a`b"), run("[\"S\", \"\", \"B\"]")}));
  // Each encoded column is replaced by one column per distinct value, ordered by value and not by
  // appearance: sym_a precedes sym_b although b comes first. The empty side gets no column, so row
  // 1 holds 0 in side_B.
  expectValues({
      {"o = oneHot(t, `sym`side); keys(o)", "STRING[] [id,sym_a,sym_b,side_B,side_S]"},
      {"o.sym_b", "INT[] [1,0,1]"},
      {"o.side_B", "INT[] [0,0,1]"},
  });
  expectErrors({{"oneHot(t, `nope)", "oneHot: the table has no column nope."}, {"sliceByKey(t, 1)", "sliceByKey expects a keyed or indexed table."}});
}

}  // namespace vlm::set_access_functions_test

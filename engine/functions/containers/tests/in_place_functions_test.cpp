// replaceColumn!, join!, tableUpsert and rowNo.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::in_place_functions_test {

using script::test_support::ScriptTest;
// Scripts of one test share a session, so a row in a list may read variables set by the rows
// before it; their order matters.
class InPlace : public ScriptTest {};

TEST_F(InPlace, ReplaceColumnSwapsOneColumnAndMayChangeItsType) {
  // Replacing INT with DOUBLE shows that the new values set the column's type. Writing v[0] = 0
  // after v went in must not show in t.b, and a table without rows still accepts a column of
  // another type, provided it is empty too.
  expectValues({
      {"t = table(1 2 3 as a, `x`y`z as b); replaceColumn!(t, `a, 1.5 2.5 3.5); t.a", "DOUBLE[] [1.5,2.5,3.5]"},
      {"t.b", "SYMBOL[] [x,y,z]"},
      {"v = 7 8 9; replaceColumn!(t, \"b\", v); v[0] = 0; t.b", "INT[] [7,8,9]"},
      {"e = table(array(INT, 0) as a); replaceColumn!(e, `a, array(STRING, 0)); typestr(e.a)", "STRING STRING VECTOR"},
      {"k = keyedTable(`id, 1 2 as id, 10 20 as v); replaceColumn!(k, `v, 5 6); k.v", "INT[] [5,6]"},
  });
  // A replacement has to keep the table rectangular, so both a wrong length and a scalar are
  // refused. The key column of a keyed table is refused although the lengths match.
  expectErrors({
      {"t = table(1 2 as a); replaceColumn!(t, `c, 1 2)", "replaceColumn!: the table has no column 'c'."},
      {"t = table(1 2 as a); replaceColumn!(t, `a, 1 2 3)",
       "replaceColumn!: newValues has 3 elements but the table has 2 rows."},
      {"t = table(1 2 as a); replaceColumn!(t, `a, 5)", "replaceColumn!: newValues must be a vector as long as the table."},
      {"replaceColumn!(1 2, `a, 1 2)", "replaceColumn!"},
      {"k = keyedTable(`id, 1 2 as id, 10 20 as v); replaceColumn!(k, `id, 3 4)",
       "The key column 'id' of a keyed table can't be replaced."},
  });
}

// The first script also gives three values for two rows and the second gives a scalar. Getting the
// message about the table's columns, not the one about length or form, proves which check comes
// first.
TEST_F(InPlace, ReplaceColumnIsRefusedByTheTableBeforeTheValuesAreRead) {
  // A table whose columns are not its own refuses whatever values are given; the time
  // column of a latest keyed table takes temporal or numeric values only.
  expectErrors({
      {"s = streamTable(1 2 as a); replaceColumn!(s, `a, 1 2 3)",
       "replaceColumn!: the columns of this table can't be replaced."},
      {"replaceColumn!(s, `a, 5)", "replaceColumn!: the columns of this table can't be replaced."},
      {"l = latestKeyedTable(`id, `ts, 1 2 as id, 10 20 as ts); replaceColumn!(l, `ts, `a`b)",
       "The time column 'ts' must be temporal or numeric, not SYMBOL."},
  });
  // The first two rows confirm that the refused calls changed nothing. Once ts holds dates, the
  // insert for id 1 is compared with the new column: 2024.01.03 is later than 2024.01.02 and takes
  // its place. In the copy cases w is 0 8 9 10 by the last row, so its first three elements
  // doubled give 0, 16, 18.
  expectValues({
      {"s.a", "INT[] [1,2]"},
      {"l.ts", "INT[] [10,20]"},
      {"replaceColumn!(l, `ts, 2024.01.02 2024.01.01); insert into l values(1, 2024.01.03); l.ts",
       "DATE[] [2024.01.03,2024.01.01]"},
      // The table keeps its own copy of values that something else holds or sees.
      {"t = table(1 2 3 as a); v = 1..6; replaceColumn!(t, `a, v[1:4]); v[1] = 0; t.a", "INT[] [2,3,4]"},
      {"w = 7 8 9; replaceColumn!(t, `a, w); w.append!(10); w[0] = 0; t.a", "INT[] [7,8,9]"},
      {"replaceColumn!(t, `a, w[0:3] * 2); t.a", "INT[] [0,16,18]"},
  });
}

TEST_F(InPlace, JoinInPlaceAppendsToTheVector) {
  // The builtin returns the joined vector as well as changing x. The type of x decides the result:
  // INT 3 becomes a DOUBLE in a DOUBLE vector, and an INT null stays a null, rendered as nothing
  // before the comma.
  expectValues({
      {"x = 1 2; y = join!(x, 3 4); x", "INT[] [1,2,3,4]"},
      {"y", "INT[] [1,2,3,4]"},
      {"x = 1.5 2.5; join!(x, 3); x", "DOUBLE[] [1.5,2.5,3]"},
      {"x = `a`b; join!(x, array(SYMBOL, 0)); x", "SYMBOL[] [a,b]"},
      {"x = array(INT, 0); join!(x, 00i 5); x", "INT[] [,5]"},
  });
  expectErrors({
      {"join!(1, 2)", "join!: X must be a vector."},
      {"x = 1 2; join!(x, `a)", "join! can't append a SYMBOL value to a INT vector."},
  });
}

TEST_F(InPlace, TableUpsertUpdatesKnownKeysAndAppendsTheRest) {
  // The returned 2 covers both rows given: id 2 is updated and id 3 appended. With the third
  // argument true, a null in the new rows leaves the old value, so v stays 10 for id 1; with
  // false, id 1 takes 11 and the unknown id 9 is appended.
  expectValues({
      {"k = keyedTable(`id, 1 2 as id, 10 20 as v); tableUpsert(k, table(2 3 as id, 200 300 as v))", "INT 2"},
      {"k.v", "INT[] [10,200,300]"},
      {"t = table(1 2 as id, 10 20 as v); tableUpsert(t, table(1 as id, int(NULL) as v), true, `id); t.v",
       "INT[] [10,20]"},
      {"tableUpsert(t, table(1 9 as id, 11 90 as v), false, `id); t.v", "INT[] [11,20,90]"},
  });
  // A keyed table brings its own key, but a plain table can't tell which rows match unless the key
  // columns are named.
  expectErrors({
      {"t = table(1 2 as id, 10 20 as v); tableUpsert(t, table(1 as id, 5 as v))",
       "upsert!: a table without key columns needs keyColNames."},
      {"t = table(1 2 as id); tableUpsert(t, 1 2)", "tableUpsert"},
  });
}

TEST_F(InPlace, RowNoNumbersTheRowsAndRestartsPerContextGroup) {
  // With context by, the rows come out group by group: a has three rows numbered 0, 1, 2 and b has
  // two, numbered from 0 again. Without it the numbering runs through the whole column.
  expectValues({
      {"rowNo(5 6 7)", "LONG[] [0,1,2]"},
      {"rowNo(array(INT, 0))", "LONG[] []"},
      {"rowNo(table(1 2 as a))", "LONG[] [0,1]"},
      {"t = table(`a`b`a`a`b as g, 1..5 as v); exec rowNo(v) from t", "LONG[] [0,1,2,3,4]"},
      {"exec rowNo(v) from t context by g", "LONG[] [0,1,2,0,1]"},
  });
  expectErrors({{"rowNo(1)", "rowNo: X must be a vector or a table."}});
}

}  // namespace vlm::in_place_functions_test

namespace vlm::ta_null_functions_test {

using script::test_support::ScriptTest;
class TalibNull : public ScriptTest {};

TEST_F(TalibNull, LeadsWithNullsUntilEveryInputHasAValue) {
  // In the first row the inputs are both non-null for the first time at position 2, so positions 0
  // and 1 become null in both, even where one held a value. The null at position 3 comes after
  // that point and is left alone. A single input returns a vector, not a tuple; inputs that never
  // have values together become null throughout; and x itself is not modified.
  expectValues({
      {"talibNull(1 00i 3 00i 5, 00i 2 3 4 5)", "ANY[] ([,,3,,5],[,,3,4,5])"},
      {"talibNull(00f 00f 1.5 2.5)", "DOUBLE[] [,,1.5,2.5]"},
      {"talibNull(1 2 3, 4 5 6)", "ANY[] ([1,2,3],[4,5,6])"},
      {"talibNull(1 00i, 00i 2)", "ANY[] ([,],[,])"},
      {"talibNull(array(INT, 0))", "INT[] []"},
      {"x = 00i 2; talibNull(x, 1 1); x", "INT[] [,2]"},
  });
  expectErrors({{"talibNull(1 2, 1 2 3)", "talibNull: all vectors must have the same length."},
                {"talibNull(1, 1)", "talibNull: each argument must be a typed vector."}});
}

}  // namespace vlm::ta_null_functions_test

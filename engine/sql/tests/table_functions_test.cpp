// Table builtins: building tables, adding rows, changing columns, keyed tables,
// reshaping (ungroup, pivot, unpivot).
#include "engine/sql/tests/sql_test_support.h"

namespace vlm::sql::table_functions_test {

// Runs table builtins on small literal tables and compares the outcome with a table built from
// literals or with printed text. Many tests change one session table step by step, so each check
// depends on the calls before it and their order matters. Refused calls are often followed by a
// check that the table is as it was.
class TableFunctions : public test_support::SqlTest {};

TEST_F(TableFunctions, TableNamesColumnsByAliasOrVariableAndCopiesWhatOthersHold) {
  run("x = 1 2 3; s = `a`b`c");
  // In the form with a colon the second number is the row count: 10:2 gives two rows of zeros,
  // 10:0 gives none. The last case gets its typed empty table by filtering out the only row.
  expectTables({
      {"table(x, s as sym)", "table(1 2 3 as x, `a`b`c as sym)"},
      // scalars repeat; a table gives its columns
      {"table(x, 0.5 as w)", "table(1 2 3 as x, 0.5 0.5 0.5 as w)"},
      {"table(table(x), s)", "table(1 2 3 as x, `a`b`c as s)"},
      {"table(1 as a, `z as b)", "table([1] as a, [`z] as b)"},
      // expressions without a name are numbered by position
      {"table(x + 1, s)", "table(2 3 4 as col0, `a`b`c as s)"},
      {"table(10:2, `a`b, [\"INT\", \"DOUBLE\"])", "table(0 0 as a, [0.0, 0.0] as b)"},
      {"table(10:0, `a`b`c, [\"SYMBOL\", \"DATE\", \"DECIMAL64(2)\"])", "select * from table(`x as a, 2024.01.01 as b, decimal64(1, 2) as c) where a = `y"},
  });
  // The table keeps its own copy of a variable's vector.
  run("t = table(x); x[0] = 99; append!(x, 4)");
  EXPECT_EQ(show("t.x"), "INT[] [1,2,3]");
  expectErrors({
      {"table(1 2 as a, 1 2 3 as b)", "has 3 values but the column 'a' has 2"},
      {"table(1 2 as a, 3 4 as a)", "a"},
      {"table(1 2 as `bad name`)", ""},
      {"table(10:0, `a, [\"NOTATYPE\"])", "is not a column type"},
      {"table(10:0, `a`b, [\"INT\"])", "one type per column name"},
  });
}

// DECIMAL64(2) evaluates to a type code that packs the scale; every constructor that
// takes a type code keeps it: columns have that scale, and values written later are
// rounded to it.
TEST_F(TableFunctions, PackedDecimalTypeCodesMakeColumnsOfTheirScale) {
  // Entries run in order on one session and reassign t, x and d, so each script builds what it
  // reads. At scale 2 the value 1.2345 is stored as 1.23; at scale 3, 0.12345 is stored as 0.123.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"schema(table(1:0, `a`b, [DECIMAL64(2), INT])).colDefs.typeString", "STRING[] [DECIMAL64(2),INT]"},
      {"schema(table(1:0, `a, [DECIMAL128(30)])).colDefs.typeString", "STRING[] [DECIMAL128(30)]"},
      {"schema(keyedTable(`k, 1:0, `k`a, [INT, DECIMAL32(1)])).colDefs.typeString", "STRING[] [INT,DECIMAL32(1)]"},
      {"t = table(1 as k); addColumn(t, `a, [DECIMAL64(2)]); schema(t).colDefs.typeString",
       "STRING[] [INT,DECIMAL64(2)]"},
      {"schema(streamTable(1:0, `a, [DECIMAL64(2)])).colDefs.typeString", "STRING[] [DECIMAL64(2)]"},
      {"x = array(DECIMAL64(2), 0); append!(x, 1.2345); x", "DECIMAL64[] [1.23]"},
      {"array(DECIMAL64(2), 2, 4, 1.234)", "DECIMAL64[] [1.23,1.23]"},
      {"bigarray(DECIMAL32(3), 1, 1, 0.12345)", "DECIMAL32[] [0.123]"},
      {"d = dict(INT, DECIMAL64(2)); d[1] = 1.2345; d.values()", "DECIMAL64[] [1.23]"},
      {"d = syncDict(INT, DECIMAL64(2)); d[1] = 1.2345; d.values()", "DECIMAL64[] [1.23]"},
  };
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(script);
    EXPECT_EQ(show(script), expected);
  }
  // A negative code that packs no decimal type, or a scale the type cannot hold
  // (DECIMAL32 with 12 places), is refused by name.
  expectErrors({
      {"array(-5, 0)", "array: -5 is not a type code."},
      {"table(1:0, `a, [-5])", "table: -5 is not a type code."},
      {"array(-2146697179, 0)", "array: the scale 12 is too large for DECIMAL32."},
      {"dict(INT, -2146697179)", "dict: the scale 12 is too large for DECIMAL32."},
  });
}

TEST_F(TableFunctions, RowsAreAddedFromValuesTablesAndDictionaries) {
  run("t = table(1 2 as id, `a`b as sym, 1.5 2.5 as px)");
  // The result is the number of rows added, so scalars give 1 and vectors of two give 2.
  EXPECT_EQ(show("tableInsert(t, 3, `c, 3.5)"), "INT 1");
  EXPECT_EQ(show("tableInsert(t, 4 5, `d`e, [4.5, 5.5])"), "INT 2");
  EXPECT_EQ(show("tableInsert(t, table(6 as id, `f as sym, 6.5 as px))"), "INT 1");
  // The dictionary is matched by column name and has no px, so row 7 gets a null there.
  EXPECT_EQ(show("tableInsert(t, {\"id\": 7, \"sym\": `g})"), "INT 1");
  run("append!(t, table(8 as id, `h as sym, 8.5 as px))");
  expectTable("t", "table(1..8 as id, `a`b`c`d`e`f`g`h as sym, [1.5, 2.5, 3.5, 4.5, 5.5, 6.5, NULL, 8.5] as px)");
  // A refused append changes nothing and says why.
  expectErrors({
      {"tableInsert(t, 9, `i)", "tableInsert"},
      {"tableInsert(t, 9.5, `i, 1.0)", "can't take a value of type DOUBLE"},
  });
  // Two starting rows, five from the tableInsert calls and one from append! make 8; the refused
  // calls added none.
  EXPECT_EQ(show("size(t)"), "INT 8");
}

TEST_F(TableFunctions, ColumnsAreAddedDroppedRenamedAndReordered) {
  run("t = table(1 2 as a, 3 4 as b, 5 6 as c)");
  // Added columns are filled with nulls for the rows already present.
  run("addColumn(t, `d`e, [\"DOUBLE\", \"SYMBOL\"])");
  expectTable("t", "table(1 2 as a, 3 4 as b, 5 6 as c, [00F, 00F] as d, [`, `] as e)");
  run("dropColumns!(t, `b`e)");
  run("rename!(t, `c, `z)");
  // The named columns move to the front and the rest follow: a, z, d becomes d, z, a.
  run("reorderColumns!(t, `d`z)");
  expectTable("t", "table([00F, 00F] as d, 5 6 as z, 1 2 as a)");
  // Without old names, renaming goes by position: d becomes p, z becomes q, and a, beyond the
  // given names, stays.
  run("rename!(t, `p`q)");
  EXPECT_EQ(show("columnNames(t)"), "STRING[] [p,q,a]");
  expectErrors({
      {"dropColumns!(t, `nope)", "has no column [nope]"},
      {"rename!(t, `p, `a)", ""},
      {"rename!(t, `p, \"not valid\")", "Invalid column name"},
      {"addColumn(t, `a, [\"INT\"])", ""},
  });
  // Same names as before the refused calls, so none of them was applied in part.
  EXPECT_EQ(show("columnNames(t)"), "STRING[] [p,q,a]");
}

TEST_F(TableFunctions, SchemaDescribesTheColumns) {
  run("t = keyedTable(`id, 1 2 as id, [1.25, 2.5] as px)");
  expectTable("schema(t)[\"colDefs\"]",
              "table([\"id\", \"px\"] as name, [\"INT\", \"DOUBLE\"] as typeString, 4 16 as typeInt, [00i, 00i] as extra, "
              "[\"\", \"\"] as comment)");
  EXPECT_EQ(show("schema(t)[\"keyColumns\"]"), "STRING[] [id]");
}

TEST_F(TableFunctions, KeyedTablesUpdateRowsWithKnownKeys) {
  run("k = keyedTable(`sym`day, `a`b as sym, 1 1 as day, 10 20 as v)");
  // The key is the pair sym and day. The row for a and 1 exists, so its v becomes 11 in place; c
  // is new and is appended. The result counts only the new row.
  EXPECT_EQ(show("tableInsert(k, `a`c, 1 1, 11 30)"), "INT 1");
  expectTable("k", "table(`a`b`c as sym, 1 1 1 as day, 11 20 30 as v)");
  run("i = indexedTable(`sym, table(`x`y as sym, 1 2 as v))");
  EXPECT_EQ(show("schema(i)[\"keyColumns\"]"), "STRING[] [sym]");
  // With true as third argument a null in the new rows does not overwrite: y keeps its 2, while z
  // is added with 3.
  run("upsert!(i, table(`y`z as sym, [00i, 3] as v), true)");
  expectTable("i", "table(`x`y`z as sym, 1 2 3 as v)");
  // Rows that repeat a key are refused when the table is built, and so is a key name that is not a
  // column.
  expectErrors({{"keyedTable(`sym, `a`a as sym, 1 2 as v)", ""}, {"keyedTable(`nope, 1 2 as v)", ""}});
}

TEST_F(TableFunctions, UpsertOnAPlainTableMatchesKeyColumns) {
  run("t = table(`a`b`c as sym, 1 2 3 as v, 10 20 30 as w)");
  // With false a null does overwrite, so c's v turns from 3 to null. Matched rows keep their place
  // and d goes to the end, whatever the order of the new rows.
  run("upsert!(t, table(`b`d`c as sym, 5 6 00i as v, 50 60 70 as w), false, `sym)");
  expectTable("t", "table(`a`b`c`d as sym, [1, 5, 00i, 6] as v, 10 50 70 60 as w)");
  // With true the null v is skipped and a keeps 1, but w in the same row still changes to 11.
  run("upsert!(t, table(`a as sym, 00i as v, 11 as w), true, `sym)");
  expectTable("t", "table(`a`b`c`d as sym, [1, 5, 00i, 6] as v, 11 50 70 60 as w)");
  // A plain table has no key of its own, so the key columns must be named.
  expectErrors({{"upsert!(t, table(`a as sym))", "needs keyColNames"}});
}

TEST_F(TableFunctions, UngroupSpreadsVectorCells) {
  run("t = table(`a`b as sym, 1 2 as id, [[1, 2, 3], [4]] as vals)");
  // Scalar cells repeat once per element of the vector cell: three rows for a and one for b.
  expectTable("ungroup(t)", "table(`a`a`a`b as sym, 1 1 1 2 as id, 1 2 3 4 as vals)");
}

TEST_F(TableFunctions, PivotAndUnpivotReshape) {
  // Labels in ascending order; cells without data are null.
  run("m = pivot(sum, 1 2 3 4 5, 2024.01.02 2024.01.01 2024.01.02 2024.01.01 2024.01.03, `b`a`a`a`b)");
  ConstantPtr m = run("m");
  EXPECT_EQ(m->rows(), 3);
  EXPECT_EQ(describe(m->getRowLabel()), "DATE[] [2024.01.01,2024.01.02,2024.01.03]");
  EXPECT_EQ(describe(m->getColumnLabel()), "SYMBOL[] [a,b]");
  // The values 2 and 4 share 2024.01.01 and a, so that cell sums to 6. Summing INT values gives a
  // LONG matrix, and null cells print as blanks.
  EXPECT_EQ(show("m"),
            "LONG MATRIX            a b\n"
            "---------- - -\n"
            "2024.01.01 6\n"
            "2024.01.02 3 1\n"
            "2024.01.03   5\n");
  run("w = table(1 2 as id, 3 4 as x, 5.5 6.5 as y)");
  // Each source row gives its x and then its y before the next row starts. Mixing INT and DOUBLE
  // columns makes value DOUBLE, so 3 becomes 3.0.
  expectTable("unpivot(w, `id, `x`y)", "table(1 1 2 2 as id, `x`y`x`y as valueType, [3.0, 5.5, 4.0, 6.5] as value)");
  // The function is applied to the column names, turning x into X; with a single INT column, value
  // stays INT.
  expectTable("unpivot(w, `id, `x, upper)", "table(1 2 as id, `X`X as valueType, 3 4 as value)");
}

}  // namespace vlm::sql::table_functions_test

// update, delete and insert.
#include "engine/sql/tests/sql_test_support.h"

namespace vlm::sql::modify_test {

// Googletest builds a new fixture for each test, so each one starts from these four rows whatever
// another test did to t. Symbol a holds rows 1 and 3, which gives grouping and filtering a group
// of two that are not adjacent. Within a test the statements build on one another, so a changed
// step shifts the expected tables after it.
class Modify : public test_support::SqlTest {
 protected:
  Modify() { run("t = table(`a`b`a`c as sym, 1 2 3 4 as qty, 1.5 2.5 3.5 4.5 as price)"); }
};

TEST_F(Modify, UpdateChangesTheKeptRowsWithValuesComputedFirst) {
  // price takes the old qty, 1 and 3, not the new 10 and 30.
  run("update t set qty = qty * 10, price = qty where sym = `a");
  expectTable("t", "table(`a`b`a`c as sym, 10 2 30 4 as qty, 1.0 2.5 3.0 4.5 as price)");
  // every value is computed before the first change: this swaps
  run("u = table(1 2 as x, 3 4 as y); update u set x = y, y = x");
  expectTable("u", "table(3 4 as x, 1 2 as y)");
  // a new column: nulls where the where clause kept no row
  run("update t set flag = true where qty > 5");
  expectTable("t", "table(`a`b`a`c as sym, 10 2 30 4 as qty, 1.0 2.5 3.0 4.5 as price, [true, 00b, true, 00b] as flag)");
  run("update t set qty = 0");
  EXPECT_EQ(show("exec sum(qty) from t"), "LONG 0");
  expectErrors({
      {"update t set qty = 1.5", "can't"},
      {"x = 1 2; update x set a = 1", "update needs a table"},
      {"update t set qty = 1 2 3 where sym = `a", "rows"},
      {"update t set extra = 1, qty = 1.5", "can't"},
  });
  // The rejected update that listed extra before the failing qty must leave neither the new column
  // nor a changed value behind.
  EXPECT_EQ(show("columnNames(t)"), "STRING[] [sym,qty,price,flag]");
  EXPECT_EQ(show("exec sum(qty) from t"), "LONG 0");
}

TEST_F(Modify, UpdateContextByComputesEachGroupOnItsOwnRows) {
  run("update t set run = cumsum(qty), total = sum(qty) context by sym");
  expectTable("t", "table(`a`b`a`c as sym, 1 2 3 4 as qty, 1.5 2.5 3.5 4.5 as price, 1l 2l 4l 4l as run, 4l 2l 4l 4l as total)");
  // the where clause keeps rows first; the groups are made of the kept rows only
  run("update t set run = cumsum(qty) where qty > 1 context by sym");
  expectTable("t", "table(`a`b`a`c as sym, 1 2 3 4 as qty, 1.5 2.5 3.5 4.5 as price, 1l 2l 3l 4l as run, 4l 2l 4l 4l as total)");
  // where is also accepted after context by, but giving it in both places is an error.
  run("update t set gap = deltas(price) context by sym where qty >= 1");
  expectTable("select gap from t", "table([00F, 00F, 2.0, 00F] as gap)");
  expectErrors({
      {"update t set run = 1 2 context by sym", "values for a group of"},
      {"update t set run = 1 where qty > 0 context by sym where qty > 1", "appears twice"},
  });
}

TEST_F(Modify, UpdateFromReadsAJoinThatKeepsEveryRow) {
  run("r = table(`a`c as sym, 100 200 as bonus)");
  // b has no partner in r, so its bonus is null, fails bonus > 0 and leaves qty at 2; the first
  // row becomes 1 + 100 = 101.
  run("update t set qty = qty + bonus from lsj(t, r, `sym) where bonus > 0");
  EXPECT_EQ(show("exec qty from t"), "INT[] [101,2,103,204]");
  EXPECT_EQ(show("<update t set x = 1 from lsj(t, r, `sym) where x > 0 context by sym>"),
            "CODE < update t set x = 1 from lsj(t, r, `sym) where x > 0 context by sym >");
  // ej drops b, leaving three rows that can no longer be lined up with the four of t.
  expectErrors({{"update t set qty = 0 from ej(t, r, `sym)", "the from clause gives 3 rows for the 4 rows"}});
}

TEST_F(Modify, DeleteRemovesTheKeptRows) {
  // Conditions separated by a comma must both hold: of the two a rows only the one with qty 3
  // goes.
  run("delete from t where sym = `a, qty > 1");
  expectTable("t", "table(`a`b`c as sym, 1 2 4 as qty, 1.5 2.5 4.5 as price)");
  run("delete from t where qty > 100");
  EXPECT_EQ(show("size(t)"), "INT 3");
  run("delete from t");
  EXPECT_EQ(show("size(t)"), "INT 0");
}

TEST_F(Modify, InsertAddsRowsByPositionOrByName) {
  run("insert into t values (`d, 5, 5.5)");
  // The named columns may come in another order than the table's; price, which is not named,
  // becomes null.
  run("insert into t (qty, sym) values (6, `e), (7, `f)");
  // Vectors insert one row per element, here two.
  run("insert into t values (`g`h, 8 9, 8.5 9.5)");
  expectTable("t", "table(`a`b`a`c`d`e`f`g`h as sym, 1..9 as qty, [1.5, 2.5, 3.5, 4.5, 5.5, 00F, 00F, 8.5, 9.5] as price)");
  expectErrors({
      {"insert into t values (`x, 1)", "a row has 2 values for 3 columns"},
      {"insert into t (nope) values (1)", "no column [nope]"},
      {"insert into t values (`x, `y, 1.0)", "insert"},
  });
  // 4 + 1 + 2 + 2 rows: the rejected inserts added none.
  EXPECT_EQ(show("size(t)"), "INT 9");
}

TEST_F(Modify, FunctionsChangeOnlyMutableTableParameters) {
  run("def bump(mutable tb) { update tb set qty = qty + 1; return tb }");
  // The return value is ignored; reading t afterwards shows that the change reached the caller's
  // table.
  run("bump(t)");
  EXPECT_EQ(show("exec qty from t"), "INT[] [2,3,4,5]");
  // Defining the function is enough to raise the error, as none of these scripts calls f.
  expectErrors({
      {"def f(tb) { update tb set qty = 0 }", "the parameter [tb] is read-only"},
      {"def f(tb) { delete from tb }", "the parameter [tb] is read-only"},
      {"def f(tb) { insert into tb values (`x, 1, 1.0) }", "the parameter [tb] is read-only"},
  });
}

TEST_F(Modify, SharedTablesAreChangedUnderTheirLock) {
  run("share t as st");
  run("update st set qty = qty * 2 where sym = `a; insert into st values (`z, 9, 9.5); delete from st where sym = `b");
  expectTable("select * from st", "table(`a`a`c`z as sym, 2 6 4 9 as qty, 1.5 3.5 4.5 9.5 as price)");
}

}  // namespace vlm::sql::modify_test

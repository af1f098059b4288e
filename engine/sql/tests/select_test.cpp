// select and exec: each clause alone and combined, over a small fixture with nulls.
#include "engine/sql/tests/sql_test_support.h"
#include "engine/tables/sub_table.h"

namespace vlm::sql::select_test {

class Select : public test_support::SqlTest {
 protected:
  Select() {
    // sym has a null; price has a null; rows of a group are not adjacent.
    run("t = table(`a`b`a`c`b`a` as sym, 1 2 3 4 5 6 7 as qty, [1.5, 2.5, 00F, 4.0, 5.0, 6.0, 7.0] as price, "
        "09:30:00 09:30:01 09:30:02 09:30:03 09:30:04 09:30:05 09:30:06 as time)");
  }
};

TEST_F(Select, ColumnsWhereAndNames) {
  expectTables({
      {"select * from t where qty > 5", "table(`a` as sym, 6 7 as qty, 6.0 7.0 as price, 09:30:05 09:30:06 as time)"},
      {"select qty, price * qty as amount from t where sym = `b", "table(2 5 as qty, 5.0 25.0 as amount)"},
      // several conditions: each keeps rows of the rows the one before kept
      {"select qty from t where qty > 1, qty < avg(qty)", "table(2 3 4 as qty)"},
      {"select qty from t where sym in `a`c, price > 2", "table(4 6 as qty)"},
      {"select qty from t where isNull(price) or isNull(sym)", "table(3 7 as qty)"},
      // a where condition follows the comparison operators: a null is the smallest value
      {"select qty from t where price < 2", "table(1 3 as qty)"},
      // a call is named after the function and its first column, other expressions by position
      {"select abs(qty), qty + 1, t.sym from t where qty = 1", "table([1] as abs_qty, [2] as col1, [`a] as sym)"},
      {"select qty, qty from t where qty = 1", "table([1] as qty, [1] as qty_1)"},
      // aggregates without grouping give one row; a scalar repeats beside a column
      {"select sum(qty), count(*), avg(price) from t", "table([28l] as sum_qty, [7] as count, [26.0 / 6] as avg_price)"},
      {"select qty, max(qty) as top from t where qty < 3", "table(1 2 as qty, 2 2 as top)"},
      {"select max(qty) from t where qty > 100", "table([00i] as max_qty)"},
  });
}

TEST_F(Select, GroupByAggregatesEachGroupInOrderOfFirstAppearance) {
  expectTables({
      // the null symbol is a group of its own
      {"select sum(qty), avg(price), count(*) from t group by sym",
       "table(`a`b`c` as sym, 10 7 4 7l as sum_qty, [3.75, 3.75, 4.0, 7.0] as avg_price, 3 2 1 1 as count)"},
      // operators over aggregates and keys; a selected key is not repeated
      {"select sym, sum(qty * price) / sum(qty) as vwap, first(qty) - last(qty) as d from t where sym != `c group by sym",
       "table(`a`b` as sym, [3.75, 30.0 / 7, 7.0] as vwap, [-5, -3, 0] as d)"},
      // an expression that is no operator over aggregates runs group by group
      {"select med(qty) + size(qty) as m, wavg(price, qty) from t group by sym",
       "table(`a`b`c` as sym, [6.0, 5.5, 5.0, 8.0] as m, [37.5 / 7, 30.0 / 7, 4.0, 7.0] as wavg_price)"},
      // keys may be expressions; several keys
      {"select count(*) as n from t group by qty % 2 as odd, sym = `a as isA",
       "table(1 0 1 0 as odd, [true, false, false, true] as isA, 2 2 2 1 as n)"},
      {"select sum(qty) from t where qty > 100 group by sym", "select sym, sum(qty) from table(`x as sym, 1 as qty) where qty > 2 group by sym"},
  });
  expectErrors({
      {"select qty from t group by sym", "gives 3 values for a group where one is expected"},
      {"select * from t group by sym", "select * can't be used with group by"},
  });
}

TEST_F(Select, HavingOrderByTopAndLimit) {
  expectTables({
      {"select sum(qty) as q from t group by sym having sum(qty) > 5", "table(`a`b` as sym, 10 7 7l as q)"},
      {"select sum(qty) as q from t group by sym having q > 5, count(*) > 1", "table(`a`b as sym, 10 7l as q)"},
      {"select sum(qty) as q from t group by sym order by q desc, sym", "table(`a``b`c as sym, 10 7 7 4l as q)"},
      {"select sum(qty) as q from t group by sym order by sum(qty)", "table(`c`b``a as sym, 4 7 7 10l as q)"},
      // nulls sort first
      {"select qty from t order by price", "table(3 1 2 4 5 6 7 as qty)"},
      {"select qty from t order by sym desc, qty desc", "table(4 5 2 6 3 1 7 as qty)"},
      // order by a column that is not selected, or an alias
      {"select qty * 10 as q from t order by time desc limit 2", "table(70 60 as q)"},
      {"select -qty as q from t order by q limit 2", "table([-7, -6] as q)"},
      {"select top 2 qty from t", "table(1 2 as qty)"},
      {"select qty from t limit -2", "table(6 7 as qty)"},
      {"select qty from t limit 2, 3", "table(3 4 5 as qty)"},
      {"select qty from t limit 10, 3", "select qty from t where qty > 100"},
      {"select top 1 qty from t order by qty desc", "table([7] as qty)"},
  });
  expectErrors({{"select qty from t limit `x", "The value of limit must be an integer"}});
}

TEST_F(Select, ContextByComputesPerGroupAndKeepsEveryRow) {
  expectTables({
      // rows come group by group, in table order within each group
      {"select sym, qty, cumsum(qty) as cs, qty - avg(qty) as d from t context by sym",
       "table(`a`a`a`b`b`c` as sym, 1 3 6 2 5 4 7 as qty, 1 4 10 2 7 4 7l as cs, "
       "[-2.3333333333333335, -0.3333333333333335, 2.666666666666667, -1.5, 1.5, 0.0, 0.0] as d)"},
      {"select qty, mavg(price, 2) as m from t where sym != ` context by sym",
       "table(1 3 6 2 5 4 as qty, [00F, 00F, 00F, 00F, 3.75, 00F] as m)"},
      // csort orders each group; limit keeps the first rows of each group
      {"select sym, qty from t context by sym csort qty desc limit 2", "table(`a`a`b`b`c` as sym, 6 3 5 2 4 7 as qty)"},
      {"select sym, qty from t context by sym limit -1", "table(`a`b`c` as sym, 6 5 4 7 as qty)"},
      {"select top 1 qty from t context by sym", "table(1 2 4 7 as qty)"},
      // having keeps whole groups, or single rows
      {"select qty from t context by sym having count(*) > 1", "table(1 3 6 2 5 as qty)"},
      {"select qty from t context by sym having qty > avg(qty)", "table([6, 5] as qty)"},
      {"select qty from t context by sym order by qty desc limit 3", "table(7 6 5 4 3 2 1 as qty)"},
      {"select * from t where qty < 3 context by sym", "select * from t where qty < 3 order by sym"},
  });
  expectErrors({{"select qty from t context by sym limit 1, 2", "limit with an offset can't be used with context by"}});
}

TEST_F(Select, PivotByLaysOutValuesByTwoKeys) {
  run("p = table(2024.01.02 2024.01.01 2024.01.01 2024.01.02 2024.01.01 as d, `y`x`y`x`x as s, 1 2 3 4 5 as v)");
  expectTables({
      {"select sum(v) from p pivot by d, s", "table(2024.01.01 2024.01.02 as d, 7 4l as x, 3 1l as y)"},
      {"select last(v) as v, count(*) as n from p where v > 1 pivot by d, s",
       "table(2024.01.01 2024.01.02 as d, 5 4 as v_x, [3, 00i] as v_y, 2 1 as n_x, [1, 00i] as n_y)"},
  });
  ConstantPtr m = run("exec sum(v) from p pivot by d, s");
  EXPECT_EQ(describe(m), "LONG MATRIX            x y\n---------- - -\n2024.01.01 7 3\n2024.01.02 4 1\n");
  EXPECT_EQ(describe(m->getColumnLabel()), "SYMBOL[] [x,y]");
  // A plain column: each cell is the value of its one row; a cell of several rows must be aggregated.
  run("q = table(2024.01.02 2024.01.01 2024.01.01 2024.01.02 as d, `y`x`y`x as s, [1.5, 2.5, 3.5, 4.5] as price)");
  expectTables({
      {"select price from q pivot by d, s", "table(2024.01.01 2024.01.02 as d, [2.5, 4.5] as x, [3.5, 1.5] as y)"},
      {"select price * 2 as p2 from q where price > 2 pivot by d, s",
       "table(2024.01.01 2024.01.02 as d, [5.0, 9.0] as x, [7.0, 00F] as y)"},
      {"select price from q pivot by d, s", "select last(price) from q pivot by d, s"},
      // a group of one row gives that row's value in group by as well
      {"select price from q group by d, s", "select last(price) as price from q group by d, s"},
  });
  expectErrors({{"select v from p pivot by d, s", "gives 2 values for a cell where one is expected"}});
}

TEST_F(Select, ExecGivesAVectorOrAScalar) {
  expectValues({
      {"exec qty from t where sym = `a", "INT[] [1,3,6]"},
      {"exec sum(qty) from t", "LONG 28"},
      {"exec count(*) from t where qty > 3", "INT 4"},
      {"exec sum(qty) from t group by sym", "LONG[] [10,7,4,7]"},
      {"exec qty from t where qty > 100", "INT[] []"},
  });
  expectTable("exec sym, qty from t where qty < 3", "table(`a`b as sym, 1 2 as qty)");
}

TEST_F(Select, NamesAreColumnsAndTheRightSideOfAComparisonIsTheVariable) {
  run("schemas = table(`c1`c1`c2 as catalog, `s1`s2`s1 as schema, \"u1\" \"u2\" \"u3\" as dbUrl)");
  run("def schemasOf(catalog) { return select * from schemas where catalog = catalog }");
  run("f = def (catalog, schema) {return exec dbUrl from schemasOf(catalog) where schema=schema}");
  expectValues({
      {"f(`c1, `s2)", "STRING[] [u2]"},
      {"f(`c2, `s1)", "STRING[] [u3]"},
      {"(def (catalog) {return exec schema from schemasOf(catalog)})(`c1)", "SYMBOL[] [s1,s2]"},
      // a variable that is no column
      {"lim = 5; exec qty from t where qty > lim", "INT[] [6,7]"},
      // the left side and bare names are the column
      {"qty = 100; exec qty from t where qty < 3", "INT[] [1,2]"},
      {"def g(qty) { return exec qty from t where qty = qty }; g(4)", "INT[] [4]"},
      // inside a function a session variable does not hide a column; at the top level
      // of a script the session's variables are the script's own
      {"def h(x) { return exec qty from t where x = qty }; h(2)", "INT[] [2]"},
      {"sym = `b; exec qty from t where sym = sym", "INT[] [2,5]"},
  });
  expectErrors({{"select nosuch from t", "[nosuch] is neither a column of the table nor a variable"}});
}

TEST_F(Select, BuiltinFunctionNamesInPlaceOfColumnsAreNamedWithThePlace) {
  const char* columns = "[date] is not a column of the table (columns: sym, qty, price, time); date is also a builtin function";
  expectErrors({
      {"select date from t", columns},
      {"select date from t", "(line 1, column 8)"},
      {"select qty from t where date > 2024.01.01", "(line 1, column 25)"},
      {"select count(*) from t group by date", "date is also a builtin function (line 1, column 33)"},
      {"select qty from t order by date", "date is also a builtin function"},
      {"select qty from t where qty in date", "date is also a builtin function"},
      {"update t set qty = date", "date is also a builtin function"},
      // as data argument of a builtin too; only its function parameters take functions
      {"select sum(date) from t", "date is also a builtin function (line 1, column 12)"},
      {"select count(*) from t group by bar(date, 5)", "date is also a builtin function (line 1, column 37)"},
      {"x = 1\nselect qty + symbol from t", "[symbol] is not a column of the table (columns: sym, qty, price, time); symbol "
                                           "is also a builtin function (line 2, column 14)"},
  });
  // A function is a value like any other as an argument, and a variable comes first.
  expectTables({
      {"select each(abs, qty) as q from t where qty < 3", "table(1 2 as q)"},
      {"select accumulate(add, qty) as q from t where qty < 3", "table(1 3 as q)"},
      {"select withNullFill(add, qty, qty, 0) as q from t where qty < 3", "table(2 4 as q)"},
      {"def twice(f, x) { return f(f(x)) }; select twice(neg, qty) as q from t where qty < 3", "table(1 2 as q)"},
      {"select isNull:E(qty) as q from t where qty < 3", "table(false false as q)"},
      {"select time from t where qty = 1", "table([09:30:00] as time)"},
      {"date = 5; select date from t where qty = 1", "table([5] as date)"},
  });
}

TEST_F(Select, EmptyTablesGiveTypedEmptyResults) {
  run("e = select * from t where qty > 100");
  expectTables({
      {"select * from e", "e"},
      {"select sum(qty) as s, avg(price) as p from e group by sym", "select sym, sum(qty) as s, avg(price) as p from t where qty > 100 group by sym"},
      {"select cumsum(qty) as c from e context by sym", "table(take(0l, 0) as c)"},
      {"select count(*) as n from e", "table([0] as n)"},
  });
  EXPECT_EQ(show("typestr(exec sum(qty) from e group by sym)"), "STRING LONG VECTOR");
}

TEST_F(Select, ResultsShareNoColumnWithTheirSource) {
  run("r = select * from t; s = exec qty from t");
  run("update r set qty = 0; s[0] = 100");
  // a function that changes its argument in place gets a copy of the column
  expectTable("select sort!(qty, false) as q from t", "table(7..1 as q)");
  EXPECT_EQ(show("exec qty from t"), "INT[] [1,2,3,4,5,6,7]");
}

TEST_F(Select, QueriesReadViewsOfTables) {
  define("v", new SubTable(run("t").as<Table>(), 2, 3));
  expectTables({
      {"select qty, sym from v where qty > 3", "table(4 5 as qty, `c`b as sym)"},
      {"select * from v", "select * from t where qty in 3..5"},
      {"select sum(qty) from v group by sym", "table(`a`c`b as sym, 3 4 5l as sum_qty)"},
  });
}

TEST_F(Select, JoinsInTheFromClause) {
  run("q = table(`a`b`d as sym, 100 200 400 as ref)");
  expectTables({
      {"select x.sym, qty, y.ref from t as x inner join q as y on x.sym = y.sym where qty < 5",
       "table(`a`b`a as sym, 1 2 3 as qty, 100 200 100 as ref)"},
      {"select qty, ref from t left join q on t.sym = q.sym where qty > 3", "table(4 5 6 7 as qty, [00i, 200, 100, 00i] as ref)"},
      // both sides' columns stay; a right column named like a left one takes the right table's name
      {"select sym, q_sym, ref from t full join q on q.sym = t.sym where qty > 5 or isNull(qty)",
       "table(`a`` as sym, `a``d as q_sym, [100, 00i, 400] as ref)"},
      {"select count(*) as n from t cross join q", "table([21] as n)"},
      {"select sym, ref from lj(t, q, `sym) where qty = 2", "table([`b] as sym, [200] as ref)"},
  });
  // The result takes the joined columns as they are; changing it changes neither
  // table, nor a column selected twice.
  run("u = select *, ref as ref2 from t left join q on t.sym = q.sym");
  run("update u set qty = 0, ref = 0");
  expectTables({
      {"select qty from t", "table(1..7 as qty)"},
      {"q", "table(`a`b`d as sym, 100 200 400 as ref)"},
      {"select ref2 from u", "select ref as ref2 from lj(t, q, `sym)"},
  });
  expectErrors({{"select * from t inner join q on t.qty > q.ref", "equalities of columns"},
                {"select * from 1 2 3", "The from clause must give a table"}});
}

TEST_F(Select, LargeResultsInAnotherOrderKeepEachRowWhole) {
  // Enough rows that the columns of a reordered result are written to each row's place.
  run("n = 300000; big = table(rand(`a`b`c`d`e, n) as k, rand(1000, n) as v, rand(100.0, n) as w, 1..n as id, "
      "rand(2024.01.01 + (0..9), n) as d)");
  run("r = select * from big order by k, v desc, id");
  // the order of one column alone (gathered row by row) ...
  EXPECT_EQ(show("eqObj(r.id, exec id from big order by k, v desc, id)"), "BOOL true");
  // ... and every column's row is the row its id names
  EXPECT_EQ(show("eqObj(r.k, big.k[r.id - 1]) and eqObj(r.v, big.v[r.id - 1]) and eqObj(r.w, big.w[r.id - 1]) and "
                 "eqObj(r.d, big.d[r.id - 1])"),
            "BOOL true");
}

TEST_F(Select, SubqueriesAndSharedTables) {
  expectTable("select qty from t where sym in (exec sym from t where qty > 4)", "table(1 2 3 5 6 7 as qty)");
  run("share t as sharedTrades");
  expectTable("select sum(qty) as s from sharedTrades group by sym having sym = `c", "table([`c] as sym, [4l] as s)");
}

}  // namespace vlm::sql::select_test

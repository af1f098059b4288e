// Queries built as MetaCode (sql, sqlDelete, sqlUpdate), update!, the window joins and
// runSQL: each equal to the query written as text.
#include "engine/sql/tests/sql_test_support.h"

namespace vlm::sql::sql_builders_test {

class SqlBuilders : public test_support::SqlTest {
 protected:
  SqlBuilders() {
    // Quotation rows of two symbols with their row numbers, as the indicator queries use them.
    run("src = table(`a`b`a`b`a`a as symbol, 1.0 2.0 3.0 4.0 5.0 6.0 as close, 0 1 2 1 0 2 as sourceType, 0..5 as rowNo)");
  }
};

TEST_F(SqlBuilders, BuiltQueriesEqualTheirTextForms) {
  expectTables({
      // three arguments: a filter
      {"eval(sql(sqlCol(\"*\"), src, parseExpr(\"sourceType = 0 or sourceType = 1\")))",
       "select * from src where sourceType = 0 or sourceType = 1"},
      {"eval(sql([sqlCol(\"symbol\"), sqlCol(\"close\", sum, \"s\")], src, NULL, sqlCol(\"symbol\")))",
       "select symbol, sum(close) as s from src group by symbol"},
      {"eval(sql(sqlCol(\"close\"), src, [<close > 1>, <sourceType = 0>], NULL, NULL, NULL, NULL, NULL, sqlCol(\"close\"), 0, 2))",
       "select close from src where close > 1, sourceType = 0 order by close desc limit 2"},
      {"eval(sql(<sum(close)>, src, NULL, [sqlCol(\"symbol\"), sqlCol(\"sourceType\")], 2))",
       "select sum(close) from src pivot by symbol, sourceType"},
      {"eval(sql(<max(close)>, src, NULL, sqlCol(\"symbol\"), 1, NULL, NULL, <max(close) > 4>))",
       "select max(close) from src group by symbol having max(close) > 4"},
      {"eval(sql(sqlCol(\"close\"), src, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1:2))",
       "select close from src limit 1, 2"},
      // eight arguments: the rows of one kind; a having clause has no groups to act on
      // without groupBy, so it leaves the rows alone (here: columns in the having place)
      {"eval(sql(sqlCol(\"*\"), src, parseExpr(\"sourceType = 0\"), NULL, NULL, NULL, NULL, [parseExpr(\"rowNo\"), parseExpr(\"sourceType\")]))",
       "select * from src where sourceType = 0"},
  });
  EXPECT_EQ(show("eval(sql(<sum(close)>, src, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, true))"),
            "DOUBLE 21");
  // A query on a variable prints as the text it stands for.
  EXPECT_EQ(show("sql(sqlCol(\"close\"), \"src\", <close > 1>, sqlCol(\"symbol\"), 0, sqlCol(\"rowNo\"), 0)"),
            "CODE < select close from src where close > 1 context by symbol csort rowNo desc >");
}

// Indicators over a data source: one generated query computes every metric per
// symbol, one row per source row in source order.
TEST_F(SqlBuilders, NineArgumentsComputeMetricsPerSymbolInSourceOrder) {
  run("metrics = dict(`m1`m2, [<mavg(close, 2)>, <cumsum(close)>], true)");
  run("selectList = flatten(join([parseExpr(\"symbol\")], sqlColAlias(values(metrics), keys(metrics))))");
  expectTable("eval(sql(selectList, src, NULL, parseExpr(\"symbol\"), 0, NULL, NULL, NULL, parseExpr(\"rowNo\")))",
              "table(`a`b`a`b`a`a as symbol, [00F, 00F, 2.0, 3.0, 4.0, 5.5] as m1, [1.0, 2.0, 4.0, 6.0, 9.0, 15.0] as m2)");
}

// The retention window of rows: each symbol's last rows, in source order.
TEST_F(SqlBuilders, ElevenArgumentsKeepTheLastRowsOfEachSymbol) {
  expectTable(
      "eval(sql(sqlCol(\"*\"), src, NULL, parseExpr(\"symbol\"), 0, parseExpr(\"rowNo\"), 0, NULL, parseExpr(\"rowNo\"), NULL, 2))",
      "select * from src where rowNo in 1 3 4 5");
  expectTable("select * from src context by symbol csort rowNo desc order by rowNo limit 2",
              "select * from src where rowNo in 1 3 4 5");
}

TEST_F(SqlBuilders, BadArgumentsAreRefused) {
  expectErrors({
      {"sql(sqlCol(\"*\"), src, NULL, sqlCol(\"symbol\"), 3)", "groupFlag must be 1"},
      {"sql(sqlCol(\"*\"), src, NULL, NULL, NULL, sqlCol(\"rowNo\"))", "csort needs groupBy with groupFlag 0"},
      {"sql(sqlCol(\"*\"), \"src; drop\")", "is not the name of a table variable"},
      {"sql(1, src)", "select must be MetaCode"},
      {"sql(sqlCol(\"*\"), src, NULL, NULL, NULL, NULL, NULL, NULL, sqlCol(\"rowNo\"), 1 0)", "one order per key"},
  });
}

TEST_F(SqlBuilders, DeletesAndUpdatesBuiltFromMetaCode) {
  run("t = table(`a`b`c as s, 1 2 3 as v)");
  run("eval(sqlUpdate(t, [<v * 10 as v>, sqlColAlias(<v + 1>, \"w\")], NULL, <s != `b>))");
  expectTable("t", "table(`a`b`c as s, 10 2 30 as v, [2, 00i, 4] as w)");
  run("eval(sqlDelete(\"t\", <v > 20>))");
  expectTable("t", "table(`a`b as s, 10 2 as v, [2, 00i] as w)");
  run("update!(t, `v`w, [<v - 1>, <0>], <s = `a>)");
  expectTable("t", "table(`a`b as s, 9 2 as v, [0, 00i] as w)");
  EXPECT_EQ(show("sqlDelete(\"t\", <v > 20>)"), "CODE < delete from t where v > 20 >");
  // a from clause whose row i stands for row i of the table
  run("u = table(1 2 3 as id, 10 20 30 as x); r = table(3 1 as id, 300 100 as y)");
  run("eval(sqlUpdate(u, <x + y as x>, <lsj(u, r, `id)>, <y > 0>))");
  expectTable("u", "table(1 2 3 as id, 110 20 330 as x)");
  EXPECT_EQ(show("sqlUpdate(`u, <x + y as x>, <lsj(u, r, `id)>)"), "CODE < update u set x = x + y from lsj(u, r, `id) >");
  expectErrors({{"sqlUpdate(t, <v + 1>)", "each update must name its column"},
                {"update!(t, `v`w, <1>)", "one value per column name"}});
}

TEST_F(SqlBuilders, WindowJoinsAggregateTheRightRowsNearEachLeftTime) {
  run("trades = table(`a`a`b`a as sym, 09:30:01 09:30:05 09:30:05 09:30:09 as time)");
  run("quotes = table(`a`a`b`a`a as sym, 09:30:00 09:30:02 09:30:03 09:30:05 09:30:06 as time, 1.0 2.0 3.0 4.0 5.0 as bid)");
  // the window in the time's unit (seconds here), or as two durations
  expectTable("wj(trades, quotes, -2:0, <[sum(bid), count(bid)]>, `sym`time)",
              "table(`a`a`b`a as sym, 09:30:01 09:30:05 09:30:05 09:30:09 as time, [1.0, 4.0, 3.0, 00F] as sum_bid, "
              "[1, 1, 1, 0] as count_bid)");
  // the prevailing row before the window's start is taken in when none sits on it
  expectTable("pj(trades, quotes, [-2s, 0s], <last(bid) as lastBid>, `sym`time)",
              "table(`a`a`b`a as sym, 09:30:01 09:30:05 09:30:05 09:30:09 as time, [1.0, 4.0, 3.0, 5.0] as lastBid)");
  expectTable("pwj(trades, quotes, [-2s, 0s], <last(bid) as lastBid>, `sym`time)",
              "table(`a`a`b`a as sym, 09:30:01 09:30:05 09:30:05 09:30:09 as time, [1.0, 4.0, 3.0, 5.0] as lastBid)");
  expectErrors({{"wj(trades, quotes, 5, <sum(bid)>, `sym`time)", "window must be a pair"}});
}

TEST_F(SqlBuilders, RunSqlRunsQueryTextWithVariables) {
  expectTable("runSQL(\"select close from src where symbol = symbol, close > lim\", NULL, dict([\"symbol\", \"lim\"], [`a, 2.0]))",
              "table(3.0 5.0 6.0 as close)");
}

}  // namespace vlm::sql::sql_builders_test

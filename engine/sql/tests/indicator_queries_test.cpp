// The queries a backtest builds for its indicators and result tables, put together as
// it does: each builtin looked up by name in the session and called with C++ values,
// an absent clause given as VOID. Every result is compared as a whole table.
#include "engine/sql/tests/sql_test_support.h"
#include "engine/tests/error_of.h"
#include "engine/values/scalar.h"

namespace vlm::sql::indicator_queries_test {


class IndicatorQueries : public test_support::SqlTest {
 protected:
  IndicatorQueries() {
    // Two symbols over three days; sourceType as in tick data (0 order, 1 trade, 2 snapshot).
    run("src = table(`a`b`a`b`a`a`b as symbol, 2024.01.01T09:30:00.000 + [0, 1, 86400000, 86400001, 86400002, "
        "172800000, 172800001] as timestamp, 2024.01.01 2024.01.01 2024.01.02 2024.01.02 2024.01.02 2024.01.03 "
        "2024.01.03 as tradeDate, 1.0 2.0 3.0 4.0 5.0 6.0 7.0 as close, 0 1 2 0 1 1 0 as sourceType)");
    source_ = run("src").as<Table>();
  }

  ConstantPtr call(const std::string& name, std::vector<ConstantPtr> args) {
    FunctionDefPtr fn = session_->lookupFunction(name);
    if (!fn) throw RuntimeException("the session has no function " + name);
    return fn->call(session_->getHeap(), args);
  }
  ConstantPtr text(const std::string& s) { return Util::createString(s); }
  ConstantPtr parse(const std::string& s) { return call("parseExpr", {text(s)}); }
  ConstantPtr evalQuery(std::vector<ConstantPtr> sqlArgs) { return call("eval", {call("sql", std::move(sqlArgs))}); }
  static ConstantPtr anyVector(const std::vector<ConstantPtr>& items) { return Util::createVectorFrom(DT_ANY, items); }

  // The table with a last column "rowNo" 0..n-1, sharing the table's columns.
  static TablePtr withRowNo(const TablePtr& t) {
    std::vector<std::string> names;
    std::vector<ConstantPtr> columns;
    for (INDEX c = 0; c < t->columns(); ++c) {
      names.push_back(t->getColumnName(c));
      columns.push_back(t->getColumn(c));
    }
    names.push_back("rowNo");
    columns.push_back(Util::createIndexVector(0, t->size()));
    return Util::createTable(names, columns);
  }

  void expectSame(const ConstantPtr& actual, const std::string& expected) {
    ASSERT_TRUE(actual->isTable()) << actual->getString();
    ConstantPtr want = run(expected);
    EXPECT_EQ(difference(actual, want), "") << "actual:\n" << actual->getString() << "\nexpected:\n" << want->getString();
  }

  TablePtr source_;
};

// The three forms of an absent argument: a new VOID, the untyped NULL, the default marker.
std::vector<ConstantPtr> voidKinds() { return {new Void(), Util::nullConstant(), Util::defaultConstant()}; }

TEST_F(IndicatorQueries, NineArgumentsGiveEachSourceRowItsSymbolsMetricsInRowOrder) {
  // symbol, then the metrics under their names: sqlColAlias(metrics, names) joined behind
  // the key list and flattened.
  ConstantPtr symbol = parse("symbol");
  ConstantPtr metrics = anyVector({parse("mavg(close, 2)"), parse("cumsum(close)"), parse("timestamp")});
  ConstantPtr names = run("[\"ma\", \"total\", \"timestamp\"]");
  ConstantPtr selectList =
      call("flatten", {call("join", {anyVector({symbol}), call("sqlColAlias", {metrics, names})})});
  for (const ConstantPtr& none : voidKinds()) {
    SCOPED_TRACE(none->getScript());
    ConstantPtr result = evalQuery({selectList, withRowNo(source_), none, symbol, Util::createInt(0), none, none, none,
                                    parse("rowNo")});
    expectSame(result,
               "table(`a`b`a`b`a`a`b as symbol, [00F, 00F, 2.0, 3.0, 4.0, 5.5, 5.5] as ma, "
               "[1.0, 2.0, 4.0, 6.0, 9.0, 15.0, 13.0] as total, 2024.01.01T09:30:00.000 + [0, 1, 86400000, "
               "86400001, 86400002, 172800000, 172800001] as timestamp)");
  }
  // A metric over a column the data lacks fails in the evaluation.
  ConstantPtr bad = call("flatten", {call("join", {anyVector({symbol}), call("sqlColAlias", {anyVector({parse("mavg(price, 2)")}), run("[\"ma\"]")})})});
  EXPECT_FALSE(vlm::test_support::errorOf([&] {
                 evalQuery({bad, withRowNo(source_), new Void(), symbol, Util::createInt(0), new Void(), new Void(),
                            new Void(), parse("rowNo")});
               }).empty());
}

TEST_F(IndicatorQueries, ElevenArgumentsKeepTheLastRowsOfEachSymbolInSourceOrder) {
  for (const ConstantPtr& none : voidKinds()) {
    SCOPED_TRACE(none->getScript());
    ConstantPtr kept = evalQuery({call("sqlCol", {text("*")}), withRowNo(source_), none, parse("symbol"),
                                  Util::createInt(0), parse("rowNo"), Util::createInt(0), none, parse("rowNo"), none,
                                  Util::createInt(2)});
    // The row numbers go in place; what is left has the source's columns.
    call("dropColumns!", {kept, text("rowNo")});
    expectSame(kept, "select * from src where close in 4.0 5.0 6.0 7.0");
  }
  EXPECT_EQ(source_->columns(), 5);
  // A symbol with fewer rows than asked keeps all of them.
  ConstantPtr all = evalQuery({call("sqlCol", {text("*")}), withRowNo(source_), new Void(), parse("symbol"),
                               Util::createInt(0), parse("rowNo"), Util::createInt(0), new Void(), parse("rowNo"),
                               new Void(), Util::createInt(10)});
  EXPECT_EQ(all->size(), source_->size());
  EXPECT_EQ(all->getColumn(5)->getString(), "[0,1,2,3,4,5,6]");
}

TEST_F(IndicatorQueries, FiltersBuiltFromTextIncludeTheirStartDate) {
  ConstantPtr star = call("sqlCol", {text("*")});
  // "=" in an expression is a comparison; the word operators read as their symbols.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tradeDate >= 2024.01.02", "close in 3.0 4.0 5.0 6.0 7.0"},
      {"tradeDate ge 2024.01.02", "close in 3.0 4.0 5.0 6.0 7.0"},
      {"sourceType = 2", "close = 3.0"},
      {"sourceType = 0 or sourceType = 1", "sourceType != 2"},
      {"sourceType eq 1 and close gt 2 and close le 6", "close in 5.0 6.0"},
      {"tradeDate lt 2024.01.02", "close in 1.0 2.0"},
  };
  for (const auto& [filter, expected] : cases) {
    SCOPED_TRACE(filter);
    expectSame(evalQuery({star, source_, parse(filter)}), "select * from src where " + expected);
  }
  // The retention window of days: from the date `window` days before the latest time's
  // date, that date included: "timestamp ge <date>".
  ConstantPtr latest = call("max", {call("at", {source_, text("timestamp")})});
  ConstantPtr start = call("temporalAdd", {call("date", {latest}), Util::createInt(-1), text("d")});
  EXPECT_EQ(start->getType(), DT_DATE);
  EXPECT_EQ(start->getString(), "2024.01.02");
  expectSame(evalQuery({star, source_, parse("timestamp ge " + start->getString())}),
             "select * from src where tradeDate >= 2024.01.02");
  // Calendar days: a month and a year boundary.
  EXPECT_EQ(call("temporalAdd", {run("2024.03.01"), Util::createInt(-1), text("d")})->getString(), "2024.02.29");
  EXPECT_EQ(call("temporalAdd", {run("2024.01.01"), Util::createInt(-5), text("d")})->getString(), "2023.12.27");
}

// Order and trade rows of tick data: a filter with the rows ordered by time and kind in
// the orderBy position, and the same filter with the ordering in the having position
// (no groups, so it leaves the rows in source order).
TEST_F(IndicatorQueries, TickRowsOrderedByTimeAndKind) {
  ConstantPtr star = call("sqlCol", {text("*")});
  ConstantPtr kinds = parse("sourceType = 0 or sourceType = 1");
  ConstantPtr ordering = anyVector({parse("timestamp"), parse("sourceType")});
  ConstantPtr none = new Void();
  expectSame(evalQuery({star, source_, kinds, none, none, none, none, none, ordering}),
             "select * from src where sourceType in 0 1 order by timestamp, sourceType");
  expectSame(evalQuery({star, source_, kinds, none, none, none, none, ordering}),
             "select * from src where sourceType in 0 1");
}

TEST_F(IndicatorQueries, UnionAllMatchesByPositionOrByName) {
  TablePtr t1 = run("table(1 2 as a, 1.5 2.5 as b)").as<Table>();
  TablePtr t2 = run("table(3.5 as b)").as<Table>();
  expectSame(call("unionAll", {t1, t2, Util::createBool(1)}), "table([1, 2, 00i] as a, 1.5 2.5 3.5 as b)");
  EXPECT_EQ(vlm::test_support::errorOf([&] { call("unionAll", {t1, t2}); }), "unionAll: the tables have different numbers of columns (2 and 1).");
  EXPECT_EQ(vlm::test_support::errorOf([&] { call("unionAll", {t1, t2, new Void()}); }),
            "unionAll: the tables have different numbers of columns (2 and 1).");
  // A daily row of one account widened to the layout of all accounts: the columns its
  // layout lacks are null, and its own columns land under their names.
  TablePtr unified = Util::createTable({"tradeDate", "assetType", "margin", "cash", "netValue"},
                                       {DT_DATE, DT_STRING, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE}, 0, 1);
  TablePtr row = run("table(2024.01.02 as tradeDate, 1.01 as netValue, 5000.0 as cash)").as<Table>();
  ConstantPtr widened = call("unionAll", {unified, row, Util::createBool(1)});
  expectSame(widened, "table(2024.01.02 as tradeDate, [\"\"] as assetType, [00F] as margin, 5000.0 as cash, 1.01 as netValue)");
  EXPECT_TRUE(widened.as<Table>()->getColumn(1)->isNull(0));
  // The result is a new table: the inputs keep their rows.
  EXPECT_EQ(unified->size(), 0);
  EXPECT_EQ(t1->size(), 2);
}

}  // namespace vlm::sql::indicator_queries_test

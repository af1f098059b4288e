// Indicator subscriptions: kinds checked against the data, inputs computed by the engine
// over whole tables with their retention windows, the rows of each callback, and values
// reaching a script strategy through a reactive-state stream engine.
#include "engine/functions/registry.h"
#include "engine/tables/sub_table.h"
#include "plugins/backtest/core/user_policy_interpreter.h"
#include "plugins/backtest/tests/flow_test_support.h"

namespace vlm::BacktestPlugin::flow_test {

namespace indicator_test {

// The engine that the script function below acts on. A plain function has no place to carry it, so
// the test sets this pointer before the first append and clears it at its end. It owns nothing, so
// it must not be used after that engine is gone.
FlowTestEngine* subscribeTarget = nullptr;

// Called from a script with engine, kind and metrics. The engine argument is ignored in favour of
// subscribeTarget; only the kind in args[1] and the metrics in args[2] are passed on. A script
// call needs a value back, hence the null constant.
ConstantPtr subscribe(Heap* heap, std::vector<ConstantPtr>& args) {
  subscribeTarget->subscribeIndicator(heap, args[1]->getString(), args[2], "");
  return Util::nullConstant();
}

// Rows of one symbol's bars with closes 1, 2, 3, ... from `first`, a day apart from `day`.
TablePtr dailyBars(int first, int n, const char* startDay = "2024.01.02") {
  // first moves the dates as well as the closes, so successive calls continue one series:
  // dailyBars(1, 3) covers January 2 to 4 with closes 1 to 3, and dailyBars(4, 3) goes on with
  // January 5 to 7 and closes 4 to 6. The offset of 34260000 milliseconds puts every bar at 09:31.
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i)
    rows.push_back({"A", static_cast<long long>(day(startDay) + first - 1 + i) * 86400000LL + 34260000LL,
                    static_cast<double>(first + i)});
  return EngineCoreTest::bars(rows);
}

}  // namespace indicator_test

using namespace indicator_test;

class BacktestIndicators : public EngineCoreTest {
 protected:
  // Builds a dictionary from one metric name to its parsed expression, not to a computed value.
  // The metric is pasted into a quoted script string, so it must not contain double quotes itself.
  DictionaryPtr metrics(const std::string& name, const std::string& metric) {
    return dict({{name.c_str(), run("parseExpr(\"" + metric + "\")")}});
  }
};

// failure() gives the text of the exception, or "no exception" when the call returns normally, so
// accepted and refused kinds are checked in the same way.
TEST_F(BacktestIndicators, KindsAreCheckedAgainstTheData) {
  auto bars = engine(config(3));
  EXPECT_EQ(failure([&] { bars->checkIndicatorSubscription("snapshot"); }),
            "[PLUGIN::BACKTEST] Only support to subscribe snapshot in snapshot and tick data type.");
  // The check knows this kind as "kline"; the spelling "ohlc" reaches the general answer that
  // lists the kinds, while "kline" passes on the same engine below.
  EXPECT_EQ(failure([&] { bars->checkIndicatorSubscription("ohlc"); }),
            "[PLUGIN::BACKTEST] Only support to subscribe snapshot, snapshot_kline(snapshot_ohlc), tick, entrust, "
            "trade, kline(ohlc) and transaction.");
  EXPECT_EQ(failure([&] { bars->checkIndicatorSubscription("kline"); }), "no exception");
  auto snapshots = engine(config(1));
  EXPECT_EQ(failure([&] { snapshots->checkIndicatorSubscription("snapshot_kline"); }),
            "[PLUGIN::BACKTEST] Only support to subscribe snapshot_kline(snapshot_ohlc) in snapshot data type when "
            "callback for snapshot is 1 or 2.");
}

TEST_F(BacktestIndicators, ARefusedSubscriptionLeavesTheListAsItWas) {
  auto e = engine(config(3));
  e->subscribeIndicator(heap(), "kline", metrics("ma", "mavg(close, 2)"), "");
  // Outside a running initialize, the subscription is only queued. ASSERT is needed because the
  // next line reads element 0.
  ASSERT_EQ(e->indicatorState.pending.size(), 1u);
  EXPECT_EQ(e->indicatorState.pending[0].assetKind, "stock");
  // While the first append's initialize runs, a subscription is set up at once.
  e->indicatorState.pending.clear();
  // Setting the table by hand puts the engine into the state it has while initialize runs, without
  // attaching a script.
  e->indicatorState.initializeTable = dailyBars(1, 1);
  EXPECT_EQ(failure([&] { e->subscribeIndicator(heap(), "snapshot", metrics("ma", "mavg(close, 2)"), ""); }),
            "[PLUGIN::BACKTEST] Only support to subscribe snapshot in snapshot and tick data type.");
  EXPECT_TRUE(e->indicatorState.pending.empty());
  // After initialize, subscriptions are refused.
  e->indicatorState.initializeTable.clear();
  // From here on the closed flag alone decides: the same kline subscription that was accepted at
  // the start is refused, and nothing is queued.
  e->subscriptionsOpen = false;
  EXPECT_EQ(failure([&] { e->subscribeIndicator(heap(), "kline", metrics("ma", "mavg(close, 2)"), ""); }),
            "[PLUGIN::BACKTEST] Invoke subscribeIndicator should in initialize function.");
  EXPECT_TRUE(e->indicatorState.pending.empty());
}

TEST_F(BacktestIndicators, RetentionWindowTexts) {
  struct Case {
    const char* text;
    int byRows;
    int size;
  };
  // A trailing "d" counts days and gives byRows 0. Another suffix such as "x", or none, counts
  // rows and gives byRows 1. The largest 32-bit int must survive parsing, and a leading blank is
  // skipped.
  for (const Case& k : {Case{"3d", 0, 3}, Case{"3x", 1, 3}, Case{"0", 1, 0}, Case{"2147483647", 1, 2147483647},
                        Case{" 20", 1, 20}}) {
    // A fresh input for each case keeps the values of the previous text from satisfying the
    // checks.
    IndicatorInput input;
    parseWindowSize(k.text, input);
    EXPECT_EQ(input.byRows, k.byRows) << k.text;
    EXPECT_EQ(input.windowSize, k.size) << k.text;
  }
  IndicatorInput input;
  EXPECT_EQ(failure([&] { parseWindowSize("", input); }), "[PLUGIN::BACKTEST] Invalid window size string, can't be empty.");
  // A text without a number fails when the first optimized subscription is set up.
  IndicatorInput snapshot, kline;
  BacktestEngineInfo info("x", heap());
  EXPECT_EQ(failure([&] { setupIndicatorInput("kline", metrics("ma", "close"), 3, "d", snapshot, kline, false, info); }),
            "[PLUGIN::BACKTEST] Invalid window size string.");
  // A kind that does not fit the data is answered with false and no exception here, whereas a
  // retention text without a number throws.
  EXPECT_FALSE(setupIndicatorInput("snapshot", metrics("ma", "close"), 3, "2", snapshot, kline, false, info));
  EXPECT_TRUE(setupIndicatorInput("kline", metrics("ma", "close"), 3, "2", snapshot, kline, false, info));
  EXPECT_TRUE(kline.enabled);
  EXPECT_EQ(kline.timeColumn, "tradeTime");
  // All three setups above shared this info. Only the one that returned true was counted, so a
  // failed or unserved subscription leaves the number alone.
  EXPECT_EQ(info.numIndicators, 1);

  // The stock engine's inputs by data type and kind.
  IndicatorInput entrust, trade;
  // outcome folds three results into one text: "true" for an input that was set up, "false" for a
  // kind that is passed over quietly, and otherwise the message of the exception.
  struct StockCase {
    const char* kind;
    int dataType;
    const char* outcome;
  };
  const StockCase stockCases[] = {
      {"snapshot", 5, "false"},
      {"entrust", 5, "true"},
      {"tick", 6, "false"},
      {"kline", 1, "[PLUGIN::BACKTEST] Should subscribe snapshot on snapshot data type when internalComputeIndicator is true."},
      {"snapshot", 3, "[PLUGIN::BACKTEST] Should subscribe kline(ohlc) on minute or day frequency data type."},
      {"kline", 6, "[PLUGIN::BACKTEST] Should subscribe snapshot, tick, entrust or trade on 5 or 6 data type."},
      {"snapshot", 0, "false"},
  };
  // served means something only if nothing was thrown, so the message is looked at first and
  // replaced by the flag only when it reads "no exception". The four inputs are shared by all
  // cases and keep what earlier cases set.
  for (const StockCase& k : stockCases) {
    std::string outcome = "no exception";
    bool served = false;
    outcome = failure([&] {
      served = setupStockIndicatorInput(k.kind, metrics("ma", "close"), k.dataType, "0", snapshot, kline, entrust,
                                        trade, false, info);
    });
    if (outcome == "no exception") outcome = served ? "true" : "false";
    EXPECT_EQ(outcome, k.outcome) << k.kind << " " << k.dataType;
  }
  EXPECT_TRUE(entrust.enabled);
}

TEST_F(BacktestIndicators, TickRowsAreFilteredByKind) {
  // Times are deliberately out of order (3, 1, 2, 1) and each price is unique, so the expected
  // price lists show both which rows were kept and in what order.
  TablePtr ticks = table({"symbol", "timestamp", "sourceType", "price"},
                         {strings({"A", "A", "A", "A"}), longs(DT_TIMESTAMP, {3, 1, 2, 1}), ints(DT_INT, {1, 2, 0, 0}),
                          doubles({1, 2, 3, 4})});
  // Rows with sourceType 0 are the orders. A single kind stays in table order: prices 3 and 4 have
  // times 2 and 1 and are not sorted.
  EXPECT_EQ(filterBySourceType(heap(), ticks, ORDER_ROWS)->getColumn("price")->getString(), "[3,4]");
  EXPECT_EQ(filterBySourceType(heap(), ticks, TICK_SNAPSHOT_ROWS)->getColumn("price")->getString(), "[2]");
  // Orders and trades together come in time order.
  EXPECT_EQ(filterBySourceType(heap(), ticks, ORDER_AND_TRADE_ROWS)->getColumn("price")->getString(), "[4,3,1]");
  // ALL_ROWS is not a filter that this function accepts, so a caller that wants the whole table
  // must not pass through here.
  EXPECT_EQ(failure([&] { filterBySourceType(heap(), ticks, ALL_ROWS); }),
            "[PLUGIN::BACKTEST] Invalid tick computation type.");
  // The numbers start at 0 and go into a new table; the caller's table still has its 4 columns
  // afterwards.
  TablePtr numbered = addRowNoColumn(ticks);
  EXPECT_EQ(numbered->getColumn("rowNo")->getString(), "[0,1,2,3]");
  EXPECT_EQ(ticks->columns(), 4);
}

TEST_F(BacktestIndicators, InputsKeepTheirRetentionWindowAcrossTables) {
  IndicatorInput input;
  input.enabled = true;
  input.metrics = metrics("total", "cumsum(close)");
  input.timeColumn = "tradeTime";
  parseWindowSize("2", input);
  prepareIndicatorInput(heap(), input, dailyBars(1, 3), ALL_ROWS);
  EXPECT_EQ(input.result->getColumn(1)->getString(), "[1,3,6]");
  EXPECT_EQ(input.history->getColumn("close")->getString(), "[2,3]");
  // The second table is computed over the 2 kept rows and its own 3, and keeps its 3.
  prepareIndicatorInput(heap(), input, dailyBars(4, 3), ALL_ROWS);
  EXPECT_EQ(input.result->size(), 3);
  // The running sum over closes 2, 3, 4, 5, 6 is 2, 5, 9, 14, 20, and the results of the two kept
  // rows are cut off. The sum therefore starts at the oldest kept row, not at the first bar ever
  // seen, which would have given 10, 15, 21.
  EXPECT_EQ(input.result->getColumn(1)->getString(), "[9,14,20]");
  EXPECT_EQ(input.history->getColumn("close")->getString(), "[5,6]");

  // A window of days keeps every row from the calendar date that many days before the latest.
  IndicatorInput days;
  days.enabled = true;
  days.metrics = metrics("total", "cumsum(close)");
  days.timeColumn = "tradeTime";
  parseWindowSize("1d", days);
  prepareIndicatorInput(heap(), days, dailyBars(1, 4), ALL_ROWS);
  // The latest bar is from January 5, so the window starts on January 4 and keeps two bars, closes
  // 3 and 4. One day back thus means two calendar dates, unlike a window of 1 row.
  EXPECT_EQ(days.history->getColumn("close")->getString(), "[3,4]");
}

TEST_F(BacktestIndicators, MetricsAreComputedPerSymbolAndComeInTableOrder) {
  const long long t = static_cast<long long>(day("2024.01.02")) * 86400000LL + 34260000LL;
  // Symbol A has closes 1, 3, 5, 6, B has 2 and 7, and C has only 4. Interleaving them shows
  // whether a metric is grouped by symbol and then put back in the row order of the table.
  TablePtr bars = EngineCoreTest::bars({{"A", t, 1}, {"B", t, 2}, {"A", t + 60000, 3}, {"C", t + 60000, 4},
                                        {"A", t + 120000, 5}, {"A", t + 180000, 6}, {"B", t + 180000, 7}});
  IndicatorInput input;
  input.enabled = true;
  input.metrics = dict({{"ma", run("parseExpr(\"mavg(close, 2)\")")}, {"total", run("parseExpr(\"cumsum(close)\")")}});
  input.timeColumn = "tradeTime";
  parseWindowSize("0", input);
  prepareIndicatorInput(heap(), input, bars, ALL_ROWS);
  const TablePtr& result = input.result;
  ASSERT_EQ(result->columns(), 3);
  EXPECT_EQ(result->getColumnName(0), "symbol");
  EXPECT_EQ(result->getColumnType(0), DT_STRING);
  EXPECT_EQ(result->getColumn(0)->getString(), "[A,B,A,C,A,A,B]");
  EXPECT_EQ(result->getColumnName(1), "ma");
  // Each symbol's first row has no full window of 2 and stays null. A then gives 2, 4 and 5.5, and
  // B gives 4.5 from 2 and 7, with no value mixing symbols.
  EXPECT_EQ(result->getColumn(1)->getString(), "[,,2,,4,5.5,4.5]");
  EXPECT_EQ(result->getColumnName(2), "total");
  EXPECT_EQ(result->getColumn(2)->getString(), "[1,2,4,4,9,15,9]");
  // The result is the engine's own: the caller's table may change afterwards.
  bars->getColumn(0)->setString(0, "Z");
  EXPECT_EQ(result->getColumn(0)->getString(0), "A");
}

TEST_F(BacktestIndicators, RowWindowsKeepTheLastRowsOfEachSymbolInTableOrder) {
  // Symbols interleaved unevenly: B has fewer rows than the window, C just one.
  const long long t = static_cast<long long>(day("2024.01.02")) * 86400000LL + 34260000LL;
  TablePtr bars = EngineCoreTest::bars({{"A", t, 1}, {"B", t, 2}, {"A", t + 60000, 3}, {"C", t + 60000, 4},
                                        {"A", t + 120000, 5}, {"A", t + 180000, 6}, {"B", t + 180000, 7}});
  struct Case {
    const char* window;
    const char* keptCloses;
  };
  // The window counts rows per symbol, not per table. With 2, A keeps 5 and 6, B keeps 2 and 7,
  // and C keeps its only row 4, giving 2, 4, 5, 6, 7 in table order. The largest int must simply
  // keep all rows, without overflowing.
  for (const Case& c : {Case{"2", "[2,4,5,6,7]"}, Case{"1", "[4,6,7]"}, Case{"3", "[2,3,4,5,6,7]"},
                        Case{"2147483647", "[1,2,3,4,5,6,7]"}}) {
    SCOPED_TRACE(c.window);
    IndicatorInput input;
    input.enabled = true;
    input.metrics = metrics("total", "cumsum(close)");
    input.timeColumn = "tradeTime";
    parseWindowSize(c.window, input);
    prepareIndicatorInput(heap(), input, bars, ALL_ROWS);
    EXPECT_EQ(input.history->getColumn("close")->getString(), c.keptCloses);
    // History holds whole input rows, not just the close that the metric reads, because the next
    // table is appended to it.
    EXPECT_EQ(input.history->columns(), bars->columns());
    // The kept rows are the engine's own: the next table is appended to them, never to
    // the caller's table.
    prepareIndicatorInput(heap(), input, dailyBars(10, 1), ALL_ROWS);
    EXPECT_EQ(bars->size(), 7);
  }
}

TEST_F(BacktestIndicators, StashedRowsComeBeforeTheWindow) {
  IndicatorSpec spec;
  IndicatorInput& input = spec.input;
  input.enabled = true;
  // Row i holds the value i, so the numbers in an answer tell directly which rows of the result it
  // was built from.
  VectorPtr values = Util::createVector(DT_DOUBLE, 0);
  for (int i = 0; i < 10; ++i) {
    double v = i;
    values->appendDouble(&v, 1);
  }
  input.result = table({"symbol", "v"}, {strings({"A", "A", "A", "A", "A", "A", "A", "A", "A", "A"}), values});
  // The window is a view of one row into the result; setWindow moves it to a start row and a
  // length.
  input.window = new SubTable(input.result, 0, 1);
  input.pendingRows = createEmptyTableLike(input.result);
  // Stashes rows 0 to 1 and 2 to 3, then leaves the window on row 4. Each window has to be
  // appended before the next setWindow, because the same view is moved on.
  auto stashTwoSteps = [&] {
    input.setWindow(0, 2);
    appendRow(input.pendingRows, input.window);
    input.setWindow(2, 2);
    appendRow(input.pendingRows, input.window);
    input.setWindow(4, 1);
  };
  stashTwoSteps();
  // Four stashed rows plus one in the window make five, matching the five rows of the message
  // table. The stashed rows come first, which keeps the answer in time order.
  TablePtr answer = computeIndicatorWindow(spec, dailyBars(1, 5));
  EXPECT_EQ(answer->getColumn(1)->getString(), "[0,1,2,3,4]");
  EXPECT_EQ(input.pendingRows->size(), 0);
  stashTwoSteps();
  // Five indicator rows against four message rows is refused. The stash is emptied even then, so
  // the leftover rows cannot slip into the next answer.
  EXPECT_EQ(failure([&] { computeIndicatorWindow(spec, dailyBars(1, 4)); }),
            "[PLUGIN::BACKTEST] Compute indicator wrong.");
  EXPECT_EQ(input.pendingRows->size(), 0);

  // Compiled strategies get a window table of its own, refilled by every setter.
  input.jitMode = true;
  input.window = createEmptyTableLike(input.result);
  input.setWindow(0, 2);
  input.setWindow(5, 1);
  // The second setter replaces the two rows of the first instead of adding to them, so only row 5
  // remains.
  EXPECT_EQ(input.window->getColumn(1)->getString(), "[5]");
  // A disabled input without a stream engine has no indicator; setters leave it alone.
  IndicatorSpec none;
  none.input.setWindow(0, 1);
  EXPECT_FALSE(none.input.window);
  EXPECT_FALSE(computeIndicatorWindow(none, dailyBars(1, 1)));
}

TEST_F(BacktestIndicators, StreamEngineValuesReachOnBar) {
  FunctionRegistry::instance().addToModule(
      "BacktestTest", FunctionDefPtr(new SystemFunction("subscribeIndicator", subscribe, 3, 3,
                                                        {"engine", "kind", "metrics"}, FunctionFlags())));
  // The function registry is shared by the whole process, so the entry must go even if the test
  // ends early. Doing this in a destructor covers each way out, and the target pointer is cleared
  // with it.
  struct Unregister {
    ~Unregister() {
      FunctionRegistry::instance().remove("BacktestTest::subscribeIndicator");
      subscribeTarget = nullptr;
    }
  } unregister;
  auto e = engine(config(3));
  subscribeTarget = e.get();
  // The callback appends to this entry, so it has to exist before the first bar arrives.
  e->context->set(str("log"), str(""));
  attach(*e,
         script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + string(ind[\"A\"][\"ma\"]) + \";\" }"),
         FunctionDefPtr(),
         script("def (mutable ctx) { BacktestTest::subscribeIndicator(ctx[\"engine\"], \"kline\", "
                "{\"ma\": parseExpr(\"mavg(close, 2)\")}) }"));
  // This one call runs initialize, which subscribes through the registered function, and then
  // feeds the bars whose values reach the callback.
  e->appendQuotationMsg(heap(), dailyBars(1, 4));
  // Each bar's own value: mavg over 1, 2, 3 (the fourth bar is kept for the next table).
  EXPECT_EQ(logOf(*e), ";1.5;2.5;");
  EXPECT_EQ(e->indicatorState.specs[KLINE_INDICATOR].streamEngineName, e->getName() + "_reactiveState_kline");
  EXPECT_EQ(e->info.numIndicators, 1);
  EXPECT_EQ(failure([&] {
              e->createSpecStreamEngine(heap(), "again", e->indicatorState.specs[KLINE_INDICATOR], dailyBars(1, 1),
                                        TablePtr(), metrics("ma", "close"), -1);
            }),
            "[PLUGIN::BACKTEST] Can't subscribe multiple times indicator on the same mode.");
  // The symbol column and the one metric, ma. A kind without a subscription still answers with a
  // table whose first column is symbol.
  EXPECT_EQ(e->genIndicatorColumns(heap(), "kline")->columns(), 2);
  EXPECT_EQ(e->genIndicatorColumns(heap(), "snapshot")->getColumnName(0), "symbol");
  // The output table offered here lacks the ma column, so it is refused before any values are
  // written to it.
  EXPECT_EQ(failure([&] {
              e->checkIndicatorOutputTable(heap(), table({"symbol"}, {strings({})}),
                                           e->indicatorState.specs[KLINE_INDICATOR], "kline");
            }),
            "[PLUGIN::BACKTEST] wrong table structure for kline");
  e->close(heap());
}

TEST_F(BacktestIndicators, PolicyIndicatorsOnePerSlot) {
  auto e = engine(config(3));
  auto policy = std::make_shared<UserPolicyInterpreter>(e.get(), false);
  e->policy = policy;
  e->createIndicatorEngine(heap(), "kline", metrics("ma", "mavg(close, 2)"), dailyBars(1, 1), TablePtr());
  ASSERT_TRUE(policy->barIndicator);
  EXPECT_EQ(policy->barIndicator->streamEngineName, e->getName() + "_reactiveState_kline");
  EXPECT_EQ(policy->barIndicator->resultTable->columns(), 2);
  // Only "kline" has been subscribed, yet "snapshot_kline" counts as taken: the two share the
  // policy's bar slot, and a second engine must not replace the first.
  EXPECT_EQ(failure([&] {
              e->createIndicatorEngine(heap(), "snapshot_kline", metrics("ma", "close"), dailyBars(1, 1), TablePtr());
            }),
            "[PLUGIN::BACKTEST] indicator snapshot_kline is already subscribed");
  // Dropping the engines clears the slot itself, so barIndicator tests false afterwards.
  policy->dropIndicatorEngines(heap());
  EXPECT_FALSE(policy->barIndicator);
  // Optimized: the policy's input is set up from the retention window.
  BacktestConfig optimized = config(3);
  optimized.enableIndicatorOptimize = true;
  auto o = engine(optimized);
  // The window text has to be in place before the indicator is created, because it is parsed at
  // that moment: "5d" becomes size 5 counted in days.
  o->indicatorState.dataRetentionWindow = "5d";
  auto optimizedPolicy = std::make_shared<UserPolicyInterpreter>(o.get(), false);
  o->policy = optimizedPolicy;
  o->createIndicatorEngine(heap(), "snapshot", metrics("ma", "close"), dailyBars(1, 1), TablePtr());
  ASSERT_TRUE(optimizedPolicy->snapshotIndicator);
  EXPECT_TRUE(optimizedPolicy->snapshotIndicator->optimized);
  EXPECT_EQ(optimizedPolicy->snapshotIndicator->input.windowSize, 5);
  EXPECT_EQ(optimizedPolicy->snapshotIndicator->input.byRows, 0);
}

}  // namespace vlm::BacktestPlugin::flow_test

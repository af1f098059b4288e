// The quotation flow on the test asset engine with script strategies: the window, day
// switches, timestamps delivered together, rows kept between tables, the end of the
// data, and what each callback receives.
#include "plugins/backtest/tests/flow_test_support.h"

namespace vlm::BacktestPlugin::flow_test {

class BacktestQuotationFlow : public EngineCoreTest {
 protected:
  // onBar logs the symbols it receives ("bar:A|B|;"), afterTrading "after;", finalize "fin;".
  void attachLogging(BacktestEngine& e) {
    e.context->set(str("log"), str(""));
    attach(e,
           script("def (mutable ctx, msg, ind) { s = \"bar:\"; for (k in sort(keys(msg))) { s = s + k + \"|\" }; "
                  "ctx[\"log\"] = ctx[\"log\"] + s + \";\" }"),
           FunctionDefPtr(), FunctionDefPtr(), script("def (mutable ctx) { ctx[\"log\"] = ctx[\"log\"] + \"after;\" }"),
           script("def (mutable ctx) { ctx[\"log\"] = ctx[\"log\"] + \"fin;\" }"));
  }
};

TEST_F(BacktestQuotationFlow, RowsOutsideTheWindowAreSkipped) {
  // A table entirely before the window delivers nothing and flushes nothing.
  auto before = engine(config());
  attachLogging(*before);
  before->appendQuotationMsg(heap(), bars({{"A", ts("2023.12.29T09:31:00.000"), 10},
                                           {"A", ts("2023.12.29T09:32:00.000"), 10},
                                           {"B", ts("2023.12.29T09:33:00.000"), 10}}));
  EXPECT_EQ(logOf(*before), "");
  EXPECT_EQ(before->countLog("bars"), 0);
  EXPECT_EQ(before->currentTradeDate, NO_TRADE_DATE);

  // Rows past the window end are skipped, and the final flush stops at the first of them.
  BacktestConfig c = config();
  c.endDate = day("2024.01.03");
  auto after = engine(c);
  attachLogging(*after);
  after->appendQuotationMsg(heap(), bars({{"A", ts("2024.01.03T09:31:00.000"), 10},
                                          {"A", ts("2024.01.03T09:32:00.000"), 10},
                                          {"A", ts("2024.01.04T09:31:00.000"), 10},
                                          {"A", ts("2024.01.04T09:32:00.000"), 10}}));
  EXPECT_EQ(after->log, (std::vector<std::string>{"bars [0,1)", "bars [1,2) deferred", "clearDataSource"}));
  EXPECT_EQ(logOf(*after), "bar:A|;");
}

TEST_F(BacktestQuotationFlow, TimestampsAreDeliveredTogetherAcrossTables) {
  auto e = engine(config());
  attachLogging(*e);
  e->appendQuotationMsg(heap(), bars({{"A", ts("2024.01.02T09:31:00.000"), 10},
                                      {"A", ts("2024.01.02T09:32:00.000"), 11}}));
  // 09:32 may continue in the next table: processed, kept, not delivered.
  EXPECT_EQ(logOf(*e), "bar:A|;");
  EXPECT_EQ(e->quotationCache.snapshotRows->size(), 1);
  e->appendQuotationMsg(heap(), bars({{"B", ts("2024.01.02T09:32:00.000"), 20},
                                      {"A", ts("2024.01.02T09:33:00.000"), 12},
                                      {"A", ts("2024.01.03T09:31:00.000"), 13}}));
  EXPECT_EQ(logOf(*e), "bar:A|;bar:A|B|;bar:A|;after;");
  EXPECT_EQ(e->quotationCache.snapshotRows->size(), 1);
  EXPECT_DOUBLE_EQ(e->getLastPrice("A", e->lastPrices), 13);
  EXPECT_EQ(e->currentTradeDate, day("2024.01.03"));
  EXPECT_EQ(e->countLog("updateAllDates " + std::to_string(day("2024.01.03"))), 1);

  // The end of the data delivers the kept timestamp before the day ends, then finalize.
  e->appendEndMarker(heap());
  EXPECT_EQ(logOf(*e), "bar:A|;bar:A|B|;bar:A|;after;bar:A|;after;fin;");
  EXPECT_EQ(e->quotationCache.snapshotRows->size(), 0);
  EXPECT_TRUE(e->info.terminated);
}

TEST_F(BacktestQuotationFlow, TheEndRowDeliversEndsTheDayAndIgnoresTheRest) {
  auto e = engine(config());
  attachLogging(*e);
  e->appendQuotationMsg(heap(), bars({{"A", ts("2024.01.02T09:31:00.000"), 10},
                                      {"B", ts("2024.01.02T09:32:00.000"), 10},
                                      {"END", ts("2024.01.02T09:33:00.000"), 0},
                                      {"A", ts("2024.01.02T09:34:00.000"), 10}}));
  EXPECT_EQ(logOf(*e), "bar:A|;bar:B|;after;fin;");
  EXPECT_TRUE(e->info.terminated);
  EXPECT_EQ(e->countLog("clearDataSource"), 0);
  // An END row first in a table delivers what the previous table kept.
  auto kept = engine(config());
  attachLogging(*kept);
  kept->appendQuotationMsg(heap(), bars({{"A", ts("2024.01.02T09:31:00.000"), 10}}));
  kept->appendQuotationMsg(heap(), bars({{"END", ts("2024.01.02T09:31:00.000"), 0}}));
  EXPECT_EQ(logOf(*kept), "bar:A|;after;fin;");
}

TEST_F(BacktestQuotationFlow, MalformedTimesAreRefusedOnEveryDataType) {
  for (int dataType : {3, 1}) {
    SCOPED_TRACE(dataType);
    auto rows = [&](const std::vector<Row>& r) { return dataType == 3 ? bars(r) : snapshots(r); };
    auto e = engine(config(dataType));
    attach(*e, dataType == 3 ? script("def (mutable ctx, msg, ind) { }") : FunctionDefPtr(),
           dataType == 1 ? script("def (mutable ctx, msg, ind) { }") : FunctionDefPtr());
    e->appendQuotationMsg(heap(), rows({{"A", ts("2024.01.03T09:31:00.000"), 10}}));
    EXPECT_EQ(failure([&] { e->appendQuotationMsg(heap(), rows({{"A", ts("2024.01.02T09:31:00.000"), 10}})); }),
              "[PLUGIN::BACKTEST] The dates of quotation must be increasive.");
    // Time 0, 1970.01.01T00:00:00.000, is no quotation time, whether or not the row lies
    // in the window.
    auto zero = engine(config(dataType));
    attach(*zero, dataType == 3 ? script("def (mutable ctx, msg, ind) { }") : FunctionDefPtr(),
           dataType == 1 ? script("def (mutable ctx, msg, ind) { }") : FunctionDefPtr());
    EXPECT_EQ(failure([&] { zero->appendQuotationMsg(heap(), rows({{"A", 0, 10}})); }),
              "[PLUGIN::BACKTEST] Quotation timestamp can'te be zero.");
    EXPECT_EQ(zero->currentTradeDate, NO_TRADE_DATE);
  }
}

// Day 0 (1970.01.01) is a day like any other: a first row there opens its day, and the
// day after it ends it.
TEST_F(BacktestQuotationFlow, TheFirstDayMayBe1970_01_01) {
  for (int dataType : {3, 1}) {
    SCOPED_TRACE(dataType);
    auto rows = [&](const std::vector<Row>& r) { return dataType == 3 ? bars(r) : snapshots(r); };
    BacktestConfig c = config(dataType);
    c.startDate = day("1970.01.01");
    c.endDate = day("1970.01.02");
    auto e = engine(c);
    e->context->set(str("log"), str(""));
    FunctionDefPtr logging = script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"call;\" }");
    attach(*e, dataType == 3 ? logging : FunctionDefPtr(), dataType == 1 ? logging : FunctionDefPtr(),
           FunctionDefPtr(), script("def (mutable ctx) { ctx[\"log\"] = ctx[\"log\"] + \"after;\" }"));
    e->appendQuotationMsg(heap(), rows({{"A", 1, 10},
                                        {"A", ts("1970.01.01T00:01:00.000"), 10},
                                        {"A", ts("1970.01.02T09:31:00.000"), 10}}));
    EXPECT_EQ(e->currentTradeDate, 1);
    EXPECT_EQ(e->countLog("updateAllDates 1"), 1);
    // The rows of 00:00:00.001 and of 00:01 are two deliveries, then the day ends (the row of the
    // next day waits for the next table).
    EXPECT_EQ(logOf(*e), "call;call;after;");
  }
}

TEST_F(BacktestQuotationFlow, HeldSymbolsGiveTheTurnover) {
  auto e = engine(config());
  e->accumulateSymbolTurnover({"A", "B"});
  EXPECT_EQ(e->turnoverDays, 0);
  e->accumulateSymbolTurnover({"B", "C"});
  EXPECT_EQ(e->turnoverDays, 1);
  EXPECT_DOUBLE_EQ(e->turnoverSum, 0.5);
  e->accumulateSymbolTurnover({"B", "C", "D", "E"});
  EXPECT_DOUBLE_EQ(e->turnoverSum, 1.5);
}

TEST_F(BacktestQuotationFlow, MinuteTimerFiresOncePerPassedBoundary) {
  struct Counting : FlowTestEngine {
    using FlowTestEngine::FlowTestEngine;
    int fired = 0;
    void onMinuteTimer() override { ++fired; }
  };
  BacktestConfig c = config();
  Counting e(heap(), "minute_timer", c);
  e.checkTimer(ts("2024.01.02T09:30:30.000"));
  e.checkTimer(ts("2024.01.02T09:31:00.000"));  // exactly on the boundary
  EXPECT_EQ(e.fired, 0);
  e.checkTimer(ts("2024.01.02T09:34:10.000"));  // three minutes passed at once
  EXPECT_EQ(e.fired, 1);
  EXPECT_EQ(e.nextMinuteBoundary, ts("2024.01.02T09:35:00.000"));
  // Minutes before 1970 end where those of any other day do.
  Counting early(heap(), "minute_timer_1969", c);
  early.checkTimer(ts("1969.12.31T09:30:30.000"));
  EXPECT_EQ(early.nextMinuteBoundary, ts("1969.12.31T09:31:00.000"));
  early.checkTimer(ts("1969.12.31T09:31:00.000"));
  EXPECT_EQ(early.fired, 0);
  early.checkTimer(ts("1969.12.31T09:31:00.001"));
  EXPECT_EQ(early.fired, 1);
  EXPECT_EQ(early.nextMinuteBoundary, ts("1969.12.31T09:32:00.000"));
}

// ---- what callbacks receive -------------------------------------------------------------------

class BacktestCallbackDelivery : public EngineCoreTest {
 protected:
  // A snapshot engine with bars cut every minute (callbackForSnapshot 1).
  static BacktestConfig snapshotBars() {
    BacktestConfig c = config(1);
    c.configDictionary = dict({{"frequency", Util::createInt(60000)}, {"callbackForSnapshot", Util::createInt(1)}});
    return c;
  }
};

TEST_F(BacktestCallbackDelivery, AClosedBarWithoutSnapshotsStillCallsOnBar) {
  auto e = engine(snapshotBars());
  e->context->set(str("log"), str(""));
  attach(*e, script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"bar;\" }"),
         script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"snap;\" }"));
  TablePtr bar = snapshots({{"A", ts("2024.01.02T09:30:10.000"), 10}}, true);
  e->callOnSnapshot(heap(), snapshots({}, true), true, bar, bar, ts("2024.01.02T09:31:00.000"));
  EXPECT_EQ(logOf(*e), "bar;");
  // Bars and closing rows of different sizes are out of step.
  EXPECT_EQ(failure([&] { e->callOnSnapshot(heap(), snapshots({}), true, bar, snapshots({}), 0); }),
            "[PLUGIN::BACKTEST] Compute indicator failed.");
  EXPECT_EQ(failure([&] { e->callOnSnapshot(heap(), snapshots({}), true, TablePtr(), bar, 0); }),
            "[PLUGIN::BACKTEST] Can not get data for onBar.");
}

TEST_F(BacktestCallbackDelivery, BarsCutFromSnapshotsCloseAfterTheirEnd) {
  auto e = engine(snapshotBars());
  e->context->set(str("log"), str(""));
  attach(*e,
         script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"bar\" + string(msg[\"A\"][\"lastPrice\"]) "
                "+ \";\" }"),
         script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"snap;\" }"));
  e->appendQuotationMsg(heap(), snapshots({{"A", ts("2024.01.02T09:30:00.000"), 10},
                                           {"A", ts("2024.01.02T09:31:00.000"), 11},
                                           {"A", ts("2024.01.02T09:31:00.001"), 12},
                                           {"A", ts("2024.01.02T09:31:30.000"), 13}},
                                          true));
  // 09:31:00.000 does not close the bar ending at 09:31; 09:31:00.001 does, and onBar gets
  // the bar's row at its end time.
  EXPECT_EQ(logOf(*e), "snap;snap;bar11;snap;");
  EXPECT_EQ(lookupKey(e->context, "barTime")->getLong(), ts("2024.01.02T09:31:00.000"));
}

TEST_F(BacktestCallbackDelivery, EngineMadeByBacktesterCallsOncePerMessage) {
  BacktestConfig c = config(1);
  c.createdByBacktester = true;
  auto e = engine(c);
  e->context->set(str("log"), str(""));
  attach(*e, FunctionDefPtr(),
         script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + msg[\"symbol\"] + \";\" }"));
  e->appendQuotationMsg(heap(), snapshots({{"A", ts("2024.01.02T09:30:00.000"), 10},
                                           {"B", ts("2024.01.02T09:30:00.000"), 10},
                                           {"C", ts("2024.01.02T09:30:00.000"), 10},
                                           {"A", ts("2024.01.02T09:30:03.000"), 10}}));
  EXPECT_EQ(logOf(*e), "A;B;C;");
  EXPECT_EQ(e->snapshotMessages.fillCount, 1);  // the kept timestamp's message
}

TEST_F(BacktestCallbackDelivery, TimersFireAfterTheirTimeOnSnapshotsAndAtItOnBars) {
  struct Case {
    int dataType;
    std::vector<const char*> times;
    const char* expected;
  };
  const Case cases[] = {
      // Snapshots: not due in the delivery triggered at exactly 09:30:00.000, due once in
      // the next one.
      {1, {"09:29:59.000", "09:30:00.000", "09:30:00.500", "09:31:00.000"}, "call;timer;call;call;"},
      // Bars: due only in the delivery of a bar at exactly 09:30:00.000.
      {3, {"09:29:00.000", "09:30:00.000", "09:31:00.000"}, "call;timer;call;"},
      {3, {"09:29:59.000", "09:30:00.500", "09:31:00.000"}, "call;call;"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expected);
    auto e = engine(config(k.dataType));
    e->context->set(str("log"), str(""));
    DictionaryPtr timers = Util::createDictionary(DT_SECOND, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
    timers->set(Util::createTemporal(DT_SECOND, 9 * 3600 + 30 * 60),
                script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"timer;\" }"));
    e->setOnTimer(timers);
    FunctionDefPtr callback = script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"call;\" }");
    attach(*e, k.dataType == 3 ? callback : FunctionDefPtr(), k.dataType == 1 ? callback : FunctionDefPtr());
    std::vector<Row> rows;
    for (const char* t : k.times) rows.push_back({"A", ts((std::string("2024.01.02T") + t).c_str()), 10});
    e->appendQuotationMsg(heap(), k.dataType == 1 ? snapshots(rows) : bars(rows));
    EXPECT_EQ(logOf(*e), k.expected);
  }
}

TEST_F(BacktestCallbackDelivery, TableMessagesComeWithAVoidIndicator) {
  BacktestConfig c = config(3);
  c.msgAsTable = true;
  auto e = engine(c);
  e->context->set(str("log"), str(""));
  attach(*e, script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + string(form(msg)) + \"/\" + "
                    "string(size(msg)) + \"/\" + string(isVoid(ind)) + \";\" }"));
  e->appendQuotationMsg(heap(), bars({{"A", ts("2024.01.02T09:31:00.000"), 10},
                                      {"B", ts("2024.01.02T09:31:00.000"), 10},
                                      {"A", ts("2024.01.02T09:32:00.000"), 10}}));
  EXPECT_EQ(logOf(*e), "6/2/true;");
}

TEST_F(BacktestCallbackDelivery, OnBarNeverSeesTheSnapshotIndicatorAndArgumentsResetOnFailure) {
  auto e = engine(snapshotBars());
  e->context->set(str("log"), str(""));
  attach(*e,
         script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"bar:\" + string(isVoid(ind)) + \";\" }"),
         script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"snap:\" + string(isVoid(ind)) + \";\" "
                "}"));
  // A snapshot indicator served by a stand-in for a stream engine: the messages are
  // appended to it and its output holds one indicator row per message.
  IndicatorSpec& spec = e->indicatorState.specs[SNAPSHOT_INDICATOR];
  TablePtr messages = snapshots({{"A", ts("2024.01.02T09:30:10.000"), 10}}, true);
  spec.stateEngine = snapshots({}, true);
  spec.stateOutput = table({"symbol", "ma"}, {strings({"A"}), doubles({1.5})});
  e->callOnSnapshot(heap(), messages, true, messages, messages, 0);
  EXPECT_EQ(logOf(*e), "snap:false;bar:true;");
  EXPECT_EQ(spec.stateEngine->size(), 1);   // the messages went to the stream engine
  EXPECT_EQ(spec.stateOutput->size(), 0);   // and its output was emptied after the call

  // A failing callback leaves no message or indicator behind in the arguments.
  attach(*e, script("def (mutable ctx, msg, ind) { throw \"boom\" }"),
         script("def (mutable ctx, msg, ind) { }"));
  spec.stateOutput = table({"symbol", "ma"}, {strings({"A"}), doubles({1.5})});
  EXPECT_ANY_THROW(e->callOnSnapshot(heap(), messages, true, messages, messages, 0));
  ASSERT_EQ(e->callbackArgs.size(), 3u);
  EXPECT_EQ(e->callbackArgs[0].get(), e->context.get());
  EXPECT_TRUE(e->callbackArgs[1]->isNull());
  EXPECT_TRUE(e->callbackArgs[2]->isNull());
}

}  // namespace vlm::BacktestPlugin::flow_test

// The engine base: construction, engine options, simulator set-up, strategy callbacks and
// the life cycle, driven through a small asset engine with script strategies.
#include <gtest/gtest.h>

#include <cfloat>

#include "engine/runtime/output.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/core/plugin_argument_reader.h"
#include "plugins/backtest/core/user_policy.h"
#include "plugins/backtest/tests/quotation_test_tables.h"
#include "plugins/backtest/tests/test_asset_engine.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin::backtest_engine_test {

using namespace backtest_test;

// Checks what a backtest engine holds after construction, which options it refuses, and what its
// callbacks leave behind once data is appended. A test adjusts a BacktestConfig, builds either a
// bare BacktestEngine or, through engine(), a TestAssetEngine, and then reads the engine's fields,
// dictionaries and tables directly. Refusals go through failure(), which turns a thrown exception
// into its text, so messages are compared whole. Tests that append data first call setCallbacks
// and seed the context keys their scripts add to. Every engine works on the heap of the fixture's
// session, or on one pushed over it, so the session has to outlive the engines.
class BacktestEngineBase : public testing::Test {
 protected:
  SessionPtr session = VelmoraLib::createSession();
  // Members are initialized in declaration order, so heap has to stay below session, which it is
  // taken from.
  Heap* heap = session->getHeap();

  // The engine is given the fixture's raw heap pointer, so the result must not outlive the test
  // that asked for it.
  std::unique_ptr<TestAssetEngine> engine(const BacktestConfig& c, const std::string& name = "test") {
    return std::make_unique<TestAssetEngine>(heap, name, c);
  }
  // A configuration whose dictionary holds `options`.
  static BacktestConfig withOptions(BacktestConfig c, DictionaryPtr options) {
    // The whole dictionary is replaced, not merged, so options already in the configuration are
    // lost. The configuration arrives by value, which lets several cases start from the same one
    // without changing it.
    c.configDictionary = std::move(options);
    return c;
  }
};

// Records the text a session prints.
class RecordingOutput : public Output {
 public:
  // Values are accepted and dropped; only what arrives through writeText is kept for the tests to
  // inspect.
  bool write(const ConstantPtr&) override { return true; }
  bool writeText(const std::string& text) override {
    printed += text;
    return true;
  }
  // Text piles up over all calls and nothing here clears it, so a test that expects silence must
  // look before anything else prints.
  std::string printed;
};

// Covers what the constructor derives from the configuration: the frequency, the end of the data
// window, the reserved context keys and the starting account.
TEST_F(BacktestEngineBase, ConstructionSetsFrequencyWindowContextAndAccount) {
  struct Case {
    int group;
    long long frequency;
    long long expectedFrequency;
    bool tickWithSnapshots;
    long long windowEnd;
  };
  // Day 19753 counted from 1970.01.01 is 2024.01.31, and 86400000 is the number of milliseconds in
  // a day, so this is that day's midnight as a timestamp.
  const long long end = 19753LL * 86400000LL;
  // A frequency of zero or below becomes 1000 and turns tickWithSnapshots on, while 500 is kept
  // and turns it off. The window end depends on the group: 55800000 ms after midnight is 15:30 for
  // stocks, 72000000 ms is 20:00 for bonds, and the futures engine keeps the bare day number
  // 19753.
  for (const Case& c : std::vector<Case>{{STOCK_GROUP, 0, 1000, true, end + 55800000},
                                         {STOCK_GROUP, 500, 500, false, end + 55800000},
                                         {BOND_GROUP, -5, 1000, true, end + 72000000},
                                         {FUTURES_GROUP, 0, 1000, true, 19753}}) {
    BacktestConfig config = stockEngineConfig(3);
    config.strategyGroup = c.group;
    config.frequency = c.frequency;
    BacktestEngine base(heap, "window", config);
    EXPECT_EQ(base.config.frequency, c.expectedFrequency) << c.group;
    EXPECT_EQ(base.config.tickWithSnapshots, c.tickWithSnapshots);
    EXPECT_EQ(base.windowEnd, c.windowEnd) << c.group;
  }

  // A user context's keys named like the reserved ones are overwritten.
  BacktestConfig config = stockEngineConfig(3);
  config.createdByBacktester = true;
  // One key clashes with a reserved name and one does not, so the checks below can tell
  // overwriting from keeping: "engine" ends up as the handle and "budget" stays 5.
  config.context = backtest_test::dict({{"engine", str("mine")}, {"budget", Util::createDouble(5)}});
  BacktestEngine e(heap, "ctx", config);
  ConstantPtr ctx = e.getContextDict();
  EXPECT_EQ(lookupKey(ctx.as<Dictionary>(), "engine")->getLong(), e.handle());
  EXPECT_EQ(lookupKey(ctx.as<Dictionary>(), "budget")->getDouble(), 5);
  EXPECT_EQ(lookupKey(ctx.as<Dictionary>(), "tradeDate")->getString(), "2024.01.02");
  // Before any data arrives the trade time stands at the epoch, while the trade date is already a
  // real day.
  EXPECT_EQ(lookupKey(ctx.as<Dictionary>(), "tradeTime")->getString(), "1970.01.01T00:00:00.000");
  EXPECT_EQ(lookupKey(ctx.as<Dictionary>(), "barTime")->getType(), DT_TIMESTAMP);
  EXPECT_NE(ctx.get(), config.context.get());  // a copy of the user's
  EXPECT_EQ(e.getAvailableCash()->getDouble(), 1e6);
  EXPECT_EQ(e.getNetValue(), 0.0);
  // The net value series starts with a single 1, although getNetValue itself still answers 0.
  EXPECT_EQ(e.netValues->getString(), "[1]");
  EXPECT_EQ(e.benchmarkStartPrice, -DBL_MAX);
  // Handles grow with each engine built, so the temporary one made here must get a larger handle
  // than e, which is still alive.
  EXPECT_GT(BacktestEngine(heap, "next", config).handle(), e.handle());

  // Infinite cash is reported as a null value instead of an infinite number, so callers of
  // getAvailableCash have to expect null.
  e.account->cash = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(e.getAvailableCash()->isNull());
}

// The base class has bodies for these operations that throw, so an asset engine that leaves one
// out fails with a message when it is called.
TEST_F(BacktestEngineBase, OperationsAnEngineDoesNotProvideFail) {
  BacktestEngine base(heap, "base", stockEngineConfig(3));
  EXPECT_EQ(failure([&] { base.getTodayTradingStatistics("A"); }),
            "[PLUGIN::BACKTEST] Not implement function getTodayTradingStatistics in current strategy.");
  EXPECT_EQ(failure([&] { base.callOnBarJIT(heap, TablePtr(), ConstantPtr()); }),
            "[PLUGIN::BACKTEST] Not implement function callOnSnapshotJIT in current strategy.");
  EXPECT_EQ(failure([&] { base.submitUserOrder(heap, "", ConstantPtr(), 0, ""); }),
            "[PLUGIN::BACKTEST] Not implement function submitUserOrder in current strategy.");
  // The accountless form waits for its parent's configuration.
  BacktestEngine account;
  // Without a configuration the context and the net value series are empty and the window end is
  // 0. applyConfig later supplies the name and the first net value.
  EXPECT_EQ(account.context->size(), 0);
  EXPECT_EQ(account.netValues->size(), 0);
  EXPECT_EQ(account.windowEnd, 0);
  account.applyConfig(heap, "spot", stockEngineConfig(1));
  EXPECT_EQ(account.getName(), "spot");
  // The constructor turns a frequency of 0 into 1000, but applyConfig leaves it at 0, so the two
  // ways of configuring an engine are not interchangeable.
  EXPECT_EQ(account.config.frequency, 0);  // not rewritten
  EXPECT_EQ(account.netValues->getString(), "[1]");
}

// Options come from the configuration's dictionary and are checked while the engine is being
// constructed, so a bad one means that no engine comes into being.
TEST_F(BacktestEngineBase, EngineOptions) {
  auto e = engine(stockEngineConfig(3));
  EXPECT_TRUE(e->isBacktestMode);
  // The retention window is kept as text. A missing option and "None" both give "0", and "ALL"
  // gives 2147483647, the largest 32-bit int.
  EXPECT_EQ(e->indicatorState.dataRetentionWindow, "0");
  auto all = engine(withOptions(stockEngineConfig(3), backtest_test::dict({{"dataRetentionWindow", str("ALL")}})));
  EXPECT_EQ(all->indicatorState.dataRetentionWindow, "2147483647");
  auto none = engine(withOptions(stockEngineConfig(3), backtest_test::dict({{"dataRetentionWindow", str("None")}})));
  EXPECT_EQ(none->indicatorState.dataRetentionWindow, "0");

  BacktestConfig modeThree = stockEngineConfig(3);
  modeThree.matchingMode = 3;
  auto three = engine(modeThree);
  // Matching mode 3 does not stay in the configuration: it is remembered in a flag of its own and
  // the mode is rewritten to 1. Code that runs after construction must test the flag, because
  // comparing the mode with 3 would no longer match.
  EXPECT_TRUE(three->matchingModeThree);
  EXPECT_EQ(three->config.matchingMode, 1);

  BacktestConfig snapshots = stockEngineConfig(1);
  // A null argument leaves its key out altogether, so a case can tell an absent option from one
  // given as zero.
  auto withMode = [&](ConstantPtr mode, ConstantPtr frequency) {
    DictionaryPtr d = backtest_test::dict({});
    if (mode) d->set(str("callbackForSnapshot"), mode);
    if (frequency) d->set(str("frequency"), frequency);
    return withOptions(snapshots, d);
  };
  auto barsFromSnapshots = engine(withMode(Util::createInt(2), Util::createInt(60000)));
  EXPECT_EQ(barsFromSnapshots->callbackForSnapshot, 2);
  // The dictionary's frequency goes to snapshotFrequency, a field apart from the config.frequency
  // checked in the construction test.
  EXPECT_EQ(barsFromSnapshots->snapshotFrequency, 60000);

  // Copied from modeThree, so the only thing added to an otherwise accepted configuration is the
  // queue position output.
  BacktestConfig queue = modeThree;
  queue.outputQueuePosition = 1;
  BacktestConfig optimizeTicks = stockEngineConfig(0);
  optimizeTicks.tickWithSnapshots = false;
  struct Case {
    BacktestConfig config;
    const char* message;
  };
  // The cases also fix how strict the type checks are. An INT 1 is no substitute for a BOOL, and a
  // LONG 1 is refused for callbackForSnapshot, which must be an INT. In the last case the
  // frequency of 1.5 is reported for its type although callbackForSnapshot is absent, so the type
  // check comes before the check that the two options belong together.
  std::vector<Case> refused = {
      {queue, "[PLUGIN::BACKTEST] Invalid config: config outputQueuePosition can't be true when matching mode is 3."},
      {withOptions(stockEngineConfig(3), backtest_test::dict({{"isBacktestMode", Util::createInt(1)}})),
       "[PLUGIN::BACKTEST] Invalid config: isBacktestMode should be a bool scalar."},
      {withOptions(stockEngineConfig(3), backtest_test::dict({{"isBacktestMode", Util::createBool(0)},
                                                              {"dataRetentionWindow", str("ALL")}})),
       "[PLUGIN::BACKTEST] Invalid config: can't set backtestModeWindow config if isBacktestMode is false."},
      {withOptions(stockEngineConfig(3), backtest_test::dict({{"dataRetentionWindow", Util::createInt(5)}})),
       "[PLUGIN::BACKTEST] Invalid config: backtestModeWindow should be a string scalar."},
      {withOptions(stockEngineConfig(3), backtest_test::dict({{"enableIndicatorOptimize", Util::createBool(1)},
                                                              {"isBacktestMode", Util::createBool(0)}})),
       "[PLUGIN::BACKTEST] Can't enable indicator optimize when isBacktestMode is false."},
      {withMode(Util::createInt(1), nullptr), "[PLUGIN::BACKTEST] Must set frequency when callbackForSnapshot is not zero."},
      {withMode(Util::createInt(3), Util::createInt(60000)),
       "[PLUGIN::BACKTEST] Invalid callbackForSnapshot value, should be 0, 1, 2."},
      {withMode(Util::createInt(-1), Util::createInt(60000)),
       "[PLUGIN::BACKTEST] Invalid callbackForSnapshot value, should be 0, 1, 2."},
      {withMode(Util::createInt(0), Util::createInt(60000)),
       "[PLUGIN::BACKTEST] Can not set frequency when callbackForSnapshot is zero."},
      {withMode(Util::createLong(1), Util::createInt(60000)),
       "[PLUGIN::BACKTEST] Invalid config: callbackForSnapshot should be a int scalar."},
      {withMode(nullptr, Util::createDouble(1.5)), "[PLUGIN::BACKTEST] Invalid config: frequency must be a INTEGRAL scalar."},
  };
  // The engine is built inside the lambda so that the constructor's exception reaches failure();
  // an accepted configuration would give "no exception" and fail the comparison.
  for (const Case& c : refused) EXPECT_EQ(failure([&] { engine(c.config); }), c.message);
  // callbackForSnapshot and frequency are read only for snapshot data.
  EXPECT_EQ(failure([&] { engine(withOptions(stockEngineConfig(3), backtest_test::dict({{"callbackForSnapshot", str("x")}}))); }),
            "no exception");
}

// Covers the layout of the trade output, which changes with the options, and the lookup of columns
// in a security table.
TEST_F(BacktestEngineBase, TradeOutputRowsAndSecurityTables) {
  BacktestConfig config = stockEngineConfig(3);
  config.outputSeqNum = true;
  config.outputOrderInfo = true;
  auto e = engine(config);
  // Each of the two options adds a column after the first eleven: orderInfo at index 11 and seqNum
  // at index 12. That makes 13 columns, with seqNumColumn pointing at the last.
  EXPECT_EQ(e->orderRowColumns.size(), 13u);
  EXPECT_EQ(e->seqNumColumn, 12);
  EXPECT_EQ(e->tradeDetails.table()->getColumnName(11), "orderInfo");
  EXPECT_EQ(e->tradeDetails.table()->getColumnName(12), "seqNum");
  EXPECT_EQ(e->tradeDetails.table()->rows(), 0);
  BacktestConfig multi = stockEngineConfig(3);
  multi.strategyGroup = MULTI_ASSET_GROUP;
  BacktestEngine m(heap, "multi", multi);
  // The bare engine does not check these output options in its constructor, so the test asks for
  // the schemas itself. The refusal below likewise comes from this call and not from construction.
  m.buildTradeOutputSchemas();
  EXPECT_EQ(m.tradeDetails.table()->getColumnName(1), "assetType");
  // The value -1 means that there is no seqNum column, so it has to be tested before it is used as
  // an index.
  EXPECT_EQ(m.seqNumColumn, -1);
  BacktestConfig both = stockEngineConfig(3);
  both.outputQueuePosition = 1;
  both.enableAlgoOrder = true;
  BacktestEngine refused(heap, "both", both);
  EXPECT_EQ(failure([&] { refused.buildTradeOutputSchemas(); }),
            "[PLUGIN::BACKTEST] Not support outputQueuePosition and openAlgoOrder are both true yet.");

  // The table holds price before symbol while the call below asks for symbol first, which shows
  // that columns are found by name and returned in the order asked for.
  TablePtr security = table({"price", "symbol"}, {doubles({1}), strings({"A"}, DT_SYMBOL)});
  std::vector<ConstantPtr> columns = BacktestEngine::readSecurityInfo(security, {"symbol", "price"}, {DT_STRING, DT_DOUBLE});
  // The very same column object comes back, not a copy, so writing to the result would change the
  // security table. A SYMBOL column also satisfies a request for STRING.
  EXPECT_EQ(columns[0].get(), security->getColumn(1).get());
  EXPECT_EQ(failure([&] { BacktestEngine::readSecurityInfo(security, {"multiplier"}, {DT_DOUBLE}); }),
            "[PLUGIN::BACKTEST] Invalid security info: can't get column multiplier.");
  // A DOUBLE column is not converted when INT is asked for; the call fails instead.
  EXPECT_EQ(failure([&] { BacktestEngine::readSecurityInfo(security, {"price"}, {DT_INT}); }),
            "[PLUGIN::BACKTEST] Invalid security info: invalid type of column price, should be INT type.");
}

// Covers the dictionary handed to the matching simulator, whose keys and values depend on the
// asset group, the data type and the ratios.
TEST_F(BacktestEngineBase, SimulatorConfiguration) {
  auto value = [](const DictionaryPtr& d, const char* key) { return lookupKey(d, key); };
  BacktestConfig dayBars = stockEngineConfig(4);
  DictionaryPtr stock = BacktestEngine(heap, "day", dayBars).buildSimulatorConfig();
  // The key list is compared as one string, so adding, removing or reordering a key in
  // buildSimulatorConfig changes this expectation.
  EXPECT_EQ(stock->keys()->getString(),
            "[matchingMode,latency,orderBookMatchingRatio,dataType,outputOrderBook,depth,outputInterval,"
            "detectionInList,outputRejectDetails,outputQueuePosition,outputSeqNum,mutualTrigger,immediateCancel]");
  // The untouched configuration yields a ratio of 0.2, whereas an explicit 0 further down is
  // passed on as 0, so zero counts as a set value here.
  EXPECT_EQ(value(stock, "orderBookMatchingRatio")->getDouble(), 0.2);
  // The simulator numbers its data types differently: the engine's type 4 is passed on as 5.
  EXPECT_EQ(value(stock, "dataType")->getDouble(), 5);
  EXPECT_EQ(value(stock, "outputInterval")->getDouble(), 1000);
  dayBars.orderBookMatchingRatio = 0;
  dayBars.matchingRatio = 0.5;
  DictionaryPtr explicitRatio = BacktestEngine(heap, "day", dayBars).buildSimulatorConfig();
  EXPECT_EQ(value(explicitRatio, "orderBookMatchingRatio")->getDouble(), 0);
  EXPECT_EQ(value(explicitRatio, "matchingRatio")->getDouble(), 0.5);
  // For matchingRatio, unlike orderBookMatchingRatio, zero means not set: the key is left out and
  // the lookup gives null.
  dayBars.matchingRatio = 0;
  EXPECT_TRUE(value(BacktestEngine(heap, "day", dayBars).buildSimulatorConfig(), "matchingRatio")->isNull());

  BacktestConfig bond = stockEngineConfig(2);
  bond.strategyGroup = BOND_GROUP;
  DictionaryPtr cfets = BacktestEngine(heap, "bond", bond).buildSimulatorConfig();
  EXPECT_EQ(value(cfets, "depth")->getDouble(), 6);
  EXPECT_EQ(value(cfets, "matchingMode")->getDouble(), 2);
  EXPECT_EQ(value(cfets, "tradeInLots")->getDouble(), 1);
  // Only the bond market changes between the two checks, and with it tradeInLots disappears from
  // the dictionary.
  bond.bondMarket = 1;
  EXPECT_TRUE(value(BacktestEngine(heap, "bond", bond).buildSimulatorConfig(), "tradeInLots")->isNull());
  BacktestConfig crypto = stockEngineConfig(1);
  crypto.strategyGroup = CRYPTO_GROUP;
  // For the crypto group an empty pointer comes back instead of a dictionary, so a caller has to
  // test the result before reading keys from it.
  EXPECT_FALSE(BacktestEngine(heap, "crypto", crypto).buildSimulatorConfig());

  // Data type 2 was accepted for bonds above, so this refusal depends on the pair of group and
  // data type.
  BacktestConfig futuresTicks = stockEngineConfig(2);
  futuresTicks.strategyGroup = FUTURES_GROUP;
  EXPECT_EQ(failure([&] { BacktestEngine(heap, "f", futuresTicks).buildSimulatorConfig(); }),
            "[PLUGIN::BACKTEST] Invalid data type for futures or option engine.");
  BacktestConfig queue = stockEngineConfig(3);
  queue.outputQueuePosition = 1;
  EXPECT_EQ(failure([&] { BacktestEngine(heap, "q", queue).buildSimulatorConfig(); }),
            "[PLUGIN::BACKTEST] Invalid config: not support the outputQueuePosition config in minute or day "
            "frequency mode.");
}

// The simulator lives in the matching engine plugin and the backtest engine holds only its handle,
// so close has to remove it there as well.
TEST_F(BacktestEngineBase, SimulatorsAreCreatedAndStoppedByClose) {
  auto e = engine(stockEngineConfig(3), "simulated");
  int batches = 0;
  e->stockMatchEngine =
      e->createMatchEngine(heap, "simulated_backtest", "XSHG",
                           [&](std::vector<ConstantPtr>&, INDEX&, std::string&) { ++batches; });
  auto& plugin = MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin();
  // This is an ASSERT because the later check that the simulator is gone would prove nothing if it
  // had never been registered.
  ASSERT_TRUE(plugin.findEngine(e->stockMatchEngine));
  EXPECT_TRUE(e->close(heap)->getBool());
  EXPECT_TRUE(e->isDropped());
  EXPECT_FALSE(plugin.findEngine(e->stockMatchEngine));
}

// The data type decides which callbacks are required, which are dropped and which are stored under
// another name.
TEST_F(BacktestEngineBase, CallbacksByDataType) {
  FunctionDefPtr one = script(session, "def (mutable ctx) { }");
  FunctionDefPtr three = script(session, "def (mutable ctx, msg, ind) { }");
  // Each case gets a fresh set because setCallbacks takes it by reference and may clear entries in
  // it, as the check on timerOnly.onSnapshot shows.
  auto callbacks = [&](bool bar, bool snapshot) {
    StrategyCallbacks c;
    c.initialize = one;
    c.onBar = bar ? three : FunctionDefPtr();
    c.onSnapshot = snapshot ? three : FunctionDefPtr();
    return c;
  };
  // Bars without onBar but with a timer get the placeholder; a given onSnapshot is dropped.
  auto bars = engine(stockEngineConfig(3));
  StrategyCallbacks timerOnly = callbacks(false, true);
  EXPECT_EQ(failure([&] { bars->setCallbacks(heap, timerOnly, nullptr); }),
            "[PLUGIN::BACKTEST] Must set onBar in minute or day mode when not set onTimer callback.");
  // A single timer entry is enough to lift the demand for onBar, so the same callbacks that were
  // refused above are now accepted.
  bars->timerCallbacks[34200] = one;
  bars->setCallbacks(heap, timerOnly, nullptr);
  ASSERT_TRUE(bars->onBar);
  EXPECT_EQ(bars->onBar->getName(), "emptyJIT");
  EXPECT_TRUE(bars->onBar->isPlaceholder());
  EXPECT_FALSE(timerOnly.onSnapshot);

  auto snapshots = engine(stockEngineConfig(1));
  StrategyCallbacks both = callbacks(true, true);
  snapshots->setCallbacks(heap, both, nullptr);
  // With snapshot data the roles are reversed: onSnapshot is kept and a given onBar is dropped
  // without an error.
  EXPECT_FALSE(snapshots->onBar);
  EXPECT_TRUE(snapshots->onSnapshot);

  BacktestConfig ticks = stockEngineConfig(0);
  BacktestEngine tick(heap, "tick", ticks);
  StrategyCallbacks withTick = callbacks(true, true);
  // For tick data the function given as onBar is taken as the tick callback, which is why the
  // message speaks of onTick and the subscription option.
  EXPECT_EQ(failure([&] { tick.setCallbacks(heap, withTick, nullptr); }),
            "[PLUGIN::BACKTEST] Invalid config: can't set onTick when enableSubscriptionToTickQuotes is false.");
  StrategyCallbacks noSnapshot = callbacks(false, false);
  EXPECT_EQ(failure([&] { tick.setCallbacks(heap, noSnapshot, nullptr); }),
            "[PLUGIN::BACKTEST] Must set onSnapshot in tick data type.");
  ticks.enableSubscriptionToTickQuotes = true;
  BacktestEngine subscribed(heap, "tick", ticks);
  subscribed.setCallbacks(heap, withTick, nullptr);
  // The bar function has moved to onTick and onBar is left empty, so on tick data code must look
  // for it under that name.
  EXPECT_EQ(subscribed.onTick.get(), three.get());
  EXPECT_FALSE(subscribed.onBar);

  // Compiled strategies need compiled callbacks; nothing is stored when one has none.
  BacktestConfig compiled = stockEngineConfig(3);
  compiled.jit = true;
  BacktestEngine jit(heap, "jit", compiled);
  StrategyCallbacks plain = callbacks(true, false);
  // The script functions have no compiled form, and initialize is the one reported. The empty
  // initialize checked next shows that the check comes before any callback is stored.
  EXPECT_EQ(failure([&] { jit.setCallbacks(heap, plain, nullptr); }), "initialize does not have a JIT version");
  EXPECT_FALSE(jit.initialize);
}

// Covers the check of callbacks passed as plugin arguments, where position decides which callback
// an argument is and how many parameters it must take.
TEST_F(BacktestEngineBase, CallbackArgumentsAreChecked) {
  FunctionDefPtr one = script(session, "def (mutable ctx) { }");
  // This function gets a name, unlike the other two, so that the parameter count message below has
  // something definite to print.
  VelmoraLib::execute(session, "def f(mutable ctx, msg) { }");
  FunctionDefPtr two = script(session, "f");
  FunctionDefPtr three = script(session, "def (mutable ctx, msg, ind) { }");
  auto read = [&](std::vector<ConstantPtr> arguments) {
    PluginArgumentReader reader(arguments);
    CallbackMap callbacks;
    checkStrategyCallbacks(reader, callbacks);
    return callbacks;
  };
  // A plain number stands for a callback that is not given. It leaves an optional entry empty, but
  // for initialize it is an error.
  ConstantPtr number = Util::createInt(1);
  // initialize, beforeTrading, onBar, onSnapshot, onOrder, onTrade, afterTrading, finalize
  CallbackMap ok = read({one, one, three, number, two, two, number, one});
  EXPECT_FALSE(ok[AFTER_TRADING]);
  EXPECT_FALSE(ok[ON_SNAPSHOT]);
  EXPECT_EQ(ok[ON_BAR].get(), three.get());
  EXPECT_EQ(failure([&] { read({number, one, three, three, two, two, one, one}); }),
            "[PLUGIN::BACKTEST] initialize is undefined");
  // Here the third argument, onBar, takes two parameters where three are expected; the other
  // arguments are acceptable.
  EXPECT_EQ(failure([&] { read({one, one, two, three, two, two, one, one}); }),
            "[PLUGIN::BACKTEST] onBar expect 3 parameter(s), but f has 2");
}

TEST_F(BacktestEngineBase, TheFirstAppendRunsInitializeOnceSilently) {
  auto e = engine(stockEngineConfig(3));
  StrategyCallbacks c;
  // The script both prints and counts, so one run shows that initialize was executed and that its
  // output was held back.
  c.initialize = script(session, R"(def (mutable ctx) { print("initializing"); ctx["initialized"] = ctx["initialized"] + 1 })");
  // Only the group of two messages contains S1.XSHG, so the size test keeps the script from
  // looking up a symbol that the second group lacks.
  c.onBar = script(session, R"(def (mutable ctx, msg, ind) {
    ctx["bars"] = ctx["bars"] + size(msg)
    if (size(msg) == 2) ctx["last"] = msg["S1.XSHG"]["close"]
  })");
  // The scripts add to whatever the keys hold, so the counters have to be set to 0 before the
  // first append.
  e->context->set(str("initialized"), Util::createInt(0));
  e->context->set(str("bars"), Util::createInt(0));
  // The session takes ownership through the OutputPtr below; the raw pointer is kept only to read
  // the text, and stays valid while the session holds that output.
  RecordingOutput* recorder = new RecordingOutput();
  session->setOutput(OutputPtr(recorder));
  e->setCallbacks(heap, c, nullptr);
  // Rows with equal timestamps reach onBar together: the two rows at time 1 form one call and the
  // row at time 2 another. One append therefore adds 2 + 1 = 3 to "bars", and the last close seen
  // for S1.XSHG is 20.
  TablePtr bars = table(stockBarColumnNames,
                        {strings({"S0.XSHG", "S1.XSHG", "S0.XSHG"}), longs(DT_TIMESTAMP, {1, 1, 2}), doubles({1, 2, 3}),
                         doubles({1, 2, 3}), doubles({1, 2, 3}), doubles({10, 20, 30}), longs(DT_LONG, {1, 2, 3}),
                         doubles({11, 22, 33}), doubles({9, 18, 27})});
  e->appendQuotationMsg(heap, bars);
  e->appendQuotationMsg(heap, bars);
  DictionaryPtr ctx = e->context;
  EXPECT_EQ(lookupKey(ctx, "initialized")->getInt(), 1);
  EXPECT_EQ(lookupKey(ctx, "bars")->getInt(), 6);  // two bars, then one, in each append
  EXPECT_EQ(lookupKey(ctx, "last")->getDouble(), 20);
  EXPECT_EQ(recorder->printed, "");
  EXPECT_FALSE(e->appending);
  // Both flags must be down again after the append, since they mark states that last only while it
  // runs.
  EXPECT_FALSE(e->indicatorState.inInitialize);
  VelmoraLib::execute(session, "print(\"after\")");
  EXPECT_NE(recorder->printed.find("after"), std::string::npos);  // the session's output is back

  // An initialize that fails still never runs again.
  auto failing = engine(stockEngineConfig(3));
  StrategyCallbacks f;
  f.initialize = script(session, R"(def (mutable ctx) { ctx["tries"] = ctx["tries"] + 1; throw "no" })");
  f.onBar = c.onBar;
  failing->setCallbacks(heap, f, nullptr);
  failing->context->set(str("tries"), Util::createInt(0));
  failing->context->set(str("bars"), Util::createInt(0));
  // The script raises "tries" before it throws, so the final count of 1 shows that the first
  // append did run it and the second did not.
  EXPECT_ANY_THROW(failing->appendQuotationMsg(heap, bars));
  EXPECT_FALSE(failing->appending);
  // This append has to pass without an exception: a failed initialize does not block the data that
  // follows.
  failing->appendQuotationMsg(heap, bars);
  EXPECT_EQ(lookupKey(failing->context, "tries")->getInt(), 1);

  // The placeholder initialize calls nothing.
  auto placeholder = engine(stockEngineConfig(3));
  StrategyCallbacks p;
  p.initialize = new JITEmptyFunctionDef();
  p.onBar = c.onBar;
  placeholder->setCallbacks(heap, p, nullptr);
  placeholder->context->set(str("bars"), Util::createInt(0));
  placeholder->appendQuotationMsg(heap, bars);
  // Nothing in this engine sets the key, so the lookup gives null, while the append itself runs as
  // usual.
  EXPECT_TRUE(lookupKey(placeholder->context, "initialized")->isNull());
}

class RecordingPolicy : public UserPolicy {
 public:
  using UserPolicy::UserPolicy;
  ConstantPtr getContext() override { return Util::createString("policy context"); }
  void initialize(Heap*) override {}
  void setTradeDate(int) override {}
  void setTradeTime(long long) override {}
  void setBarTime(long long) override {}
  void setQuotationTable(Heap*, const TablePtr&) override {}
  void addMessageRows(const ConstantPtr&, ConstantPtr&, bool, int) override {}
  void keepMessageRows() override {}
  void setCallbacks(CallbackMap&, const ConstantPtr&) override {}
  void finalize(Heap*) override {}
  void beforeTrading(Heap*) override {}
  void afterTrading(Heap*) override {}
  void onOrder(Heap*, const ConstantPtr&) override {}
  void onTrade(Heap*, const ConstantPtr&) override {}
  void onBar(Heap*, DictMsgInstances*, long long) override {}
  void onSnapshot(Heap*, DictMsgInstances*, bool, long long) override {}
};

// Covers how a run ends, how a change of heap spreads to the objects tied to an engine, and the
// first append of an option strategy.
TEST_F(BacktestEngineBase, EndOfDataHeapsAndPolicies) {
  auto e = engine(stockEngineConfig(3));
  StrategyCallbacks c;
  c.onBar = script(session, "def (mutable ctx, msg, ind) { }");
  c.finalize = script(session, R"(def (mutable ctx) { ctx["finalized"] = true })");
  e->setCallbacks(heap, c, nullptr);
  // The end marker alone finishes the run, even though no bar was ever appended: it sets
  // terminated, adds one dayEnds entry and calls finalize.
  e->appendEndMarker(heap);
  EXPECT_TRUE(e->info.terminated);
  EXPECT_EQ(e->info.getStatusTable()->getColumn(2)->getString(0), "END");
  EXPECT_EQ(e->dayEnds, std::vector<bool>{false});
  EXPECT_TRUE(lookupKey(e->context, "finalized")->getBool());
  // An error reported after the end still counts: the status changes from END to FATAL and the
  // message is kept.
  e->setRunState(true, "bad row");
  EXPECT_EQ(e->info.lastErrMsg, "bad row");
  EXPECT_EQ(e->info.getStatusTable()->getColumn(2)->getString(0), "FATAL");

  // The heap stack carries the policy and the engines that follow this one.
  SessionPtr other = VelmoraLib::createSession();
  auto policy = std::make_shared<RecordingPolicy>(e.get());
  e->policy = policy;
  BacktestEngine follower;
  // The list holds plain pointers, so follower has to stay alive for as long as e pushes and pops
  // heaps.
  e->heapFollowers.push_back(&follower);
  // One push must move the engine, its policy and its followers together; otherwise they would
  // work on different heaps during the same call.
  e->pushHeap(other->getHeap());
  EXPECT_EQ(e->heap, other->getHeap());
  EXPECT_EQ(policy->heap, other->getHeap());
  EXPECT_EQ(follower.heap, other->getHeap());
  e->popHeap();
  EXPECT_EQ(e->heap, heap);
  EXPECT_EQ(follower.heap, heap);
  e->popHeap();  // nothing left: unchanged
  EXPECT_EQ(e->heap, heap);
  e->setAppending(true);
  // While an append is running setHeap is ignored, so the heap cannot change under data that is
  // being processed.
  e->setHeap(other->getHeap());
  EXPECT_EQ(e->heap, heap);
  e->setAppending(false);
  // Once a policy is set the context comes from it, and the engine's own dictionary is no longer
  // returned.
  EXPECT_EQ(e->getContextDict()->getString(), "policy context");

  // Option strategies run their own initialize at the first append, once, as the others do.
  BacktestConfig options = stockEngineConfig(3);
  options.strategyGroup = OPTION_GROUP;
  BacktestEngine optionEngine(heap, "options", options);
  // The callback is assigned directly, without setCallbacks, so the test exercises the deferred
  // run alone. An empty table is enough for that call.
  optionEngine.initialize = script(session, R"(def (mutable ctx) { ctx["runs"] = ctx["runs"] + 1 })");
  optionEngine.context->set(str("runs"), Util::createInt(0));
  optionEngine.runDeferredInitialize(heap, TablePtr());
  optionEngine.runDeferredInitialize(heap, TablePtr());
  EXPECT_EQ(lookupKey(optionEngine.context, "runs")->getInt(), 1);
}

}  // namespace vlm::BacktestPlugin::backtest_engine_test

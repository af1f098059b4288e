// The policies through which the option and cryptocurrency engines call a strategy:
// script callbacks with table or dictionary messages, and compiled callbacks with pooled
// instances.
#include "engine/values/array_vector.h"
#include "plugins/backtest/core/user_policy_interpreter.h"
#include "plugins/backtest/core/user_policy_jit.h"
#include "plugins/backtest/tests/flow_test_support.h"

namespace vlm::BacktestPlugin::flow_test {

// The scripts in these tests append to the context's "log", so one expected string shows which
// callbacks ran, in what order and with what arguments. Setup follows a fixed order: callbacks
// with the context, then the quotation table, then the message rows, and only then onBar or
// onSnapshot.
class BacktestUserPolicy : public EngineCoreTest {
 protected:
  // A context holding the reserved time keys and an empty log.
  static DictionaryPtr policyContext() {
    return dict({{"tradeDate", Util::createTemporal(DT_DATE, 0)},
                 {"tradeTime", Util::createTemporal(DT_TIMESTAMP, 0)},
                 {"barTime", Util::createTemporal(DT_TIMESTAMP, 0)},
                 {"log", str("")}});
  }
  static std::string logIn(const DictionaryPtr& context) { return lookupKey(context, "log")->getString(); }
  static VectorPtr rowsOf(std::initializer_list<int> rows) { return ints(DT_INT, rows); }
  // Every callback id, absent.
  static CallbackMap noCallbacks() {
    // Ids 0 to 7 are present with a null function, so a test overrides just the callbacks it
    // needs.
    CallbackMap callbacks;
    for (int id = 0; id < 8; ++id) callbacks[id] = FunctionDefPtr();
    return callbacks;
  }
};

TEST_F(BacktestUserPolicy, ScriptPolicyNeedsOnBarOrOnSnapshot) {
  auto e = engine(config());
  UserPolicyInterpreter policy(e.get(), false);
  CallbackMap callbacks;
  callbacks[INITIALIZE] = script("def (mutable ctx) { }");
  DictionaryPtr context = policyContext();
  EXPECT_EQ(failure([&] { policy.setCallbacks(callbacks, context); }),
            "[PLUGIN::BACKTEST] onBar and onSnaphot are both null");
  // The context and every member are set before the refusal.
  EXPECT_EQ(lookupKey(context, "engine")->getLong(), e->handle());
  // One entry went in and eight came out: setCallbacks fills the absent ids in the caller's own
  // map.
  EXPECT_EQ(callbacks.size(), 8u);
}

TEST_F(BacktestUserPolicy, TableMessagesRunDueTimersFirstAndComeWithAVoid) {
  auto e = engine(config());
  UserPolicyInterpreter policy(e.get(), true);
  CallbackMap callbacks;
  // Logs the message's row count and whether the indicator argument is void, for example
  // "bar2/true;" for two rows without indicators.
  callbacks[ON_BAR] = script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"bar\" + string(size(msg)) + "
                             "\"/\" + string(isVoid(ind)) + \";\" }");
  DictionaryPtr context = policyContext();
  policy.setCallbacks(callbacks, context);
  long long time = ts("2024.01.02T09:30:00.000");
  // Timers are keyed by day number, milliseconds since the epoch divided by 86400000, which gives
  // 19724 here. 34200000 is 09:30 in milliseconds after midnight, the bar's own time, so the timer
  // is due exactly when the first onBar runs.
  policy.timerSchedule[static_cast<int>(time / 86400000)].push_back(
      {true, 34200000, script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"timer;\" }")});
  policy.setQuotationTable(heap(), bars({{"A", time, 10}, {"B", time, 11}, {"C", time, 12}}));
  ConstantPtr noIndicatorRows;
  // Rows 0 and 2 select A and C out of three quotes, hence the size 2 in the log.
  policy.addMessageRows(rowsOf({0, 2}), noIndicatorRows, true, 0);
  policy.onBar(heap(), nullptr, time);
  policy.onBar(heap(), nullptr, time);  // fired once only
  EXPECT_EQ(logIn(context), "timer;bar2/true;bar2/true;");
  // The callbacks take three arguments, yet a single entry remains: the message and indicator do
  // not stay behind after a call.
  EXPECT_EQ(policy.callbackArgs.size(), 1u);
}

TEST_F(BacktestUserPolicy, IndicatorRowsMustMatchTheMessages) {
  auto e = engine(config());
  UserPolicyInterpreter policy(e.get(), false);
  CallbackMap callbacks;
  callbacks[ON_SNAPSHOT] = script("def (mutable ctx, msg, ind) { ctx[\"log\"] = ctx[\"log\"] + \"snap;\" }");
  DictionaryPtr context = policyContext();
  policy.setCallbacks(callbacks, context);
  policy.setQuotationTable(heap(), bars({{"A", 1, 10}, {"B", 1, 11}}));
  // Three indicator rows against the two message rows added below provoke the size mismatch.
  TablePtr result = table({"symbol", "ma"}, {strings({"A", "B", "C"}), doubles({1, 2, 3})});
  policy.addIndicator(bars({}), result, IndicatorInput(), 1, "", TablePtr(), "snapshot");
  ConstantPtr indicatorRows = rowsOf({});  // nothing goes to the stand-in stream engine
  policy.addMessageRows(rowsOf({0, 1}), indicatorRows, false, 1);
  EXPECT_EQ(failure([&] { policy.onSnapshot(heap(), nullptr, false, 0); }),
            "[PLUGIN::BACKTEST] Compute indicator failed. msg size: 2, indicator size 3");
  EXPECT_EQ(logIn(context), "");
  // The argument list is back to one entry even though onSnapshot threw, so a failed call leaves
  // no stale message for the next one.
  EXPECT_EQ(policy.callbackArgs.size(), 1u);
  // Pieces of an empty pool call nothing.
  DictMsgInstances pool;
  // With the indicator gone, the size mismatch cannot be what keeps the next call from logging.
  policy.snapshotIndicator.reset();
  policy.onSnapshot(heap(), &pool, true, 0);
  EXPECT_EQ(logIn(context), "");
}

TEST_F(BacktestUserPolicy, CompiledPolicyDeliversFilledInstancesOnly) {
  auto e = engine(config());
  UserPolicyJIT policy(e.get());
  CallbackMap callbacks = noCallbacks();
  // Here msg is a single quote, so msg.signal is that row's own vector; the log records a null
  // indicator, the form of the attribute and its length.
  callbacks[ON_SNAPSHOT] = script(
      "@jit def (mutable ctx, msg, ind) { ctx.log = ctx.log + string(isNull(ind)) + \"/\" + string(form(msg.signal)) "
      "+ \"/\" + string(size(msg.signal)) + \";\" }");
  callbacks[ON_BAR] = script("@jit def (mutable ctx, msg, ind) { ctx.log = ctx.log + \"bars\" + string(size(msg)) + \";\" }");
  ConstantPtr context = dict({{"log", str("")}});
  policy.setCallbacks(callbacks, context);
  // The compiled callbacks write to contextInstance rather than to the dictionary passed in, so
  // the engine handle and the log are read through getMember.
  EXPECT_EQ(policy.contextInstance->getMember("engine")->getLong(), e->handle());
  // An array column becomes a vector attribute of the message class.
  TablePtr quotes = table({"symbol", "timestamp", "signal"},
                          {strings({"A", "B"}), longs(DT_TIMESTAMP, {1, 1}),
                           arrayColumn<double>(DT_DOUBLE, {{1.0, 2.0}, {3.0}})});
  policy.setQuotationTable(heap(), quotes);
  ConstantPtr indicatorRows;
  policy.addMessageRows(rowsOf({0, 1}), indicatorRows, false, 1);
  // Makes one call per added row: A holds two values and logs "true/1/2;", B holds one and logs
  // "true/1/1;".
  policy.onSnapshot(heap(), nullptr, false, 0);
  // Nothing filled since the last call: no call.
  policy.onSnapshot(heap(), nullptr, false, 0);
  ConstantPtr barRows;
  policy.addMessageRows(rowsOf({0, 1}), barRows, true, 0);
  policy.onBar(heap(), nullptr, 0);
  // The rows were consumed by the first call, so "bars2;" appears once. The interpreter policy
  // above differs: its second onBar delivers the same rows again.
  policy.onBar(heap(), nullptr, 0);
  EXPECT_EQ(policy.contextInstance->getMember("log")->getString(), "true/1/2;true/1/1;bars2;");
  // A callback without a compiled version is named by its role.
  UserPolicyJIT other(e.get());
  CallbackMap plain = noCallbacks();
  // Without the @jit marker the function is plain script, which setCallbacks must refuse here.
  plain[ON_SNAPSHOT] = script("def (mutable ctx, msg, ind) { }");
  ConstantPtr otherContext = dict({});
  EXPECT_EQ(failure([&] { other.setCallbacks(plain, otherContext); }), "onSnapshot does not have a JIT version");
}

}  // namespace vlm::BacktestPlugin::flow_test

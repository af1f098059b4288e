// The registry of backtest engines under threads: a new engine stays locked until its
// callbacks are installed, the runtime stop drops busy engines too, and a failed close
// still removes the engine and logs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "engine_support/logger.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/function_table.h"
#include "plugins/backtest/tests/backtest_test_support.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

namespace registry_test {

using namespace backtest_test;

// A one-parameter callback that blocks until it is released.
class BlockingFunction : public FunctionDef {
 public:
  BlockingFunction() : FunctionDef(SYSFUNC, "initialize", 1, 1, true, false, false) {}
  // Mutable since callImpl is const and still has to set it; atomic since the creating thread
  // writes what the test thread polls.
  mutable std::atomic<bool> entered{false};
  mutable std::atomic<bool> released{false};

 protected:
  ConstantPtr callImpl(Heap*, std::vector<ConstantPtr>&) const override {
    // Set before the spin, so whoever sees entered knows the callback is running and stays inside
    // until released is set.
    entered = true;
    while (!released) std::this_thread::yield();
    return Util::nullConstant();
  }
};

// Configuration of a January 2024 stock strategy on data type 3; the cash of 1e6 is the figure the
// busy-engine test reads back.
DictionaryPtr barConfig() {
  return dict({{"startDate", date("2024.01.02")},
               {"endDate", date("2024.01.31")},
               {"strategyGroup", str("stock")},
               {"dataType", Util::createInt(3)},
               {"cash", Util::createDouble(1e6)}});
}

// A stock engine on minute bars with no-op callbacks (and `initialize` when given).
ConstantPtr createEngine(Heap* heap, const std::string& name, const FunctionDefPtr& initialize = FunctionDefPtr()) {
  DictionaryPtr callbacks = dict({{"onBar", recorder("onBar", 3)}});
  if (initialize) callbacks->set(str("initialize"), initialize);
  std::vector<ConstantPtr> args{str(name), barConfig(), callbacks};
  return getBacktestEngineRegistry().createBacktester(heap, args);
}

// Searches a fresh listing by name, so it reports what the registry holds at the moment of the
// call.
bool listed(const std::string& name) {
  for (const auto& entry : getBacktestEngineRegistry().listEngines())
    if (entry.second == name) return true;
  return false;
}

// Looks the name up first, so a cleanup call for an engine that is already gone does nothing.
void dropIfListed(Heap* heap, const std::string& name) {
  if (!listed(name)) return;
  std::vector<ConstantPtr> args{str(name)};
  getBacktestEngineRegistry().destroyBacktestEngine(heap, args);
}

}  // namespace registry_test

using namespace registry_test;

TEST(BacktestEngineRegistry, ANewEngineIsBusyUntilItsCallbacksAreInstalled) {
  SessionPtr creator = VelmoraLib::createSession();
  SessionPtr other = VelmoraLib::createSession();
  ObjectPtr<BlockingFunction> initialize(new BlockingFunction());
  // The thread uses this test's locals by reference, so it must be joined before they go out of
  // scope. Creation has to run apart from the test thread, as it does not return while initialize
  // blocks.
  std::thread creating([&] { createEngine(creator->getHeap(), "registry_busy", initialize); });
  // The engine is listed before its callbacks are in: initialize runs while installing.
  while (!initialize->entered) std::this_thread::yield();
  ASSERT_TRUE(listed("registry_busy"));
  long long handle = 0;
  ASSERT_TRUE(getBacktestEngineRegistry().findHandleByName("registry_busy", handle));
  std::vector<ConstantPtr> args{Util::createLong(handle)};
  // The call comes with another session's heap while the creating thread is still inside
  // initialize; it has to fail with this message instead of waiting.
  EXPECT_EQ(failure([&] { getBacktestEngineRegistry().getAvailableCash(other->getHeap(), args); }),
            "[PLUGIN::BACKTEST] Other threads is using this backtest engine.");
  // Must come before the join: the creating thread leaves initialize only once this flag is set,
  // so joining first would hang.
  initialize->released = true;
  creating.join();
  // The same handle and arguments now succeed, which shows the refusal came from the unfinished
  // installation and not from the call itself.
  EXPECT_EQ(getBacktestEngineRegistry().getAvailableCash(other->getHeap(), args)->getDouble(), 1e6);
  dropIfListed(other->getHeap(), "registry_busy");
}

TEST(BacktestEngineRegistry, TheRuntimeStopDropsEveryEngineAndWaitsForABusyOne) {
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  for (const char* name : {"stop_a", "stop_b", "stop_c"}) createEngine(heap, name);
  long long handle = 0;
  ASSERT_TRUE(getBacktestEngineRegistry().findHandleByName("stop_b", handle));
  BacktestEnginePtr busy;
  // This pointer is kept outside the registry, so the engine's state can still be checked after
  // the stop has taken it off the list.
  ASSERT_TRUE(getBacktestEngineRegistry().engines.find(handle, busy));
  // Owned by another user: the stop drops it all the same.
  busy->info.user = "someone else";
  // Raised only after the engine's mutex is taken, so the stop below begins when stop_b is certain
  // to be locked.
  std::atomic<bool> holding{false};
  std::thread appending([&] {
    std::lock_guard<std::recursive_mutex> engineLock(busy->mutex);
    holding = true;
    // The engine's work notices the stop request at its next step and ends.
    while (!busy->info.stoppedByOtherThread) std::this_thread::yield();
    // Keeps the mutex for another 20 ms after the stop request is seen, so the request and the
    // release of the lock are clearly apart in time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  while (!holding) std::this_thread::yield();
  getBacktestEngineRegistry().dropAllBacktestEngines(heap);
  appending.join();
  // The whole list has to be empty, so stop_a and stop_c, which no thread held, are covered as
  // well as stop_b.
  EXPECT_TRUE(getBacktestEngineRegistry().listEngines().empty());
  EXPECT_TRUE(busy->isDropped());
  BacktestEnginePtr found;
  EXPECT_FALSE(getBacktestEngineRegistry().engines.find(handle, found));
}

TEST(BacktestEngineRegistry, AFailedCloseStillRemovesTheEngineAndLogsOneLine) {
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  ConstantPtr engine = createEngine(heap, "close_fails");
  BacktestEnginePtr target;
  ASSERT_TRUE(getBacktestEngineRegistry().engines.find(engine->getLong(), target));
  // The simulator is gone before the engine is closed: stopping it again fails.
  std::vector<ConstantPtr> simulator{target->stockMatchEngine};
  // Takes the simulator away through the plugin itself while the engine stays registered, which
  // sets up the failure in the engine's own close.
  MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().stopMatchEngine(heap, simulator);
  // Flush before clearing: lines still queued from the creation could otherwise reach the ring
  // after it was emptied and be counted below.
  log_inst.flush();
  log_inst.clearRing();
  std::vector<ConstantPtr> args{engine};
  ConstantPtr result = getBacktestEngineRegistry().destroyBacktestEngine(heap, args);
  // The failed close does not surface as an exception; the caller gets a plain void result and the
  // error is found in the log alone.
  EXPECT_EQ(result->getType(), DT_VOID);
  EXPECT_FALSE(listed("close_fails"));
  log_inst.flush();
  int lines = 0;
  for (const std::string& line : log_inst.recentLines()) {
    // Only lines about this engine's failed close count; whatever else was logged meanwhile is
    // passed over.
    if (line.find("Fail to uninitialize backtest engine close_fails, ") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.find(" <INFO> : [PluginBacktest] "), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 1);
}

TEST(BacktestEngineRegistry, ScriptNamesComeAndGoWithTheRuntimeHooks) {
  installBacktestPluginFunctions();
  FunctionRegistry& functions = FunctionRegistry::instance();
  // Walks the table itself, so an entry added to it later is checked here without a change to the
  // test.
  for (const BacktestFunctionEntry& entry : backtestFunctionTable()) {
    FunctionDefPtr f = functions.find(std::string("BacktestPlugin::") + entry.name);
    ASSERT_TRUE(f) << entry.name;
    EXPECT_EQ(f->getModule(), "BacktestPlugin");
    EXPECT_EQ(f->getMaxParamCount(), 128);
    EXPECT_FALSE(functions.description(std::string("BacktestPlugin::") + entry.name).empty()) << entry.name;
  }
  removeBacktestPluginFunctions();
  // Removal is sampled with a single name, while the installation above is checked for each table
  // entry.
  EXPECT_FALSE(functions.contains("BacktestPlugin::submitOrder"));
}

}  // namespace vlm::BacktestPlugin

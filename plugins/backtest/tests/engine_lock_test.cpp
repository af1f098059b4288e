// Finding and locking engines, stopping them from another thread, and the typed readers
// of plugin arguments.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "engine/runtime/blocking_region.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/core/plugin_argument_reader.h"
#include "plugins/backtest/tests/backtest_test_support.h"
#include "plugins/backtest/tests/test_asset_engine.h"

namespace vlm::BacktestPlugin::engine_lock_test {

using namespace backtest_test;
using vlm::backtest_test::failure;

// Tests how an engine is found by its handle, locked for one thread and stopped from another, and
// then how plugin arguments are read. registered() enters an engine in the registry,
// lockBacktestEngine looks it up and leaves the lock with an EngineLockHolder, and the thread
// tests use atomic flags so that the second thread acts only once the first holds the lock. The
// argument tests need no registry: each read returns its reader, so nested calls run from the
// innermost outwards and take the arguments in order.
class BacktestEngineLock : public testing::Test {
 protected:
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  BacktestEngineRegistry registry;

  // Both maps are keyed by the handle, so an engine must be entered in, and later erased from, the
  // two of them. Names need not differ for the handles to do so.
  BacktestEnginePtr registered(const std::string& name) {
    BacktestEnginePtr e(new TestAssetEngine(heap, name, stockEngineConfig(3)));
    registry.engineNames.insert(e->handle(), name);
    registry.engines.insert(e->handle(), e);
    return e;
  }
};

TEST_F(BacktestEngineLock, HandlesFindTheirEngine) {
  BacktestEnginePtr e = registered("a");
  ConstantPtr resource = Util::createResource(e->handle(), "a", FunctionDefPtr(), heap);
  // A RESOURCE and a plain LONG carrying the same handle must lead to the same engine.
  for (const ConstantPtr& handle : {resource, Util::createLong(e->handle())}) {
    EngineLockHolder holder;
    EXPECT_EQ(lockBacktestEngine(registry.engines, handle, holder).get(), e.get());
    EXPECT_TRUE(holder.holds());
  }
  const std::string invalid = "[PLUGIN::BACKTEST] The first arg must be a valid backtest engine.";
  EngineLockHolder holder;
  EXPECT_EQ(failure([&] { lockBacktestEngine(registry.engines, Util::createString("a"), holder); }), invalid);
  EXPECT_EQ(failure([&] { lockBacktestEngine(registry.engines, Util::createLong(e->handle() + 1000), holder); }),
            invalid);
  // An engine closed by a drop that won the race is refused once its lock is taken.
  BacktestEnginePtr dropped = registered("b");
  // The engine is closed but its registry entry stays, as if the drop came between the lookup and
  // the lock.
  dropped->close(heap);
  EXPECT_EQ(failure([&] { lockBacktestEngine(registry.engines, Util::createLong(dropped->handle()), holder); }),
            invalid);
  EXPECT_FALSE(holder.holds());
  EXPECT_TRUE(dropped->mutex.try_lock());  // and its lock was let go
  dropped->mutex.unlock();
}

TEST_F(BacktestEngineLock, TheOwnerMayReenterOtherThreadsAreTurnedAway) {
  BacktestEnginePtr e = registered("a");
  BacktestEnginePtr other = registered("b");
  ConstantPtr handle = Util::createLong(e->handle());
  EngineLockHolder outer;
  lockBacktestEngine(registry.engines, handle, outer);
  {
    // A callback of the same thread calls a plugin function on its engine.
    EngineLockHolder inner;
    // The inner holder ends with this block while the outer one still needs the lock. The busy
    // answer below shows that the inner one did not release it.
    EXPECT_EQ(lockBacktestEngine(registry.engines, handle, inner).get(), e.get());
  }
  std::string busy;
  // The lock belongs to a thread, so the refusal can only be seen from another one. The join comes
  // before busy is read.
  std::thread([&] {
    EngineLockHolder h;
    busy = failure([&] { lockBacktestEngine(registry.engines, handle, h); });
  }).join();
  EXPECT_EQ(busy, "[PLUGIN::BACKTEST] Other threads is using this backtest engine.");
  // Moving to another engine gives up the first lock only once the second is held.
  lockBacktestEngine(registry.engines, Util::createLong(other->handle()), outer);
  // Probed from another thread because this one was the owner. The probe unlocks in the same
  // thread that locked, as a mutex requires.
  bool firstFree = false;
  std::thread([&] {
    firstFree = e->mutex.try_lock();
    if (firstFree) e->mutex.unlock();
  }).join();
  EXPECT_TRUE(firstFree);
  // Releasing also clears the holder's engine pointer, so it no longer refers to an engine it has
  // not locked.
  outer.release();
  EXPECT_FALSE(outer.engine().get());
}

TEST_F(BacktestEngineLock, AStopFromAnotherThreadEndsTheAppend) {
  BacktestEnginePtr e = registered("a");
  ConstantPtr handle = Util::createLong(e->handle());
  std::atomic<bool> appending{false};
  std::string appendEnd;
  std::thread appender([&] {
    EngineLockHolder holder;
    lockBacktestEngine(registry.engines, handle, holder);
    e->setAppending(true);
    // Set after the lock is taken and the engine is marked as appending, so the main thread cannot
    // start the stop too early.
    appending = true;
    appendEnd = failure([&] {
      // The loop has no exit of its own: only the exception from checkNotStopped ends it, and
      // failure() turns that into text.
      for (;;) {
        e->checkNotStopped();
        std::this_thread::yield();
      }
    });
    // Cleared while the lock is still held. The holder lets go only when the thread's function
    // ends, and the waiting stop can then take the lock.
    e->setAppending(false);
  });
  while (!appending.load()) std::this_thread::yield();
  // Taken before the stop starts, so that the higher count at the end shows a blocking region was
  // entered during the test.
  unsigned long long regionsBefore = BlockingRegion::enteredCount();
  std::promise<TablePtr> status;
  std::thread stopper([&] { status.set_value(stopBacktestEngine(registry, handle)); });
  std::future<TablePtr> done = status.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the stop never got the lock";
  stopper.join();
  appender.join();
  EXPECT_EQ(appendEnd, "[PLUGIN::BACKTEST] Engine has been stopped by other thread.");
  EXPECT_EQ(done.get()->getColumn(0)->getString(0), "a");
  // The stop request is withdrawn once the stop is done, so it does not linger on the engine.
  EXPECT_FALSE(e->info.stoppedByOtherThread.load());
  EXPECT_GT(BlockingRegion::enteredCount(), regionsBefore);
  // The registry mutex is free again; a stop of a free engine only reports it.
  EXPECT_TRUE(registry.registryMutex.try_lock());
  registry.registryMutex.unlock();
  EXPECT_EQ(stopBacktestEngine(registry, handle)->rows(), 1);
  // A callback of the appending thread cannot stop its own engine.
  EngineLockHolder holder;
  // This thread now both holds the lock and is marked as appending, as in a callback. Waiting for
  // the append to end would mean waiting for itself, so the stop must fail instead.
  lockBacktestEngine(registry.engines, handle, holder);
  e->setAppending(true);
  EXPECT_EQ(failure([&] { stopBacktestEngine(registry, handle); }),
            "[PLUGIN::BACKTEST] Engine has been stopped by itself on callback.");
  e->setAppending(false);
}

TEST_F(BacktestEngineLock, TheRegistryMutexIsFreeWhileAStopWaits) {
  BacktestEnginePtr e = registered("a");
  ConstantPtr handle = Util::createLong(e->handle());
  std::atomic<bool> locked{false}, release{false};
  // Unlike the appender above, this thread never looks at the stop request, so the stop keeps
  // waiting until release is set.
  std::thread holder([&] {
    EngineLockHolder h;
    lockBacktestEngine(registry.engines, handle, h);
    locked = true;
    while (!release.load()) std::this_thread::yield();
  });
  while (!locked.load()) std::this_thread::yield();
  // The spin that follows waits for the stop request to show on the engine. From then on the stop
  // is under way while the engine's lock is still held elsewhere.
  std::thread stopper([&] { stopBacktestEngine(registry, handle); });
  while (!e->info.stoppedByOtherThread.load()) std::this_thread::yield();
  // Another creation or drop may take the registry meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool free = false;
  // One failed try proves nothing, since the stop may still hold the registry mutex for a moment
  // after raising its flag. Only failing until the deadline counts.
  while (!free && std::chrono::steady_clock::now() < deadline) {
    free = registry.registryMutex.try_lock();
    if (free) registry.registryMutex.unlock();
  }
  // An EXPECT, not an ASSERT: the test has to go on to set release and join both threads even when
  // this fails.
  EXPECT_TRUE(free);
  release = true;
  holder.join();
  stopper.join();
}

TEST_F(BacktestEngineLock, ManyThreadsLockTheirEnginesWhileEnginesComeAndGo) {
  // Each thread locks its own engine over and over; another thread registers and drops
  // engines meanwhile. No lock is refused and no lookup misses; a guard fails the test
  // rather than hang.
  constexpr int kThreads = 8;
  std::vector<BacktestEnginePtr> engines;
  for (int i = 0; i < kThreads; ++i) engines.push_back(registered("e" + std::to_string(i)));
  std::atomic<bool> stop{false};
  std::atomic<long long> locks{0}, faults{0};
  // Run as a task on its own thread so that the test can wait for it with a time limit, which a
  // plain join does not offer.
  std::packaged_task<void()> body([&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        ConstantPtr handle = Util::createLong(engines[static_cast<size_t>(i)]->handle());
        long long n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          EngineLockHolder holder;
          try {
            if (lockBacktestEngine(registry.engines, handle, holder).get() != engines[static_cast<size_t>(i)].get())
              faults.fetch_add(1);
          } catch (...) {
            // A refused lock or a missed lookup arrives as an exception. It is caught here because
            // one leaving a thread's function would end the whole process.
            faults.fetch_add(1);
          }
          ++n;
        }
        // Each thread counts locally and adds its total once, so the counter does not make the
        // threads contend on every lock.
        locks.fetch_add(n);
      });
    std::thread churn([&] {
      for (int round = 0; round < 200; ++round) {
        BacktestEnginePtr e = registered("churn");
        registry.engineNames.erase(e->handle());
        registry.engines.erase(e->handle());
      }
      // Ends the locking threads, so the registry writes decide how long the test runs.
      stop = true;
    });
    // The churn thread is joined first because the others leave their loops only after it has set
    // stop.
    churn.join();
    for (std::thread& t : threads) t.join();
  });
  std::future<void> done = body.get_future();
  std::thread runner(std::move(body));
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    runner.detach();
    FAIL() << "engine lookups or registry writes never finished";
  }
  runner.join();
  EXPECT_EQ(faults.load(), 0);
  // Guards against an empty pass: without a single lock there could be no faults either.
  EXPECT_GT(locks.load(), 0);
}

// ---- argument readers ------------------------------------------------------------------

std::vector<PluginArgumentSpec> specs() {
  return {{"engine", DT_RESOURCE, DF_SCALAR, 0}, {"symbol", DT_STRING, DF_SCALAR, 0}};
}

TEST(BacktestPluginArguments, OptionalArgumentsKeepTheirDefaults) {
  ConstantPtr engine = Util::createLong(7);
  struct Case {
    std::vector<ConstantPtr> arguments;
    std::string symbol;
  };
  for (const Case& c : std::vector<Case>{{{engine}, "default"},
                                         {{engine, Util::nullConstant()}, "default"},
                                         {{engine, Util::createString("A")}, "A"}}) {
    // The last two numbers are how many arguments are required and how many are read at most: here
    // the engine is required and the symbol optional.
    PluginArgumentReader reader(c.arguments, specs(), 1, 2);
    long long id = 0;
    std::string symbol = "default";
    // The inner call reads position 0 into id and hands the reader on, so the outer call reads
    // position 1.
    readPluginArgumentString(readPluginArgumentLong(reader, id), symbol);
    EXPECT_EQ(id, 7);  // a RESOURCE spec takes a LONG
    EXPECT_EQ(symbol, c.symbol);
  }
  // Positions past the maximum are not read.
  PluginArgumentReader capped({engine, Util::createString("A")}, specs(), 1, 1);
  long long id = 0;
  std::string symbol = "default";
  // The symbol is both passed and described by a spec, yet the maximum of 1 keeps it from being
  // read.
  readPluginArgumentString(readPluginArgumentLong(capped, id), symbol);
  EXPECT_EQ(symbol, "default");
}

TEST(BacktestPluginArguments, WrongArgumentsNameTheirSpec) {
  ConstantPtr engine = Util::createLong(7);
  auto readSymbol = [&](std::vector<ConstantPtr> args, std::vector<PluginArgumentSpec> s, int required = 1) {
    PluginArgumentReader reader(std::move(args), std::move(s), required, 2);
    long long id = 0;
    std::string symbol;
    readPluginArgumentString(readPluginArgumentLong(reader, id), symbol);
  };
  EXPECT_EQ(failure([&] { readSymbol({engine, Util::createInt(3)}, specs()); }),
            "[PLUGIN::BACKTEST] Invalid data type of argument symbol, should be STRING.");
  EXPECT_EQ(failure([&] { readSymbol({engine, strings({"A"})}, specs()); }),
            "[PLUGIN::BACKTEST] Invalid data form of argument symbol, should be SCALAR.");
  // With two arguments required, the missing symbol is an error instead of leaving the variable as
  // it was.
  EXPECT_EQ(failure([&] { readSymbol({engine}, specs(), 2); }), "[PLUGIN::BACKTEST] Failed to read argument symbol.");
  // The leniency goes one way: a RESOURCE spec accepts a LONG, but a LONG spec refuses a RESOURCE.
  std::vector<PluginArgumentSpec> longFirst = {{"id", DT_LONG, DF_SCALAR, 0}, {"symbol", DT_STRING, DF_SCALAR, 0}};
  ConstantPtr resource = Util::createResource(7, "e", FunctionDefPtr(), nullptr);
  EXPECT_EQ(failure([&] { readSymbol({resource}, longFirst); }),
            "[PLUGIN::BACKTEST] Invalid data type of argument id, should be LONG.");

  // A category on an ANY vector is checked element by element.
  std::vector<PluginArgumentSpec> ids = {{"engine", DT_RESOURCE, DF_SCALAR, 0}, {"ids", DT_ANY, DF_VECTOR, INTEGRAL}};
  VectorPtr mixed = Util::createVector(DT_ANY, 0, 3);
  mixed->append(Util::createInt(1));
  mixed->append(Util::createLong(2));
  auto readIds = [&](const ConstantPtr& list) {
    PluginArgumentReader reader({engine, list}, ids, 1, 2);
    long long id = 0;
    std::vector<long long> out;
    readPluginArgumentLongVector(readPluginArgumentLong(reader, id), out);
    return out;
  };
  EXPECT_EQ(readIds(mixed), (std::vector<long long>{1, 2}));
  EXPECT_EQ(readIds(longs(DT_LONG, {4, 5})), (std::vector<long long>{4, 5}));
  // The same vector passed with 1 and 2, so the added 3.5 is the sole cause of the refusal.
  mixed->append(Util::createDouble(3.5));
  EXPECT_EQ(failure([&] { readIds(mixed); }),
            "[PLUGIN::BACKTEST] Invalid data category of arg ids, should be INTEGRAL type.");
  // A typed vector is held to the category as well: LONG passed above, DOUBLE fails even though
  // its value is 1.
  EXPECT_EQ(failure([&] { readIds(doubles({1})); }),
            "[PLUGIN::BACKTEST] Invalid data category of arg ids, should be INTEGRAL type.");
}

TEST(BacktestPluginArguments, UncheckedReadsWalkATuple) {
  // No specs are given, so the values are read in order without being checked against any.
  PluginArgumentReader tuple({Util::createString("BTC"), Util::createDouble(1.5), Util::createInt(2)});
  std::string symbol;
  int128 amount = 0;
  int qty = 0;
  bool flag = false;
  std::vector<long long> none = {9};
  readPluginArgumentInt(readPluginArgumentDecimal128(readPluginArgumentString(tuple, symbol), amount), qty);
  EXPECT_EQ(symbol, "BTC");
  // The decimal is returned as a raw integer with 8 places: 1.5 x 100000000 = 150000000.
  EXPECT_TRUE(amount == 150000000);
  EXPECT_EQ(qty, 2);
  // All three values have been read, yet the reader is not exhausted: that turns true once a read
  // finds nothing left, as the bool read does next.
  EXPECT_FALSE(tuple.exhausted());
  readPluginArgumentBool(tuple, flag);
  EXPECT_TRUE(tuple.exhausted());
  PluginArgumentReader scalar({Util::createInt(5)});
  // A scalar is not a vector, so the output is emptied: the 9 it held must not survive as if it
  // had been read.
  readPluginArgumentLongVector(scalar, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace vlm::BacktestPlugin::engine_lock_test

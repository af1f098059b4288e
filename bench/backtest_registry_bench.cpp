// Times the backtest engine lookup and lock that every plugin call on an engine begins
// with: lockBacktestEngine + unlock on the registry's lock-free-read map, against the
// same engines in a std::unordered_map guarded by a std::shared_mutex (shared lock to
// find and copy the engine reference, then the engine's try-lock), from 1, 8 and 32
// threads each on an engine of its own. Then the latency of a registry write (an insert
// and an erase) while readers keep the map saturated.
//
// Prints one JSON object per line:
//   {"name": "lock", "threads": t, "registry": ops/s, "shared_mutex": ops/s}
//   {"name": "write", "readers": r, "registry_us": median, "registry_p99_us": ...,
//    "shared_mutex_us": median, "shared_mutex_p99_us": ...}
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/core/engine_lock.h"

namespace vlm::backtest_registry_bench {

using namespace BacktestPlugin;
using Clock = std::chrono::steady_clock;

// The peer a C++ programmer would write: a map under a reader-writer lock.
struct SharedMutexRegistry {
  mutable std::shared_mutex mutex;
  std::unordered_map<long long, BacktestEnginePtr> engines;

  BacktestEnginePtr lock(long long id) const {
    BacktestEnginePtr engine;
    {
      std::shared_lock<std::shared_mutex> read(mutex);
      auto found = engines.find(id);
      if (found == engines.end()) return engine;
      engine = found->second;
    }
    if (!engine->mutex.try_lock()) return BacktestEnginePtr();
    return engine;
  }
  void insert(long long id, const BacktestEnginePtr& e) {
    std::unique_lock<std::shared_mutex> write(mutex);
    engines.emplace(id, e);
  }
  void erase(long long id) {
    std::unique_lock<std::shared_mutex> write(mutex);
    engines.erase(id);
  }
};

// Runs `body(thread)` on `threads` threads for `seconds`; the total operations per second.
template <class Body>
double opsPerSecond(int threads, double seconds, Body body) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long long> total{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      long long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 64; ++i) body(t);
        n += 64;
      }
      total.fetch_add(n);
    });
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& th : pool) th.join();
  std::chrono::duration<double> took = Clock::now() - start;
  return static_cast<double>(total.load()) / took.count();
}

// Median and 99th percentile, in microseconds, of `writes` timed calls of `write` while
// `readers` threads run `read` without pause.
template <class Read, class Write>
std::pair<double, double> writeLatency(int readers, int writes, Read read, Write write) {
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < readers; ++t)
    pool.emplace_back([&, t] {
      running.fetch_add(1);
      while (!stop.load(std::memory_order_relaxed)) read(t);
    });
  while (running.load() < readers) std::this_thread::yield();
  std::vector<double> micros;
  for (int i = 0; i < writes; ++i) {
    auto start = Clock::now();
    write(i);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  stop = true;
  for (std::thread& th : pool) th.join();
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

int run(int argc, char** argv) {
  double seconds = argc > 1 ? std::stod(argv[1]) : 1.0;
  SessionPtr session = VelmoraLib::createSession();
  BacktestConfig config;
  config.strategyGroup = STOCK_GROUP;
  config.dataType = 3;
  config.startDate = 19724;
  config.endDate = 19753;
  config.cash = 1e6;
  constexpr int kEngines = 32;
  EngineMap registry;
  SharedMutexRegistry peer;
  std::vector<BacktestEnginePtr> engines;
  std::vector<ConstantPtr> handles;
  for (int i = 0; i < kEngines; ++i) {
    BacktestEnginePtr e(new BacktestEngine(session->getHeap(), "bench" + std::to_string(i), config));
    registry.insert(e->handle(), e);
    peer.insert(e->handle(), e);
    engines.push_back(e);
    handles.push_back(Util::createLong(e->handle()));
  }
  for (int threads : {1, 8, 32}) {
    double ours = opsPerSecond(threads, seconds, [&](int t) {
      EngineLockHolder holder;
      lockBacktestEngine(registry, handles[static_cast<size_t>(t)], holder);
    });
    double theirs = opsPerSecond(threads, seconds, [&](int t) {
      BacktestEnginePtr e = peer.lock(handles[static_cast<size_t>(t)]->getLong());
      if (e) e->mutex.unlock();
    });
    std::printf("{\"name\": \"lock\", \"threads\": %d, \"registry\": %.0f, \"shared_mutex\": %.0f}\n", threads, ours,
                theirs);
    std::fflush(stdout);
  }
  constexpr int kReaders = 8;
  BacktestEnginePtr extra = engines[0];
  const long long extraId = 1LL << 40;
  auto ours = writeLatency(
      kReaders, 2000,
      [&](int t) {
        EngineLockHolder holder;
        lockBacktestEngine(registry, handles[static_cast<size_t>(t)], holder);
      },
      [&](int i) {
        if (i % 2 == 0)
          registry.insert(extraId, extra);
        else
          registry.erase(extraId);
      });
  auto theirs = writeLatency(
      kReaders, 2000,
      [&](int t) {
        BacktestEnginePtr e = peer.lock(handles[static_cast<size_t>(t)]->getLong());
        if (e) e->mutex.unlock();
      },
      [&](int i) {
        if (i % 2 == 0)
          peer.insert(extraId, extra);
        else
          peer.erase(extraId);
      });
  std::printf(
      "{\"name\": \"write\", \"readers\": %d, \"registry_us\": %.2f, \"registry_p99_us\": %.2f, "
      "\"shared_mutex_us\": %.2f, \"shared_mutex_p99_us\": %.2f}\n",
      kReaders, ours.first, ours.second, theirs.first, theirs.second);
  return 0;
}

}  // namespace vlm::backtest_registry_bench

int main(int argc, char** argv) { return vlm::backtest_registry_bench::run(argc, argv); }

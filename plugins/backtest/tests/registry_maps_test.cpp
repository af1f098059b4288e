// The registry's hash tables and lock-free-read maps: growth, tombstones, the reader and
// writer protocol under load, and engine handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/left_right_map.h"

namespace vlm::BacktestPlugin::registry_maps_test {

// The value stored under key k: long enough to live on the heap, so a torn read shows.
std::string valueOf(int64_t k) { return "engine-" + std::to_string(k) + std::string(40, 'x'); }

TEST(BacktestFlatHashMap, GrowsAtTheLimitsOfEachCapacity) {
  FlatHashMap<std::string> map;
  map.resize(3);
  std::vector<uint64_t> capacities;
  for (int64_t k = 1; k <= 15; ++k) {
    ASSERT_EQ(map.insert(k * 1000003, valueOf(k)), FlatHashMap<std::string>::INSERTED);
    capacities.push_back(map.capacity());
  }
  // 3 entries fit a new copy; the 4th, 7th and 15th inserts grow it.
  EXPECT_EQ(capacities[2], 3u);
  EXPECT_EQ(capacities[3], 7u);
  EXPECT_EQ(capacities[5], 7u);
  EXPECT_EQ(capacities[6], 15u);
  EXPECT_EQ(capacities[13], 15u);
  EXPECT_EQ(capacities[14], 31u);
  for (int64_t k = 1; k <= 15; ++k) {
    const std::string* v = map.find(k * 1000003);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, valueOf(k));
  }
  EXPECT_EQ(map.insert(1000003, "other"), FlatHashMap<std::string>::PRESENT);
  EXPECT_EQ(*map.find(1000003), valueOf(1));
  EXPECT_EQ(map.find(77), nullptr);
}

TEST(BacktestFlatHashMap, KeysDifferingInTheirHighWordHashApart) {
  EXPECT_NE(flat_hash::hashKey(1), flat_hash::hashKey((int64_t{1} << 32) | 1));
  EXPECT_NE(flat_hash::hashKey(int64_t{5} << 40), flat_hash::hashKey(int64_t{6} << 40));
  FlatHashMap<std::string> map;
  map.insert(1, "low");
  map.insert((int64_t{1} << 32) | 1, "high");
  EXPECT_EQ(*map.find(1), "low");
  EXPECT_EQ(*map.find((int64_t{1} << 32) | 1), "high");
}

TEST(BacktestFlatHashMap, ErasedSlotsAreReusedAndTombstonesDropped) {
  FlatHashMap<std::string> map;
  map.resize(3);
  for (int64_t k = 1; k <= 3; ++k) map.insert(k, valueOf(k));
  // In a small table every erased slot lies in a short run: it becomes empty again.
  EXPECT_TRUE(map.erase(2));
  EXPECT_FALSE(map.erase(2));
  EXPECT_EQ(map.growthLeft(), 1);
  map.insert(4, valueOf(4));
  EXPECT_EQ(map.capacity(), 3u);
  EXPECT_EQ(map.size(), 3u);

  // Churn through many keys at a steady size: the table neither grows without bound nor
  // loses entries, whether tombstones are reused or dropped by rehashing in place.
  FlatHashMap<std::string> churn;
  std::set<int64_t> live;
  for (int64_t k = 0; k < 20; ++k) {
    churn.insert(k, valueOf(k));
    live.insert(k);
  }
  for (int64_t k = 20; k < 5000; ++k) {
    int64_t gone = *live.begin();
    ASSERT_TRUE(churn.erase(gone));
    live.erase(gone);
    churn.insert(k, valueOf(k));
    live.insert(k);
  }
  EXPECT_EQ(churn.size(), live.size());
  EXPECT_LE(churn.capacity(), 63u);
  for (int64_t k : live) ASSERT_NE(churn.find(k), nullptr) << k;
  int listed = 0;
  churn.forEach([&](int64_t k, const std::string& v) {
    EXPECT_EQ(v, valueOf(k));
    ++listed;
  });
  EXPECT_EQ(listed, 20);
}

TEST(BacktestFlatHashMap, RehashInPlaceKeepsEveryEntry) {
  FlatHashMap<std::string> map;
  map.resize(15);
  for (int64_t k = 0; k < 12; ++k) map.insert(k * 7919, valueOf(k));
  for (int64_t k = 0; k < 10; ++k) map.erase(k * 7919);
  map.rehashInPlace();
  EXPECT_EQ(map.capacity(), 15u);
  EXPECT_EQ(map.growthLeft(), 14 - 2);
  EXPECT_NE(map.find(10 * 7919), nullptr);
  EXPECT_NE(map.find(11 * 7919), nullptr);
  EXPECT_EQ(map.find(0), nullptr);
}

TEST(BacktestLeftRightMap, WritesReachBothCopies) {
  LeftRightMap<std::string> map;
  EXPECT_EQ(map.readCopy().capacity(), 3u);
  std::vector<std::pair<int64_t, std::string>> listed;
  map.list(listed);
  EXPECT_TRUE(listed.empty());
  map.insert(10, "a");
  map.insert(20, "b");
  map.insert(10, "ignored");
  std::string v;
  ASSERT_TRUE(map.find(10, v));
  EXPECT_EQ(v, "a");
  EXPECT_EQ(map.readCopy().size(), 2u);
  EXPECT_EQ(map.spareCopy().size(), 2u);
  EXPECT_TRUE(map.erase(10));
  EXPECT_FALSE(map.erase(10));
  EXPECT_FALSE(map.find(10, v));
  EXPECT_EQ(map.spareCopy().size(), 1u);
  map.list(listed);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (std::pair<int64_t, std::string>{20, "b"}));
}

// Runs `body` on a thread of its own; fails (and leaves it running) when it has not
// finished within `limit`, so a writer that never sees its readers leave fails the test
// instead of hanging the suite.
bool finishesWithin(std::chrono::seconds limit, std::function<void()> body) {
  std::packaged_task<void()> task(std::move(body));
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    runner.detach();
    return false;
  }
  runner.join();
  done.get();
  return true;
}

TEST(BacktestLeftRightMap, ReadersNeverSeeAHalfChangedMap) {
  LeftRightMap<std::string> map;
  // Keys 0..63 come and go; key 1000 stays. Each value belongs to its key.
  map.insert(1000, valueOf(1000));
  std::atomic<bool> stop{false};
  std::atomic<long long> reads{0}, writes{0}, faults{0};
  bool finished = finishesWithin(std::chrono::seconds(60), [&] {
    std::vector<std::thread> readers;
    for (int r = 0; r < 16; ++r) {
      readers.emplace_back([&, r] {
        std::vector<std::pair<int64_t, std::string>> listed;
        std::string v;
        long long n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          if (!map.find(1000, v) || v != valueOf(1000)) faults.fetch_add(1);
          int64_t k = (n + r) % 64;
          if (map.find(k, v) && v != valueOf(k)) faults.fetch_add(1);
          if (n % 16 == 0) {
            listed.clear();
            map.list(listed);
            std::set<int64_t> seen;
            for (const auto& [id, value] : listed)
              if (value != valueOf(id) || !seen.insert(id).second) faults.fetch_add(1);
            if (!seen.count(1000) || listed.size() > 65) faults.fetch_add(1);
          }
          ++n;
        }
        reads.fetch_add(n);
      });
    }
    std::thread writer([&] {
      // A second, and at least one insert of every key (a loaded machine may leave the
      // writer waiting for descheduled readers).
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      long long n = 0;
      while (std::chrono::steady_clock::now() < end || n < 64) {
        int64_t k = n % 64;
        if ((n / 64) % 2 == 0)
          map.insert(k, valueOf(k));
        else
          map.erase(k);
        ++n;
      }
      writes = n;
      stop = true;
    });
    writer.join();
    for (std::thread& t : readers) t.join();
  });
  ASSERT_TRUE(finished) << "a writer waited for readers that never left";
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GE(writes.load(), 64);
  EXPECT_GT(reads.load(), 0);
}

// A value whose copy waits, on threads that ask for it, until the gate opens: a reader
// copying it out stays registered on its counter meanwhile.
struct Gate {
  std::atomic<int> waiting{0};
  std::atomic<bool> open{false};
};
thread_local bool holdCopies = false;
struct GatedValue {
  GatedValue() = default;
  GatedValue(Gate* g, int v) : gate(g), value(v) {}
  GatedValue(const GatedValue& o) : gate(o.gate), value(o.value) { hold(); }
  GatedValue& operator=(const GatedValue& o) {
    gate = o.gate;
    value = o.value;
    hold();
    return *this;
  }
  void hold() const {
    if (!holdCopies || !gate) return;
    gate->waiting.fetch_add(1);
    while (!gate->open.load()) std::this_thread::yield();
  }
  Gate* gate = nullptr;
  int value = 0;
};

TEST(BacktestLeftRightMap, AWriterWaitsForEveryReaderOfASharedCounter) {
  LeftRightMap<GatedValue> map;
  Gate gate;
  map.insert(1, GatedValue(&gate, 7));
  // Two readers whose thread ids agree in their low five bits share a counter: both are
  // inside a read when the write starts, and the write ends only after both left.
  auto reader = [&](std::atomic<int>* id) {
    if (id) *id = Thread::getID();
    holdCopies = true;
    GatedValue out;
    EXPECT_TRUE(map.find(1, out));
    EXPECT_EQ(out.value, 7);
  };
  std::atomic<int> firstId{-1};
  std::thread a(reader, &firstId);
  while (gate.waiting.load() < 1) std::this_thread::yield();
  // Threads take the next ids in turn: the one whose id matches becomes the second reader.
  std::thread b;
  for (;;) {
    std::atomic<int> verdict{0};  // 1 another id, 2 the matching one
    std::thread candidate([&] {
      bool match = (Thread::getID() & 31) == (firstId.load() & 31);
      verdict = match ? 2 : 1;
      if (match) reader(nullptr);
    });
    while (verdict.load() == 0) std::this_thread::yield();
    if (verdict.load() == 2) {
      b = std::move(candidate);
      break;
    }
    candidate.join();
  }
  while (gate.waiting.load() < 2) std::this_thread::yield();
  EXPECT_EQ(gate.waiting.load(), 2);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    map.insert(2, GatedValue(nullptr, 8));
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written.load());
  gate.open = true;
  a.join();
  b.join();
  writer.join();
  EXPECT_TRUE(written.load());
  GatedValue v;
  EXPECT_TRUE(map.find(2, v));
  EXPECT_EQ(v.value, 8);
}

TEST(BacktestEngineHandles, ComeFromACounterAndNeverRepeat) {
  long long first = nextEngineHandle();
  long long second = nextEngineHandle();
  EXPECT_GE(first, 1);
  EXPECT_GT(second, first);
  std::vector<std::thread> threads;
  std::vector<std::vector<long long>> taken(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) taken[t].push_back(nextEngineHandle());
    });
  for (std::thread& t : threads) t.join();
  std::set<long long> all;
  for (const auto& v : taken) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 8000u);
  EXPECT_GT(*all.begin(), second);
}

}  // namespace vlm::BacktestPlugin::registry_maps_test

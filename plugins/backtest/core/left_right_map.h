// A map from 64-bit ids to values whose readers never block and take no lock: the
// backtest engine registry's maps.
//
// Two copies of the table are kept. Readers register on one of 32 counters (by thread id,
// each counter on a cache line of its own), read the copy `readIndex` names and leave.
// A writer (one at a time, under the writer mutex) changes the copy no reader reads,
// points new readers at it, waits until every reader of the old copy has left, and then
// applies the same change to the old copy. A reader thus sees the table before or after
// any one change, never half of one. A thread must not write a map while it is itself
// reading it (it would wait for its own registration forever).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "engine_support/aligned_memory.h"
#include "engine_support/thread_id.h"
#include "plugins/backtest/core/flat_hash_map.h"

namespace vlm::BacktestPlugin {

template <class Value>
class LeftRightMap {
 public:
  static constexpr int READER_COUNTERS = 32;

  LeftRightMap() {
    for (int b = 0; b < 2; ++b) {
      counters_[b] = static_cast<Counter*>(alignedAllocate(sizeof(Counter) * READER_COUNTERS, CACHE_LINE_SIZE, true));
      for (int i = 0; i < READER_COUNTERS; ++i) new (&counters_[b][i]) Counter();
      copies_[b].resize(3);
    }
  }
  ~LeftRightMap() {
    alignedRelease(counters_[0]);
    alignedRelease(counters_[1]);
  }
  LeftRightMap(const LeftRightMap&) = delete;
  LeftRightMap& operator=(const LeftRightMap&) = delete;

  // A copy of the value of `id` into `out`; false (out unchanged) when absent.
  bool find(int64_t id, Value& out) const {
    ReadScope scope(*this);
    const Value* v = copies_[scope.copy].find(id);
    if (!v) return false;
    out = *v;
    return true;
  }
  // Appends every (id, value) of the map, in slot order, to `out`.
  void list(std::vector<std::pair<int64_t, Value>>& out) const {
    ReadScope scope(*this);
    copies_[scope.copy].forEach([&](int64_t id, const Value& v) { out.emplace_back(id, v); });
  }

  // Adds `value` under `id` unless the id is present (then nothing changes).
  void insert(int64_t id, const Value& value) {
    write([&](FlatHashMap<Value>& copy) { return copy.insert(id, value) == FlatHashMap<Value>::INSERTED; });
  }
  // Removes `id`; whether it was present.
  bool erase(int64_t id) {
    return write([&](FlatHashMap<Value>& copy) { return copy.erase(id); });
  }

  // The copy readers are pointed at and the other; for tests of the copies' state.
  const FlatHashMap<Value>& readCopy() const { return copies_[readIndex_.load()]; }
  const FlatHashMap<Value>& spareCopy() const { return copies_[1 - readIndex_.load()]; }

 private:
  struct alignas(CACHE_LINE_SIZE) Counter {
    std::atomic<int64_t> readers{0};
  };
  static_assert(sizeof(Counter) == CACHE_LINE_SIZE);

  struct ReadScope {
    explicit ReadScope(const LeftRightMap& map)
        : counter(map.counters_[map.version_.load(std::memory_order_acquire)][Thread::getID() & (READER_COUNTERS - 1)]) {
      // The registration must be visible before readIndex is read (both sequentially
      // consistent, as are the writer's flip and its drain).
      counter.readers.fetch_add(1);
      copy = map.readIndex_.load();
    }
    ~ReadScope() { counter.readers.fetch_sub(1); }
    Counter& counter;
    int copy = 0;
  };

  void drain(int block) const {
    for (;;) {
      int64_t sum = 0;
      for (int i = 0; i < READER_COUNTERS; ++i) sum += counters_[block][i].readers.load();
      if (sum == 0) return;
    }
  }

  // Applies `change` to both copies, as the protocol above says; its result on the first.
  template <class Change>
  bool write(Change&& change) {
    std::lock_guard<std::mutex> lock(writerMutex_);
    int r = readIndex_.load();
    int v = version_.load();
    bool result = change(copies_[1 - r]);
    readIndex_.store(1 - r);
    drain(1 - v);
    version_.store(1 - v);
    drain(v);
    // Every reader that may have read copy r has left. Should this change fail for want
    // of memory, the copies differ by it and the error propagates.
    change(copies_[r]);
    return result;
  }

  mutable std::mutex writerMutex_;
  FlatHashMap<Value> copies_[2];
  std::atomic<int> version_{0};
  std::atomic<int> readIndex_{0};
  Counter* counters_[2] = {nullptr, nullptr};
};

}  // namespace vlm::BacktestPlugin

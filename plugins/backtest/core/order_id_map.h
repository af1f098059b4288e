// A map from a simulator's order ids to user order ids. A simulator numbers its orders one
// after another, so the ids an engine meets form a nearly gapless run: they are kept in a
// vector indexed by their distance from the first id (no allocation per order, neighbours
// next to each other in memory). An id far from the run (before its start, or more than a
// run's length past its end) goes into a hash map instead.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "engine_support/memory_budget.h"

namespace vlm::BacktestPlugin {

class OrderIdMap {
 public:
  // Maps `id` to `value` (a user order id, never LLONG_MIN), replacing an earlier value.
  void assign(long long id, long long value) {
    if (dense_.empty()) first_ = id;
    if (id >= first_) {
      const unsigned long long at = static_cast<unsigned long long>(id) - static_cast<unsigned long long>(first_);
      if (at < dense_.size()) {
        dense_[at] = value;
        if (!sparse_.empty()) sparse_.erase(id);  // (a value stored before the run reached the id)
        return;
      }
      if (at <= dense_.size() + std::max<size_t>(dense_.size(), MIN_REACH)) {
        dense_.resize(at + 1, ABSENT);
        dense_[at] = value;
        if (!sparse_.empty()) sparse_.erase(id);
        return;
      }
    }
    sparse_[id] = value;
  }
  // The value of `id`, or nullptr.
  const long long* find(long long id) const {
    if (id >= first_) {
      const unsigned long long at = static_cast<unsigned long long>(id) - static_cast<unsigned long long>(first_);
      if (at < dense_.size() && dense_[at] != ABSENT) return &dense_[at];
    }
    if (sparse_.empty()) return nullptr;
    auto found = sparse_.find(id);
    return found == sparse_.end() ? nullptr : &found->second;
  }
  // (The vector holds an id whenever it holds anything: entries are never removed one by one.)
  bool empty() const { return dense_.empty() && sparse_.empty(); }
  // Forgets every id; the vector keeps its room for the next run.
  void clear() {
    dense_.clear();
    sparse_.clear();
    first_ = 0;
  }

 private:
  static constexpr long long ABSENT = LLONG_MIN;
  static constexpr size_t MIN_REACH = 1024;
  long long first_ = 0;
  // Both count against the memory limit as tracked storage.
  memory_budget::TrackedVector<long long> dense_;
  std::unordered_map<long long, long long, std::hash<long long>, std::equal_to<long long>,
                     memory_budget::TrackingAllocator<std::pair<const long long, long long>>>
      sparse_;
};

}  // namespace vlm::BacktestPlugin

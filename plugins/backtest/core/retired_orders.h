// Copies of cancelled orders, kept until the day's end for results that come after their
// order left the open orders. A day's copies lie one after another in chunks and are
// found by id through an OrderIdMap: keeping one costs no allocation of its own and no
// search among the others (whose memory is cold by then), and the day's end drops them
// in the order they came.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine_support/memory_budget.h"
#include "plugins/backtest/core/order_id_map.h"
#include "plugins/backtest/core/user_order_info.h"

namespace vlm::BacktestPlugin {

class RetiredOrders {
 public:
  RetiredOrders() = default;
  RetiredOrders(const RetiredOrders&) = delete;
  RetiredOrders& operator=(const RetiredOrders&) = delete;
  ~RetiredOrders() { clear(); }

  // orders[id] = order: the kept copy of `id` overwritten, or a new one.
  void put(long long id, const UserOrderInfo& order) {
    if (UserOrderInfo* kept = find(id)) {
      *kept = order;
      return;
    }
    const size_t at = count_;
    if (at / kChunk == chunks_.size()) {
      chunks_.reserve(chunks_.size() + 1);
      chunks_.push_back(Allocator().allocate(kChunk));
    }
    ::new (static_cast<void*>(slot(at))) UserOrderInfo(order);
    ++count_;
    try {
      index_.assign(id, static_cast<long long>(at));
    } catch (...) {
      slot(at)->~UserOrderInfo();
      --count_;
      throw;
    }
  }
  // The kept copy of `id`, or nullptr.
  UserOrderInfo* find(long long id) {
    const long long* at = index_.find(id);
    return at ? slot(static_cast<size_t>(*at)) : nullptr;
  }
  size_t size() const { return count_; }
  // Drops every copy and gives their room back.
  void clear() {
    for (size_t i = 0; i < count_; ++i) slot(i)->~UserOrderInfo();
    count_ = 0;
    for (UserOrderInfo* chunk : chunks_) Allocator().deallocate(chunk, kChunk);
    chunks_.clear();
    index_.clear();
  }

 private:
  using Allocator = memory_budget::TrackingAllocator<UserOrderInfo>;
  static constexpr size_t kChunk = 64;
  UserOrderInfo* slot(size_t i) const { return chunks_[i / kChunk] + i % kChunk; }

  std::vector<UserOrderInfo*> chunks_;
  size_t count_ = 0;
  // id -> position of its copy
  OrderIdMap index_;
};

}  // namespace vlm::BacktestPlugin

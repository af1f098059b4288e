// The opening-call batch of the stock tick handlers takes the orders that arrived before
// 9:30 from a heap: the better price first (higher for buys, lower for sells), then the
// earlier arrival, then the LARGER order id.
#pragma once

#include <algorithm>
#include <vector>

#include "plugins/matching_engine/core/stock_records.h"

namespace vlm::MatchingEnginePlugin {

struct TickHeapOrder : StockUserOrderRecord {
  TickHeapOrder() = default;
  explicit TickHeapOrder(const StockUserOrderRecord& order) : StockUserOrderRecord(order) {}
};

class TickHeap {
 public:
  explicit TickHeap(bool buySide) : buySide_(buySide) {}
  bool empty() const { return orders_.empty(); }
  size_t size() const { return orders_.size(); }
  void push(const StockUserOrderRecord& order) {
    orders_.emplace_back(order);
    std::push_heap(orders_.begin(), orders_.end(), Below{buySide_});
  }
  // Removes and returns the top order.
  TickHeapOrder pop() {
    std::pop_heap(orders_.begin(), orders_.end(), Below{buySide_});
    TickHeapOrder top = orders_.back();
    orders_.pop_back();
    return top;
  }

 private:
  // a has lower priority than b.
  struct Below {
    bool buySide;
    bool operator()(const TickHeapOrder& a, const TickHeapOrder& b) const {
      if (a.workingPrice != b.workingPrice) return buySide ? a.workingPrice < b.workingPrice : a.workingPrice > b.workingPrice;
      if (a.arrivalTime != b.arrivalTime) return a.arrivalTime > b.arrivalTime;
      return a.orderId < b.orderId;
    }
  };
  bool buySide_;
  std::vector<TickHeapOrder> orders_;
};

}  // namespace vlm::MatchingEnginePlugin

// The fills one order takes in one matching step, planned before any is reported. Each
// source the step walks (a depth level, a traded volume), best first, offers the order a
// quantity; lot rounding then applies to the step's total, and the rounded total is taken
// from the sources in walk order. A buy of 100 against asks of 50 at 10.00 and 100 at
// 10.01 so takes 50 at each price, where rounding each level alone would skip 10.00.
#pragma once

#include <cstddef>
#include <vector>

namespace vlm::MatchingEnginePlugin {

class LotFillPlan {
 public:
  void clear() {
    offers_.clear();
    total_ = 0;
  }
  // The next source offers `qty` (0 or more).
  void offer(long long qty) {
    offers_.push_back(qty);
    total_ += qty;
  }
  long long total() const { return total_; }
  size_t size() const { return offers_.size(); }
  // Lowers the total to `rounded` (not above it), taking the excess from the last sources.
  void roundTotalTo(long long rounded) {
    long long excess = total_ - rounded;
    for (size_t i = offers_.size(); i-- > 0 && excess > 0;) {
      long long cut = offers_[i] < excess ? offers_[i] : excess;
      offers_[i] -= cut;
      excess -= cut;
    }
    total_ = rounded;
  }
  // The fill of source i after rounding.
  long long operator[](size_t i) const { return offers_[i]; }

 private:
  std::vector<long long> offers_;
  long long total_ = 0;
};

}  // namespace vlm::MatchingEnginePlugin

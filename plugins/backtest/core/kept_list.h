// A list of values an engine keeps from use to use (call arguments, a row to append), so
// what runs once a trading day makes no new list. A use that starts while the kept list is
// lent out (a callback that calls back into the engine) gets a list of its own. The list is
// emptied when given back, so it holds no value between uses.
#pragma once

#include <vector>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

class KeptList {
 public:
  // The kept list while it is free, a list of the lease's own otherwise; empty at first.
  class Lease {
   public:
    explicit Lease(KeptList& kept) : kept_(kept.lent_ ? nullptr : &kept) {
      if (kept_) kept_->lent_ = true;
    }
    ~Lease() {
      if (!kept_) return;
      kept_->values_.clear();
      kept_->lent_ = false;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    std::vector<ConstantPtr>& operator*() { return kept_ ? kept_->values_ : own_; }
    std::vector<ConstantPtr>* operator->() { return &**this; }

   private:
    KeptList* kept_;
    std::vector<ConstantPtr> own_;
  };

 private:
  std::vector<ConstantPtr> values_;
  bool lent_ = false;
};

}  // namespace vlm::BacktestPlugin

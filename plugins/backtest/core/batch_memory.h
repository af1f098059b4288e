// The memory limit (start-up option -maxMemSize) and the batches a backtest engine takes
// in. A batch of quotations makes orders, books, open-order maps and result rows all
// along its rows, its callbacks included; a refusal halfway would leave them torn (an
// order booked and not recorded, a result row half written). So a batch is weighed as a
// whole before it changes anything, by what the batches before it added to the count per
// row, and refused with MemoryError when that would not fit; once admitted it runs to its
// end without refusals (memory_budget::CountOnly). The count can pass the limit by what
// one batch adds, and the next batch is refused. The strategy's callbacks are not part of
// it: what they make themselves is refused past the limit (memory_budget::Enforced, at
// the calls), while the orders they submit belong to the batch.
#pragma once

#include <algorithm>

#include "engine_support/memory_budget.h"

namespace vlm::BacktestPlugin {

class BatchMemory {
 public:
  // What a row is taken to add before any batch was seen, and at least.
  static constexpr double kFirstRowBytes = 256;
  static constexpr double kLeastRowBytes = 64;

  // Refuses (MemoryException, nothing changed) a batch of `rows` rows that would not fit
  // under the limit. Within an UnrefusedChange (orders submitted by its callbacks), the
  // rows were weighed with it.
  void admit(long long rows) const {
    if (changes_ > 0) return;
    memory_budget::checkHeadroom(static_cast<long long>(std::min(static_cast<double>(rows) * rowBytes_, 9.0e18)));
  }
  // Notes what an admitted batch of `rows` rows added to the count, from `before`.
  void learn(long long before, long long rows) {
    if (rows <= 0) return;
    double added = static_cast<double>(memory_budget::used() - before) / static_cast<double>(rows);
    rowBytes_ = std::max(kLeastRowBytes, added);
  }

 private:
  friend class UnrefusedChange;
  double rowBytes_ = kFirstRowBytes;
  int changes_ = 0;  // UnrefusedChange scopes open
};

// A change of an engine that runs to its end without refusals (an admitted batch, a day
// end), its callbacks' orders included.
class UnrefusedChange {
 public:
  explicit UnrefusedChange(BatchMemory& memory) noexcept : memory_(memory) { ++memory_.changes_; }
  ~UnrefusedChange() { --memory_.changes_; }
  UnrefusedChange(const UnrefusedChange&) = delete;
  UnrefusedChange& operator=(const UnrefusedChange&) = delete;

 private:
  BatchMemory& memory_;
  memory_budget::CountOnly countOnly_;
};

// An admitted batch: weighed by `memory` on construction (refused with MemoryException
// before anything changes), run without refusals until the scope ends.
class AdmittedBatch {
 public:
  AdmittedBatch(BatchMemory& memory, long long rows)
      : memory_(memory), rows_(rows), before_(weighed(memory, rows)), change_(memory) {}
  AdmittedBatch(const AdmittedBatch&) = delete;
  AdmittedBatch& operator=(const AdmittedBatch&) = delete;
  // Notes what the batch added (once it is done).
  void done() { memory_.learn(before_, rows_); }

 private:
  static long long weighed(const BatchMemory& memory, long long rows) {
    memory.admit(rows);
    return memory_budget::used();
  }

  BatchMemory& memory_;
  long long rows_;
  long long before_;
  UnrefusedChange change_;  // (made after the weighing)
};

}  // namespace vlm::BacktestPlugin

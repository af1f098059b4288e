// The hold of tables on the vectors that are their columns (Vector::holdAsColumn), and
// the refusal of a change made from outside them (Vector::checkChange).
#include <cstdint>
#include <mutex>

#include "engine/values/vector.h"
#include "engine_support/exceptions.h"
#include "engine_support/fork_safety.h"

namespace vlm {

// The words of a refusal: the column's name and its strictest holder's refusal.
struct ColumnHold {
  std::string name;
  std::string refusal;
  bool frozen = false;            // freezeAsColumn: held for good
  ColumnHold* nextSpare = nullptr;  // in its stripe's spares
};

namespace column_hold_detail {

// The holders and the words of a hold change under the lock of the vector's stripe:
// tables on several threads hold one vector (a shared table and its readers' views), and
// a refusal reads the words on any thread. Nothing else is locked under it. Every table
// holds its columns, so the words of a vector no table holds any more are kept for the
// next hold rather than freed (a table is made and let go often: an allocation and its
// release would cost more than the rest of a hold).
struct Stripe {
  std::mutex mutex;
  ColumnHold* spares = nullptr;  // at most as many as vectors were ever held at once

  ColumnHold* take() {
    if (!spares) return new ColumnHold();
    ColumnHold* hold = spares;
    spares = hold->nextSpare;
    return hold;
  }
  void give(ColumnHold* hold) {
    hold->frozen = false;
    hold->nextSpare = spares;
    spares = hold;
  }
};

Stripe& stripeOf(const Vector* vector) {
  constexpr size_t kStripes = 16;
  static Stripe stripes[kStripes];
  static const bool forkHandled = [] {
    for (Stripe& stripe : stripes) fork_safety::guardInnermost(stripe.mutex);
    return true;
  }();
  (void)forkHandled;
  return stripes[(reinterpret_cast<uintptr_t>(vector) >> 6) % kStripes];
}

}  // namespace column_hold_detail

Vector::~Vector() {
  if (!columnHold_) return;  // held for good (freezeAsColumn), or by a table at its end
  column_hold_detail::Stripe& stripe = column_hold_detail::stripeOf(this);
  std::lock_guard<std::mutex> lock(stripe.mutex);
  stripe.give(columnHold_);
}

void Vector::holdAsColumn(const std::string& name, const std::string& refusal) const {
  std::lock_guard<std::mutex> lock(column_hold_detail::stripeOf(this).mutex);
  columnHolders_.store(columnHolders_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  describeLocked(name, refusal);
}

void Vector::describeAsColumn(const std::string& name, const std::string& refusal) const {
  std::lock_guard<std::mutex> lock(column_hold_detail::stripeOf(this).mutex);
  if (columnHolders_.load(std::memory_order_relaxed) > 0) describeLocked(name, refusal);
}

void Vector::freezeAsColumn(const std::string& name, const std::string& refusal) const {
  std::lock_guard<std::mutex> lock(column_hold_detail::stripeOf(this).mutex);
  if (columnHold_ && columnHold_->frozen) return;
  columnHolders_.store(columnHolders_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  describeLocked(name, refusal);
  columnHold_->frozen = true;  // a holder that never lets it go
}

void Vector::describeLocked(const std::string& name, const std::string& refusal) const {
  const unsigned char rule = refusal.empty() ? kValuesChange : kNoChange;
  if (!columnHold_) columnHold_ = column_hold_detail::stripeOf(this).take();
  else if (rule < columnRule_.load(std::memory_order_relaxed)) return;  // a stricter holder's words stay
  columnHold_->name = name;
  columnHold_->refusal = refusal;
  columnRule_.store(rule, std::memory_order_release);
}

void Vector::releaseAsColumn() const {
  column_hold_detail::Stripe& stripe = column_hold_detail::stripeOf(this);
  std::lock_guard<std::mutex> lock(stripe.mutex);
  const int holders = columnHolders_.load(std::memory_order_relaxed);
  if (holders == 0) return;
  columnHolders_.store(holders - 1, std::memory_order_release);
  if (holders > 1) return;
  columnRule_.store(kFree, std::memory_order_release);
  stripe.give(columnHold_);
  columnHold_ = nullptr;
}

void Vector::refuseChange(Change, std::string_view function) const {
  std::string name, refusal;
  {
    std::lock_guard<std::mutex> lock(column_hold_detail::stripeOf(this).mutex);
    if (columnHold_) {
      name = columnHold_->name;
      refusal = columnHold_->refusal;
    }
  }
  if (!refusal.empty()) throw RuntimeException(refusal);
  throw RuntimeException(std::string(function) + ": the column [" + name +
                         "] of a table can't change its length; change the rows of the table instead.");
}

}  // namespace vlm

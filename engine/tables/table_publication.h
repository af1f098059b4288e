// What readers of a shared in-memory table take without the table's lock: a view of the
// table (its names, its row count and read-only windows onto the first rows of its
// columns, Vector::frozenPrefix), published by whoever holds the table's lock.
//
// An append writes its rows past the published row count, into storage that no window
// reaches, and then publishes a new view; a column whose storage would have to move is
// replaced by a larger copy instead. So a reader never waits for an append and never
// sees part of one. A change of rows a view may show (update, delete, sort, clear) or of
// the columns themselves first retracts the view: readers arriving then wait for the
// table's lock, and a column that a reader's view still shows is copied before it
// changes.
//
// Every column a view shows is pinned: the windows hold the pin and the pin holds the
// column, so the column and its storage live as long as any window does, and the pin's
// count tells whether some view still shows the column. Only the view itself is guarded
// by this object's mutex; everything else is used under the table's lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/tables/table.h"
#include "engine/values/vector.h"

namespace vlm {

class TablePublication {
 public:
  TablePublication();
  ~TablePublication();
  TablePublication(const TablePublication&) = delete;
  TablePublication& operator=(const TablePublication&) = delete;

  // The published view, or empty when there is none. Takes only this object's mutex.
  TablePtr view() const;
  // Whether a view is published or some column is pinned (the table's lock held).
  bool inUse() const noexcept { return published_ || !pins_.empty(); }
  bool published() const noexcept { return published_; }
  // Publishes a view of `rows` rows of these columns. Answers false, publishing nothing,
  // when a column can't give a window (such tables are read under their lock).
  bool publish(const std::vector<VectorPtr>& columns, const std::vector<std::string>& names, INDEX rows,
               const std::string& tableName);
  // Withdraws the published view and forgets the columns no view shows any longer.
  void retract();
  // Whether a view that a reader still holds shows `column` (after retract(): a view
  // that no reader took is gone by then).
  bool shown(const Vector* column) const;
  // The references this object holds to `column` (1 while it is pinned, else 0).
  int referencesTo(const Vector* column) const;

 private:
  struct Pin;
  const ObjectPtr<Pin>* pinOf(const Vector* column) const;
  // Drops the pins that no window holds.
  void forgetUnshown();

  mutable std::mutex viewMutex_;
  TablePtr view_;
  bool published_ = false;  // view_ is set; read under the table's lock without the mutex
  std::vector<ObjectPtr<Pin>> pins_;
};

}  // namespace vlm

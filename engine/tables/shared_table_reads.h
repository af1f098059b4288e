// The locks of the shared tables that one operation reads (a builtin's table arguments,
// the tables of a vector of tables): held together for the whole operation, so that it
// reads each table as it is before or after another session's change, never in the
// middle of one. Writers of a shared table take the same lock for each change.
//
// The locks are taken all at once without deadlock against another thread that takes
// some of them in another order (one is waited for, the others only tried; on a miss
// all are let go and the missed one is waited for first). A wait lets the interpreter
// lock go (BlockingRegion). Unshared tables take nothing.
#pragma once

#include <mutex>
#include <vector>

#include "engine/tables/table.h"

namespace vlm {

class SharedTableReads {
 public:
  SharedTableReads() = default;
  SharedTableReads(const SharedTableReads&) = delete;
  SharedTableReads& operator=(const SharedTableReads&) = delete;
  ~SharedTableReads() { release(); }

  // Notes `value` when it is a shared table (once however often it is given).
  void add(const Constant* value);
  bool empty() const noexcept { return locks_.empty(); }
  // Takes every noted table's lock; they are held until release or the end of this object.
  void hold();
  void release() noexcept;

 private:
  std::vector<std::recursive_mutex*> locks_;
  bool held_ = false;
};

// Whether `value` is a table shared between sessions.
inline bool isSharedTableValue(const Constant* value) noexcept {
  return value && value->isTable() && static_cast<const Table*>(value)->isSharedTable();
}

// What a builtin that holds no lock (it runs code given to it) reads of a value it
// iterates: a shared table's consistent view (Table::snapshot), else the value itself.
ConstantPtr consistentRead(const ConstantPtr& value);

}  // namespace vlm

/*
 * Gathers the distinct locks of shared tables and takes or drops them as one set. release()
 * unlocks the whole list, so every add() must come before hold().
 */
#include "engine/tables/shared_table_reads.h"

#include <algorithm>
#include <thread>

#include "engine/runtime/blocking_region.h"

namespace vlm {

void SharedTableReads::add(const Constant* value) {
  if (!isSharedTableValue(value)) return;
  std::recursive_mutex* lock = static_cast<const Table*>(value)->getTableLock();
  if (lock && std::find(locks_.begin(), locks_.end(), lock) == locks_.end()) locks_.push_back(lock);
}

void SharedTableReads::hold() {
  if (held_ || locks_.empty()) return;
  const size_t n = locks_.size();
  size_t first = 0;
  for (;;) {
    if (!locks_[first]->try_lock()) {
      BlockingRegion region;
      locks_[first]->lock();
    }
    // missed stays n when every try succeeded. With three locks, first = 0 and lock 2 busy, locks
    // 1 and 0 are let go and the next round waits for lock 2.
    size_t missed = n;
    for (size_t i = 0; i < n && missed == n; ++i)
      if (i != first && !locks_[i]->try_lock()) missed = i;
    if (missed == n) break;
    for (size_t i = 0; i < missed; ++i)
      if (i != first) locks_[i]->unlock();
    locks_[first]->unlock();
    first = missed;
    std::this_thread::yield();
  }
  held_ = true;
}

void SharedTableReads::release() noexcept {
  if (!held_) return;
  for (std::recursive_mutex* lock : locks_) lock->unlock();
  held_ = false;
}

ConstantPtr consistentRead(const ConstantPtr& value) {
  if (!isSharedTableValue(value.get())) return value;
  return static_cast<Table*>(value.get())->snapshot();
}

}  // namespace vlm

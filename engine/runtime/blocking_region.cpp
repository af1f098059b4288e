/*
 * Keeps the process-wide hooks and the entry counter in atomics, which any thread's region reads
 * without a lock.
 */
#include "engine/runtime/blocking_region.h"

#include <atomic>

namespace vlm {

namespace blocking_region_detail {
std::atomic<BlockingRegion::EnterHook> enterHook{nullptr};
std::atomic<BlockingRegion::LeaveHook> leaveHook{nullptr};
std::atomic<unsigned long long> entered{0};
}  // namespace blocking_region_detail

void BlockingRegion::setHooks(EnterHook enter, LeaveHook leave) {
  // The leave hook is stored first, so a thread that already sees the new enter hook also finds
  // its counterpart.
  blocking_region_detail::leaveHook = leave;
  blocking_region_detail::enterHook = enter;
}

unsigned long long BlockingRegion::enteredCount() { return blocking_region_detail::entered.load(); }

BlockingRegion::BlockingRegion() : state_(nullptr) {
  blocking_region_detail::entered.fetch_add(1, std::memory_order_relaxed);
  if (EnterHook enter = blocking_region_detail::enterHook.load()) state_ = enter();
}

BlockingRegion::~BlockingRegion() {
  // The state is null when no enter hook ran.
  if (LeaveHook leave = blocking_region_detail::leaveHook.load()) leave(state_);
}

}  // namespace vlm

/*
 * Each thread draws its id once from a shared atomic counter; relaxed order suffices for
 * uniqueness.
 */
#include "engine_support/thread_id.h"

#include <atomic>

namespace vlm {

namespace thread_id_detail {
std::atomic<int> nextId{0};
}  // namespace thread_id_detail

int Thread::getID() noexcept {
  thread_local const int id = thread_id_detail::nextId.fetch_add(1, std::memory_order_relaxed);
  return id;
}

}  // namespace vlm

#include "engine/util/stack_room.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "engine_support/exceptions.h"

namespace vlm {

namespace {

constexpr size_t kStackReserve = 256 * 1024;

// The lowest address the thread's stack may reach before nesting is refused, or null
// when unknown. Read once per thread.
const char* stackLimit() noexcept {
  thread_local const char* limit = [] {
    pthread_attr_t attr;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return static_cast<const char*>(nullptr);
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    return static_cast<const char*>(low) + std::min(kStackReserve, size / 4);
  }();
  return limit;
}

}  // namespace

bool stackNearlySpent() noexcept {
  char here;
  const char* limit = stackLimit();
  return limit && &here < limit;
}

void checkNestingRoom(const char* verb) {
  if (stackNearlySpent()) [[unlikely]]
    throw RuntimeException(std::string("Can't ") + verb + " a value nested this deeply (does a container hold itself?).");
}

}  // namespace vlm

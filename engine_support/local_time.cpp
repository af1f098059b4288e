#include "engine_support/local_time.h"

#include <mutex>

#include "engine_support/fork_safety.h"

namespace vlm::local_time {

namespace {

// Held around every call into the library's local-time conversion, and nothing else:
// any thread may take it while holding other locks, so forks take it after all others.
std::mutex& zoneLock() {
  static std::mutex lock;
  static const bool forkHandled = (fork_safety::guardInnermost(lock), true);
  (void)forkHandled;
  return lock;
}

}  // namespace

bool fields(std::time_t utcSeconds, std::tm& out) {
  std::lock_guard lock(zoneLock());
  return localtime_r(&utcSeconds, &out) != nullptr;
}

long long offsetAt(long long utcSeconds) {
  std::tm local{};
  return fields(static_cast<std::time_t>(utcSeconds), local) ? static_cast<long long>(local.tm_gmtoff) : 0;
}

}  // namespace vlm::local_time

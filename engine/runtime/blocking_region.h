// Waits that can last. A thread about to wait (for a lock another thread may hold for
// long, for a queue, for a thread to end) does so inside a BlockingRegion, which calls
// process-wide hooks on entry and exit. The program that embeds the engine installs
// them: the Python module lets go of the interpreter lock there when the waiting
// thread holds it, so that the thread it waits for can run Python meanwhile.
#pragma once

#include <mutex>

namespace vlm {

class BlockingRegion {
 public:
  // `enter` returns what `leave` needs to undo it (nullptr when it did nothing).
  using EnterHook = void* (*)();
  using LeaveHook = void (*)(void*);
  // Installs the hooks (nullptr for none). Set once at start-up, before waits happen.
  static void setHooks(EnterHook enter, LeaveHook leave);
  // How many regions were entered since the process started.
  static unsigned long long enteredCount();

  BlockingRegion();
  ~BlockingRegion();
  BlockingRegion(const BlockingRegion&) = delete;
  BlockingRegion& operator=(const BlockingRegion&) = delete;

 private:
  void* state_;
};

// Locks `mutex`: at once when it is free, else waiting inside a BlockingRegion. An
// uncontended lock costs one try_lock and never enters the region.
template <class Mutex>
std::unique_lock<Mutex> lockBlocking(Mutex& mutex) {
  std::unique_lock<Mutex> lock(mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    BlockingRegion region;
    lock.lock();
  }
  return lock;
}

}  // namespace vlm

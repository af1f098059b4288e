#include "engine_support/fork_safety.h"

#include <pthread.h>

#include <cstdlib>
#include <new>

namespace vlm::fork_safety {

namespace {

struct Entry {
  std::mutex* mutex;
  void (*inChild)();
  bool innermost;
};

// A fixed table: the handlers run around fork, where allocating is best avoided.
constexpr int kMostEntries = 32;
Entry entries[kMostEntries];
int entryCount = 0;     // under `registering`
std::mutex registering;  // held across a fork too, so that the table is whole

void beforeFork() {
  registering.lock();
  for (bool innermost : {false, true})
    for (int i = 0; i < entryCount; ++i)
      if (entries[i].mutex && entries[i].innermost == innermost) entries[i].mutex->lock();
}

void inParentAfterFork() {
  for (int i = entryCount; i-- > 0;)
    if (entries[i].mutex) entries[i].mutex->unlock();
  registering.unlock();
}

void inChildAfterFork() {
  // Held by this thread, the one thread of the child: made anew rather than unlocked.
  new (&registering) std::mutex();
  for (int i = 0; i < entryCount; ++i)
    if (entries[i].mutex) new (entries[i].mutex) std::mutex();
  for (int i = 0; i < entryCount; ++i)
    if (entries[i].inChild) entries[i].inChild();
}

void add(std::mutex* mutex, void (*inChild)(), bool innermost) {
  static const bool handled = pthread_atfork(&beforeFork, &inParentAfterFork, &inChildAfterFork) == 0;
  if (!handled) return;
  std::lock_guard lock(registering);
  if (entryCount == kMostEntries) std::abort();  // a fixed set of registrations outgrew the table
  entries[entryCount++] = Entry{mutex, inChild, innermost};
}

}  // namespace

void guard(std::mutex& mutex, void (*inChild)()) { add(&mutex, inChild, false); }

void guardInnermost(std::mutex& mutex) { add(&mutex, nullptr, true); }

void atChild(void (*inChild)()) { add(nullptr, inChild, false); }

}  // namespace vlm::fork_safety

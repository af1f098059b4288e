#include "engine_support/fork_safety.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace vlm::fork_safety {

namespace {

struct Entry {
  std::mutex* mutex;
  void (*inChild)();
  bool innermost;
  void (*prepare)();
  void (*inParent)();
};

// A fixed table: the handlers run around fork, where allocating is best avoided.
constexpr int kMostEntries = 32;
Entry entries[kMostEntries];
// Written under `registering`; an entry is whole before the count takes it in, so that
// the waits before a fork read the table without the lock (which a thread they wait for
// may want, to register something of its own).
std::atomic<int> entryCount{0};
std::mutex registering;  // held across a fork too, so that the table is whole
int prepared = 0;        // the entries whose waits ran before the fork in progress; under `registering`

void beforeFork() {
  const int waits = entryCount.load(std::memory_order_acquire);
  for (int i = 0; i < waits; ++i)
    if (entries[i].prepare) entries[i].prepare();
  registering.lock();
  prepared = waits;
  const int count = entryCount.load(std::memory_order_relaxed);
  for (bool innermost : {false, true})
    for (int i = 0; i < count; ++i)
      if (entries[i].mutex && entries[i].innermost == innermost) entries[i].mutex->lock();
}

void inParentAfterFork() {
  const int count = entryCount.load(std::memory_order_relaxed), waited = prepared;
  for (int i = count; i-- > 0;)
    if (entries[i].mutex) entries[i].mutex->unlock();
  registering.unlock();
  for (int i = 0; i < waited; ++i)
    if (entries[i].inParent) entries[i].inParent();
}

void inChildAfterFork() {
  // Held by this thread, the one thread of the child: made anew rather than unlocked.
  new (&registering) std::mutex();
  const int count = entryCount.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i)
    if (entries[i].mutex) new (entries[i].mutex) std::mutex();
  for (int i = 0; i < count; ++i)
    if (entries[i].inChild) entries[i].inChild();
}

void add(const Entry& entry) {
  static const bool handled = pthread_atfork(&beforeFork, &inParentAfterFork, &inChildAfterFork) == 0;
  if (!handled) return;
  std::lock_guard lock(registering);
  const int count = entryCount.load(std::memory_order_relaxed);
  if (count == kMostEntries) std::abort();  // a fixed set of registrations outgrew the table
  entries[count] = entry;
  entryCount.store(count + 1, std::memory_order_release);
}

}  // namespace

void guard(std::mutex& mutex, void (*inChild)()) { add(Entry{&mutex, inChild, false, nullptr, nullptr}); }

void guardInnermost(std::mutex& mutex) { add(Entry{&mutex, nullptr, true, nullptr, nullptr}); }

void atChild(void (*inChild)()) { add(Entry{nullptr, inChild, false, nullptr, nullptr}); }

void waitBefore(void (*prepare)(), void (*inParent)()) { add(Entry{nullptr, nullptr, false, prepare, inParent}); }

}  // namespace vlm::fork_safety

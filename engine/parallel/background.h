// Work handed to the scheduler's threads to run soon, without anyone waiting for it:
// for steps whose result the caller wants ready before it needs it (the buffer of a
// stream-table column's next segment, engine/values/next_segment_buffer.h).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace vlm::parallel {

// Queues `work` to run once, soon, on one of the scheduler's threads, and returns at
// once. Pieces of work queued here run at most four at a time, in no set order, on
// threads of their own even when the engine's parallel loops are limited to the calling
// thread (-workerNum 1); in a forked child (see parallel.h) it runs at once, on the
// calling thread. Work should not throw (an escaping exception is
// dropped) and must not wait for the caller. Throws std::bad_alloc, queueing nothing,
// when the work can't be stored.
void runInBackground(std::function<void()> work);

// Waits until no piece of work queued by runInBackground is waiting or running (for
// tests, which look at what the work did without timing it).
void awaitBackgroundWork();

// A count of pieces of work under way that a thread can wait to fall to zero.
class PendingWork {
 public:
  void add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void await() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  long long count_ = 0;
};

}  // namespace vlm::parallel

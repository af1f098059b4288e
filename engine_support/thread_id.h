// The engine's thread ids: small dense numbers 0, 1, 2 ... given out in the order in
// which threads first ask, kept for the thread's life and never given to another
// thread. Per-thread slots indexed by id & (n - 1) (the reader counters of lock-free
// maps) thus spread the threads of a process evenly, where kernel ids of threads made
// one after another often share their low bits.
#pragma once

namespace vlm {

class Thread {
 public:
  // The calling thread's id (cached: a thread-local read after the first call).
  static int getID() noexcept;
};

}  // namespace vlm

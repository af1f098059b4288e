// Cancelling a running script from outside: Ctrl-C in the Python thread that runs it,
// or a remote client that disconnects while its request runs.
//
// Whoever may cancel a run owns a CancelFlag and binds it to the running thread with
// a CancelScope for the length of the run. The interpreter and the kernels call
// cancellation::check() at loop back-edges, at calls and between blocks of elements;
// once the flag of the running thread is raised, check() throws InterruptedException,
// which script's try/catch does not catch, so the run unwinds to its caller and the
// session stays usable.
//
// check() costs one relaxed load of a process-wide counter of raised flags: only while
// some flag is raised does it look up the flags of its own thread. Raising a flag is
// async-signal-safe (lock-free atomics only), so a signal handler may do it.
#pragma once

#include <atomic>

#include "engine_support/exceptions.h"

namespace vlm {

// A run that was cancelled. Deliberately not a RuntimeException: handlers that turn
// failures into values or messages let it pass.
class InterruptedException : public TraceableException {
 public:
  InterruptedException() = default;
  const char* what() const noexcept override { return "The run was interrupted."; }
};

namespace cancellation {

// The number of raised flags in the process (see check()).
extern std::atomic<int> raisedFlags;

class CancelFlag {
 public:
  CancelFlag() = default;
  ~CancelFlag() { clear(); }
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  // Asks the runs bound to this flag to stop. Safe in a signal handler and from any
  // thread; raising a raised flag changes nothing.
  void raise() noexcept {
    if (!raised_.exchange(true, std::memory_order_relaxed)) raisedFlags.fetch_add(1, std::memory_order_relaxed);
  }
  // Lowers the flag; true when it was raised.
  bool clear() noexcept {
    if (!raised_.exchange(false, std::memory_order_relaxed)) return false;
    raisedFlags.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }
  bool isRaised() const noexcept { return raised_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> raised_{false};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "raising a flag must be async-signal-safe");

// Binds `flag` to the calling thread until the scope ends. Scopes nest: a run inside
// a run (script calling Python calling script) stops when any enclosing flag is raised.
class CancelScope {
 public:
  explicit CancelScope(const CancelFlag& flag) noexcept;
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const CancelFlag* flag_;
  const CancelScope* outer_;
  friend bool currentRunCancelled() noexcept;
};

// Whether a flag bound to the calling thread is raised.
bool currentRunCancelled() noexcept;

// The innermost scope bound to the calling thread (null: none).
const CancelScope* currentScope() noexcept;

// Binds to the calling thread, while it lives, the scopes of another thread's run
// (`scope` from that thread's currentScope(), which must outlive this object): a helper
// thread that does part of that run (a morsel of a parallel kernel) then stops when the
// run is cancelled. What the thread had bound before comes back at the end.
class AdoptedScope {
 public:
  explicit AdoptedScope(const CancelScope* scope) noexcept;
  ~AdoptedScope();
  AdoptedScope(const AdoptedScope&) = delete;
  AdoptedScope& operator=(const AdoptedScope&) = delete;

 private:
  const CancelScope* saved_;
};

[[noreturn]] void throwInterrupted();

// Throws InterruptedException when a flag bound to the calling thread is raised.
inline void check() {
  if (raisedFlags.load(std::memory_order_relaxed) != 0) [[unlikely]] {
    if (currentRunCancelled()) throwInterrupted();
  }
}

// For long loops inside one kernel (hashing, sorting, joining, gathering rows): check()
// at the start of every block of 65536 iterations, counting from 0.
inline void checkEveryBlock(long long iteration) {
  if ((iteration & 0xFFFF) == 0) check();
}

// For loops whose steps differ in cost (a moving window over a long window, the
// matches of one key): counts the work done and calls check() after every 65536 units.
class WorkMeter {
 public:
  void step(long long work) {
    done_ += work;
    if (done_ >= 0x10000) {
      done_ = 0;
      check();
    }
  }

 private:
  long long done_ = 0;
};

}  // namespace cancellation

}  // namespace vlm

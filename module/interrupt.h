// Ctrl-C for engine work that Python waits for.
//
// Engine calls run without the interpreter lock, so Python's own SIGINT handling (a
// flag that the main thread looks at between bytecodes) cannot reach them. From the
// main thread's first engine call on, a C-level SIGINT handler stands in front of
// Python's: it raises the cancel flag of the main thread's run (see
// engine_support/cancellation.h) and then calls Python's handler as before (between
// engine calls that is all it does). When the
// engine call returns, the pending Python signal handlers run, and a run that was
// cancelled raises KeyboardInterrupt. The session stays usable.
//
// Only the main thread is interrupted, as Python delivers KeyboardInterrupt to the main
// thread only. Where SIGINT is ignored or left to its default action nothing changes.
#pragma once

#include <optional>
#include <utility>

#include <pybind11/pybind11.h>

#include "engine_support/cancellation.h"
#include "module/interpreter_lock.h"

namespace pybind_velmora {

// Held (with the interpreter lock) around an engine call made from Python.
class InterruptibleCall {
 public:
  // Binds the main thread's cancel flag and makes sure the SIGINT relay is in place
  // when called on the main thread; elsewhere it does nothing.
  InterruptibleCall();
  ~InterruptibleCall();
  InterruptibleCall(const InterruptibleCall&) = delete;
  InterruptibleCall& operator=(const InterruptibleCall&) = delete;

  // Runs the signal handlers of signals that came before the call (as Python would at
  // its next bytecode): a KeyboardInterrupt raised there is thrown before any work.
  void checkPendingSignals();
  // With the interpreter lock held, after the engine call: when the run was cancelled,
  // runs Python's signal handlers and throws what they raise, or KeyboardInterrupt.
  void finish();

 private:
  bool active_ = false;
  bool outermost_ = false;
  std::optional<vlm::cancellation::CancelScope> scope_;
};

// Calls `engineCall` (which returns a value) without the interpreter lock,
// interruptible by Ctrl-C (see above).
template <class F>
auto callInterruptibly(F&& engineCall) -> decltype(engineCall()) {
  InterruptibleCall interruptible;
  interruptible.checkPendingSignals();
  std::optional<decltype(engineCall())> result;
  try {
    ReleasedInterpreterLock release;
    result.emplace(engineCall());
  } catch (...) {
    interruptible.finish();  // the lock is back: `release` ended with the try block
    throw;
  }
  interruptible.finish();
  return std::move(*result);
}

}  // namespace pybind_velmora

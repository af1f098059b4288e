#include "module/interpreter_lock.h"

#include <Python.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine_support/fork_safety.h"

namespace pybind_velmora {

namespace interpreter_lock_detail {

// Set once the interpreter exits; never cleared (the process ends).
std::atomic<bool> exiting{false};
std::atomic<std::thread::id> exitingThread{};
// Raised at the exit: cancels the engine runs of Python threads.
vlm::cancellation::CancelFlag& exitFlag() {
  static auto* flag = new vlm::cancellation::CancelFlag();  // used until process exit
  return *flag;
}
// Python threads that let go of the lock here and have not taken it back (or stopped),
// and how many of those lettings-go are the calling thread's own (nested runs).
std::atomic<int> withoutLock{0};
thread_local int withoutLockHere = 0;

// The child of a fork has the forking thread alone: the parent's other threads that were
// inside engine work never come back there, and an exit must not wait for them.
void forgetOtherThreads() { withoutLock.store(withoutLockHere, std::memory_order_release); }
const bool forkHandled = (vlm::fork_safety::atChild(&forgetOtherThreads), true);

bool stopsHere() {
  return exiting.load(std::memory_order_acquire) && std::this_thread::get_id() != exitingThread.load();
}

[[noreturn]] void stopForGood() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

PyThreadState* release() {
  PyThreadState* state = PyEval_SaveThread();
  withoutLock.fetch_add(1, std::memory_order_acq_rel);
  ++withoutLockHere;
  return state;
}

// A thread that comes back after the exit began stops; one that checked before waits
// for the lock, which the exit lets go while it waits for such threads.
void retake(PyThreadState* state) {
  --withoutLockHere;
  if (stopsHere()) {
    withoutLock.fetch_sub(1, std::memory_order_acq_rel);
    stopForGood();
  }
  PyEval_RestoreThread(state);
  withoutLock.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace interpreter_lock_detail

using namespace interpreter_lock_detail;

ReleasedInterpreterLock::ReleasedInterpreterLock() : state_(release()) {
  // Work begun after the exit would run into a runtime that is being stopped.
  if (stopsHere()) {
    --withoutLockHere;
    withoutLock.fetch_sub(1, std::memory_order_acq_rel);
    stopForGood();
  }
  scope_.emplace(exitFlag());
}

ReleasedInterpreterLock::~ReleasedInterpreterLock() {
  scope_.reset();
  retake(state_);
}

void* releaseInterpreterLock() {
  if (!Py_IsInitialized() || !PyGILState_Check()) return nullptr;
  return release();
}

void retakeInterpreterLock(void* state) {
  if (state) retake(static_cast<PyThreadState*>(state));
}

void beginInterpreterExit() {
  exitingThread.store(std::this_thread::get_id());
  exiting.store(true, std::memory_order_release);
  exitFlag().raise();
  // The lock goes while the threads come back: those already waiting for it take it,
  // the others stop. Engine work that never looks at its cancel flag is not waited
  // for past the deadline.
  Py_BEGIN_ALLOW_THREADS
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (withoutLock.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Py_END_ALLOW_THREADS
}

}  // namespace pybind_velmora

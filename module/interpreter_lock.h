// Letting go of the interpreter lock around engine work, and taking it back, in a way
// that survives the interpreter's exit.
//
// Engine work runs without the interpreter lock. A daemon thread that is inside engine
// work when the interpreter exits must not take the lock back once the interpreter
// finalizes: Python ends such a thread where it waits for the lock by unwinding its
// stack, which C++ frames (a destructor that takes the lock back) turn into an abort.
// So the interpreter's exit first calls beginInterpreterExit: every engine run of a
// Python thread is cancelled, the exit waits a while for those threads to come back,
// and from then on a thread (other than the exiting one) that comes back from engine
// work, or sets out for it, stops for good where it is. The process then exits with
// Python's status.
#pragma once

#include <optional>

#include "engine_support/cancellation.h"

struct _ts;  // PyThreadState

namespace pybind_velmora {

// Held, with the interpreter lock, around engine work: lets go of the lock for its
// lifetime (and binds the exit's cancel flag to the thread) and takes it back at the
// end. Use instead of pybind11's gil_scoped_release in every module folder.
class ReleasedInterpreterLock {
 public:
  ReleasedInterpreterLock();
  ~ReleasedInterpreterLock();
  ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
  ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

 private:
  _ts* state_;
  std::optional<vlm::cancellation::CancelScope> scope_;
};

// For the engine's BlockingRegion hooks: lets go of the lock when the calling thread
// holds it (returning what retakeInterpreterLock needs, or null), and takes it back.
void* releaseInterpreterLock();
void retakeInterpreterLock(void* state);

// Called by the interpreter-exit hook on the exiting thread, with the lock held (see
// above); waits up to a few seconds for engine work to come back.
void beginInterpreterExit();

}  // namespace pybind_velmora

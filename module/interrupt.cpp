#include "module/interrupt.h"

#include <Python.h>
#include <pythread.h>
#include <signal.h>

namespace py = pybind11;

namespace pybind_velmora {

namespace interrupt_detail {

// The cancel flag of the main thread's engine run. Never destroyed: a signal may come
// at any time, also while the interpreter shuts down.
vlm::cancellation::CancelFlag& mainFlag() {
  static auto* flag = new vlm::cancellation::CancelFlag();
  return *flag;
}

// The SIGINT action that was in place when the relay was installed (Python's).
struct sigaction previousAction;
// Engine calls of the main thread in progress (nested when script calls Python that
// calls the engine again); touched only by the main thread with the interpreter lock.
int depth = 0;

void relay(int signal, siginfo_t* info, void* context) {
  mainFlag().raise();
  if (previousAction.sa_flags & SA_SIGINFO) {
    if (previousAction.sa_sigaction) previousAction.sa_sigaction(signal, info, context);
  } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(signal);
  }
}

bool isRelay(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == &relay;
}

// Puts the relay in front of the current SIGINT handler, unless it is there already
// or SIGINT is ignored or left to its default action (Ctrl-C then does what it did).
// The relay stays between engine calls: it passes every signal on to the handler it
// stands in front of, so Python sees what it would without it, and a call costs one
// look at the current handler instead of installing and removing the relay each time.
// Python code that sets its own handler replaces the relay; the next call puts it back
// in front of that handler.
void ensureRelay() {
  struct sigaction current{};
  if (::sigaction(SIGINT, nullptr, &current) != 0 || isRelay(current)) return;
  if (!(current.sa_flags & SA_SIGINFO) && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) return;
  previousAction = current;
  struct sigaction mine = current;
  mine.sa_flags = current.sa_flags | SA_SIGINFO;
  mine.sa_sigaction = &relay;
  ::sigaction(SIGINT, &mine, nullptr);
}

bool onMainThread() {
  static const unsigned long mainIdent =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  return PyThread_get_thread_ident() == mainIdent;
}

}  // namespace interrupt_detail

InterruptibleCall::InterruptibleCall() {
  using namespace interrupt_detail;
  if (!onMainThread()) return;
  active_ = true;
  outermost_ = depth++ == 0;
  if (outermost_) {
    mainFlag().clear();
    ensureRelay();
  }
  scope_.emplace(mainFlag());
}

InterruptibleCall::~InterruptibleCall() {
  using namespace interrupt_detail;
  if (!active_) return;
  scope_.reset();
  if (--depth == 0) mainFlag().clear();
}

void InterruptibleCall::checkPendingSignals() {
  if (active_ && PyErr_CheckSignals() != 0) throw py::error_already_set();
}

void InterruptibleCall::finish() {
  if (!active_ || !interrupt_detail::mainFlag().isRaised()) return;
  // Python's handler saw the same signal: it raises KeyboardInterrupt unless the
  // program installed another one, whose exception (if any) wins.
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  throw py::error_already_set();
}

}  // namespace pybind_velmora

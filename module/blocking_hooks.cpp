#include "module/blocking_hooks.h"

#include <Python.h>

#include "engine/runtime/blocking_region.h"

namespace pybind_velmora {

namespace blocking_hooks_detail {

void* releaseInterpreterLock() {
  if (!Py_IsInitialized() || !PyGILState_Check()) return nullptr;
  return PyEval_SaveThread();
}

void retakeInterpreterLock(void* state) {
  if (state) PyEval_RestoreThread(static_cast<PyThreadState*>(state));
}

}  // namespace blocking_hooks_detail

void installBlockingHooks() {
  vlm::BlockingRegion::setHooks(&blocking_hooks_detail::releaseInterpreterLock,
                                &blocking_hooks_detail::retakeInterpreterLock);
}

}  // namespace pybind_velmora

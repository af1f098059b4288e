// Python references held by native objects that may outlive the interpreter (static
// objects destroyed at process exit) or be dropped on engine threads.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

// Whether the interpreter is shutting down (or gone): another thread may then no
// longer take the interpreter lock.
inline bool interpreterFinishing() {
  if (!Py_IsInitialized()) return true;
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

// Drops the reference `object` holds, taking the interpreter lock for it. When the
// interpreter is finishing and this thread does not hold its lock, the reference is
// given up without touching Python.
inline void dropPythonReference(pybind11::object& object) {
  if (!object) return;
  if (interpreterFinishing() && (!Py_IsInitialized() || !PyGILState_Check())) {
    object.release();
    return;
  }
  pybind11::gil_scoped_acquire gil;
  object = pybind11::object();
}

}  // namespace pybind_velmora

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

// Whether anything besides the `ownReferences` counted references of the caller reaches
// `object`: another counted reference, or a weak reference (which the count does not
// show). An object reached so may not be handed out again over another value. A class
// whose weak reference list the interpreter places itself (a negative offset) counts as
// weakly referenced. The interpreter lock is held.
inline bool referencedBeyond(PyObject* object, Py_ssize_t ownReferences) {
  if (Py_REFCNT(object) > ownReferences) return true;
  const Py_ssize_t offset = Py_TYPE(object)->tp_weaklistoffset;
  if (offset <= 0) return offset < 0;
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + offset) != nullptr;
}

}  // namespace pybind_velmora

// Python references held by native objects that may outlive the interpreter (static
// objects destroyed at process exit) or be dropped on engine threads.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

// Drops the reference `object` holds, taking the interpreter lock for it. After the
// interpreter has finished, the reference is given up without touching Python.
inline void dropPythonReference(pybind11::object& object) {
  if (!object) return;
  if (!Py_IsInitialized()) {
    object.release();
    return;
  }
  pybind11::gil_scoped_acquire gil;
  object = pybind11::object();
}

}  // namespace pybind_velmora

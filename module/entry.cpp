// The module's entry point: checks the interpreter version, creates the module and
// fills it through registerModule.
#include <Python.h>

#include <string>

#include <pybind11/pybind11.h>

#include "engine/functions/linalg/blas_threads.h"
#include "module/interpreter_version.h"
#include "module/registration.h"

namespace py = pybind11;

extern "C" PYBIND11_EXPORT PyObject* PyInit__corvalithcpp() {
  const char* version = Py_GetVersion();
  if (!pybind_velmora::interpreterVersionMatches(version, CORVALITH_PY_VERSION)) {
    PyErr_SetString(PyExc_ImportError,
                    pybind_velmora::interpreterMismatchMessage(version, CORVALITH_PY_VERSION).c_str());
    return nullptr;
  }
  static PyModuleDef moduleDef{};
  try {
    auto m = py::module_::create_extension_module("_corvalithcpp", nullptr, &moduleDef);
    pybind_velmora::registerModule(m);
    // BLAS's threads, started as the library loaded, would otherwise spin for a tenth
    // of a second; stopped here, after the loader is done with the module.
    vlm::blas_threads::sleepWhenIdle();
    return m.release().ptr();
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}

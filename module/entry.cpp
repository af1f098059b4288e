// The module's entry point: checks the interpreter version, creates the module and
// fills it through registerModule.
#include <Python.h>

#include <cstring>
#include <string>

#include <pybind11/pybind11.h>

#include "module/registration.h"

namespace py = pybind11;

namespace {

// The module runs only under the interpreter version it was compiled for: the
// version text must start with that "major.minor" and not continue with a digit.
bool interpreterMatches(const char* version, const char* compiledFor) {
  size_t n = std::strlen(compiledFor);
  if (std::strncmp(version, compiledFor, n) != 0) return false;
  char next = version[n];
  return !(next >= '0' && next <= '9');
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit__corvalithcpp() {
  const char* version = Py_GetVersion();
  if (!interpreterMatches(version, CORVALITH_PY_VERSION)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, but the interpreter version is "
                 "incompatible: %s.",
                 CORVALITH_PY_VERSION, version);
    return nullptr;
  }
  static PyModuleDef moduleDef{};
  try {
    auto m = py::module_::create_extension_module("_corvalithcpp", nullptr, &moduleDef);
    pybind_velmora::registerModule(m);
    return m.release().ptr();
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}

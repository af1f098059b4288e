/*
 * Builds the module's Python exception hierarchy and routes C++ exceptions into it. Creation order
 * matters twice: a base has to exist on the module before m.attr can fetch it, and pybind11 asks
 * the newest translator first. An engine MemoryException takes a separate path to Python's
 * built-in MemoryError.
 */
#include "module/exceptions.h"

#include <pybind11/pybind11.h>

#include "engine_support/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

void registerExceptions(py::module_& m) {
  // Warning does not derive from Error, so a Python "except Error" lets it pass.
  py::register_exception<BindWarning>(m, "Warning", PyExc_Exception);
  py::register_exception<BindException>(m, "Error", PyExc_Exception);
  // Each base is read back from the module just before the class that needs it.
  py::register_exception<BindInterfaceException>(m, "InterfaceError", m.attr("Error"));
  py::register_exception<BindDatabaseException>(m, "DatabaseError", m.attr("Error"));
  // A BindDataException also matches the translators of DatabaseError and Error, but this newer
  // one sees it first; "except DatabaseError" in Python still catches the result.
  py::register_exception<BindDataException>(m, "DataError", m.attr("DatabaseError"));
  py::register_exception<BindOperationalException>(m, "OperationalError", m.attr("DatabaseError"));
  py::register_exception<BindIntegrityException>(m, "IntegrityError", m.attr("DatabaseError"));
  py::register_exception<BindInternalException>(m, "InternalError", m.attr("DatabaseError"));
  py::register_exception<BindProgrammingException>(m, "ProgrammingError", m.attr("DatabaseError"));
  py::register_exception<BindNotSupportedException>(m, "NotSupportedError", m.attr("DatabaseError"));
  const std::pair<const char*, const char*> documentation[] = {
      {"Warning", "A warning of the module."},
      {"Error", "The base of the module's errors."},
      {"InterfaceError", "The runtime is not started, or a value object holds no engine value."},
      {"DatabaseError", "An error of the engine or of the data."},
      {"DataError", "Data that cannot be converted or does not fit its type."},
      {"OperationalError", "An operation that failed while it ran."},
      {"IntegrityError", "A change that would break a constraint."},
      {"InternalError", "An internal failure of the engine."},
      {"ProgrammingError", "A misuse: a missing argument, an unbalanced with-block, a wrong object."},
      {"NotSupportedError", "An operation the object or value does not support."},
  };
  // Runs after the registrations, since reading a name the module does not have yet raises
  // AttributeError.
  for (const auto& [name, text] : documentation) m.attr(name).attr("__doc__") = text;
  // The engine's out-of-memory failures (its memory limit included) are Python's.
  py::register_exception_translator([](std::exception_ptr failure) {
    // Any other exception leaves the lambda again, which tells pybind11 to try the next
    // translator.
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const vlm::MemoryException& e) {
      PyErr_SetString(PyExc_MemoryError, e.what());
    }
  });
}

}  // namespace pybind_velmora

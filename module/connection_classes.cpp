/*
 * Binds connections and contexts to Python and gives both base classes the same with-statement
 * methods through one template. Derived classes name their C++ base to pybind11, so they inherit
 * those methods, and virtual dispatch picks the override. A base has to be registered before its
 * derived classes: ConnectionImpl, BaseConnectionImpl, then DefaultSessionConnectionImpl, and
 * ContextImpl before EmptyContextImpl.
 */
#include "module/connection_classes.h"

#include "module/context.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace connection_classes_detail {
// __enter__ enters the object and returns the very Python object it was called on,
// so that `with X() as y` binds y to X(); __exit__ leaves it and never suppresses the
// block's exception.
template <class Class, class PyClass>
void defineWithProtocol(PyClass& cls) {
  cls.def("__enter__",
          [](py::object self) {
            // When enter throws, the with-block's body does not run and Python does not call
            // __exit__.
            self.cast<Class&>().enter();
            return self;
          })
      .def("__exit__", [](Class& self, py::object, py::object, py::object) { self.exit(); });
}
}  // namespace connection_classes_detail

void registerConnectionClass(py::module_& m) {
  // The holder is a shared_ptr because enter calls shared_from_this, which needs an existing
  // shared owner.
  py::class_<CorvalithConnection, std::shared_ptr<CorvalithConnection>> cls(
      m, "ConnectionImpl", "A connection owns a session; `with conn:` makes it current on the thread.");
  connection_classes_detail::defineWithProtocol<CorvalithConnection>(cls);
  // After kw_only, vars has to be named: sql(s, vars={"a": 1}) is accepted, sql(s, {"a": 1})
  // raises TypeError.
  cls.def("session", &CorvalithConnection::session, "The connection's session.")
      .def("sql", &CorvalithConnection::sql, py::arg("sql"), py::kw_only(), py::arg("vars") = py::none(),
           "Runs script in the connection's session with a dict of variables for this run.\n"
           "Raises RuntimeError with the engine's message.");
}

void registerBaseConnectionClass(py::module_& m) {
  // No constructor is bound, so calling BaseConnectionImpl() from Python raises TypeError.
  py::class_<BaseConnection, CorvalithConnection, std::shared_ptr<BaseConnection>>(
      m, "BaseConnectionImpl", "The base of the connections over a local session.");
}

void registerContextClass(py::module_& m) {
  py::class_<CorvalithContext, std::shared_ptr<CorvalithContext>> cls(
      m, "ContextImpl", "A context captures a connection; `with ctx:` makes it current on the thread.");
  connection_classes_detail::defineWithProtocol<CorvalithContext>(cls);
}

void registerDefaultSessionConnectionClass(py::module_& m) {
  py::class_<DefaultSessionConnection, BaseConnection, std::shared_ptr<DefaultSessionConnection>>(
      m, "DefaultSessionConnectionImpl", "A connection over a session of its own.")
      .def_static("create", &DefaultSessionConnection::create, "A connection over a new session.");
}

void registerEmptyContextClass(py::module_& m) {
  py::class_<EmptyContext, CorvalithContext, std::shared_ptr<EmptyContext>>(
      m, "EmptyContextImpl", "A context over the connection that is current when it is made.")
      .def_static("create", &EmptyContext::create, "A context over the current connection.");
}

}  // namespace pybind_velmora

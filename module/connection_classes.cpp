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
            self.cast<Class&>().enter();
            return self;
          })
      .def("__exit__", [](Class& self, py::object, py::object, py::object) { self.exit(); });
}
}  // namespace connection_classes_detail

void registerConnectionClass(py::module_& m) {
  py::class_<CorvalithConnection, std::shared_ptr<CorvalithConnection>> cls(m, "ConnectionImpl");
  connection_classes_detail::defineWithProtocol<CorvalithConnection>(cls);
  cls.def("session", &CorvalithConnection::session)
      .def("sql", &CorvalithConnection::sql, py::arg("sql"), py::kw_only(), py::arg("vars") = py::none());
}

void registerBaseConnectionClass(py::module_& m) {
  py::class_<BaseConnection, CorvalithConnection, std::shared_ptr<BaseConnection>>(m, "BaseConnectionImpl");
}

void registerContextClass(py::module_& m) {
  py::class_<CorvalithContext, std::shared_ptr<CorvalithContext>> cls(m, "ContextImpl");
  connection_classes_detail::defineWithProtocol<CorvalithContext>(cls);
}

void registerDefaultSessionConnectionClass(py::module_& m) {
  py::class_<DefaultSessionConnection, BaseConnection, std::shared_ptr<DefaultSessionConnection>>(
      m, "DefaultSessionConnectionImpl")
      .def_static("create", &DefaultSessionConnection::create);
}

void registerEmptyContextClass(py::module_& m) {
  py::class_<EmptyContext, CorvalithContext, std::shared_ptr<EmptyContext>>(m, "EmptyContextImpl")
      .def_static("create", &EmptyContext::create);
}

}  // namespace pybind_velmora

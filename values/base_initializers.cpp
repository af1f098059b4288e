#include "values/base_initializers.h"

#include <pybind11/eval.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace base_initializers_detail {

// The classes the binding library registered for module `name`.
std::set<PyTypeObject*> moduleClasses(const std::string& name) {
  std::set<PyTypeObject*> ours;
  py::detail::with_internals([&](py::detail::internals& internals) {
    for (const auto& entry : internals.registered_types_py) {
      py::handle type(reinterpret_cast<PyObject*>(entry.first));
      if (py::hasattr(type, "__module__") && py::str(type.attr("__module__")).cast<std::string>() == name)
        ours.insert(entry.first);
    }
  });
  return ours;
}

// The classes among `ours` that another of them derives from.
std::vector<PyTypeObject*> baseClasses(const std::set<PyTypeObject*>& ours) {
  std::set<PyTypeObject*> bases;
  for (PyTypeObject* type : ours) {
    py::tuple mro = py::reinterpret_borrow<py::tuple>(type->tp_mro);
    for (size_t i = 1; i < mro.size(); ++i) {
      auto* base = reinterpret_cast<PyTypeObject*>(mro[i].ptr());
      if (ours.count(base)) bases.insert(base);
    }
  }
  return {bases.begin(), bases.end()};
}

// A Python function around the class's __init__ (a C++ function named __init__ would
// itself be taken for a constructor and reach the very check that aborts).
py::object wrapperMaker() {
  static py::object maker = [] {
    py::dict scope;
    py::exec(R"(
def make(original, check):
    def __init__(self, *args, **kwargs):
        check(self)
        original(self, *args, **kwargs)
    __init__.__doc__ = original.__doc__
    return __init__
)",
             scope);
    return scope["make"];
  }();
  return maker;
}

void guard(PyTypeObject* type) {
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type));
  const py::detail::type_info* own = py::detail::get_type_info(type);
  std::string name = type->tp_name;
  py::cpp_function check([own, name, cls](py::handle self) {
    const auto& parts = py::detail::all_type_info(Py_TYPE(self.ptr()));
    if (!py::isinstance(self, cls) || std::find(parts.begin(), parts.end(), own) == parts.end())
      throw py::type_error(name + ".__init__() can't initialise an object of type " + Py_TYPE(self.ptr())->tp_name +
                           "; use that type's own __init__.");
  });
  cls.attr("__init__") = wrapperMaker()(cls.attr("__init__"), check);
}

// What the binding library calls to make the C++ object of an object whose __init__
// never ran (cls.__new__(cls)) when a method or a conversion reaches it: it would hand
// out memory that holds no object. The object has no value, and says so.
[[noreturn]] void* refuseObjectNeverInitialised(size_t) { throw BindInterfaceException("Invalid Reference of Object."); }

}  // namespace base_initializers_detail

void guardInitialization(py::module_& m) {
  using namespace base_initializers_detail;
  std::set<PyTypeObject*> ours = moduleClasses(py::str(m.attr("__name__")).cast<std::string>());
  for (PyTypeObject* type : ours)
    if (py::detail::type_info* info = py::detail::get_type_info(type); info && info->type == type)
      info->operator_new = &refuseObjectNeverInitialised;
  for (PyTypeObject* type : baseClasses(ours)) guard(type);
}

}  // namespace pybind_velmora

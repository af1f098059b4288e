#include "values/instance_members.h"

#include <pybind11/stl.h>

#include "convert/converter.h"
#include "convert/wrapper_factory.h"
#include "engine/script/script_class.h"
#include "engine/util/util.h"
#include "values/container_classes.h"
#include "values/direct_slots.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace instance_members_detail {

// The instance an Unknown holds, or null for any other value.
vlm::OOInstance* instanceOf(CorvalithUnknown& self) { return dynamic_cast<vlm::OOInstance*>(self.checked().get()); }

// What Python does for values that are no instances.
py::object defaultSetattr() { return py::module_::import("builtins").attr("object").attr("__setattr__"); }

vlm::ConstantPtr keyOf(const py::handle& key) {
  if (py::isinstance<py::str>(key)) return vlm::Util::createString(key.cast<std::string>());
  if (py::isinstance<py::int_>(key) && !py::isinstance<py::bool_>(key)) return vlm::Util::createLong(key.cast<long long>());
  throw py::type_error("An attribute key is a str (its name) or an int (its position).");
}

py::object getattr(CorvalithUnknown& self, const std::string& name) {
  vlm::OOInstance* inst = instanceOf(self);
  if (!inst) throw py::attribute_error("'Unknown' object has no attribute '" + name + "'");
  try {
    return wrapConstant(inst->getMember(name));
  } catch (const vlm::TraceableException& e) {
    throw py::attribute_error(e.what());
  }
}

// An attribute of the class takes the value (a value it can't take raises the engine's
// error); a name it lacks is an AttributeError.
void storeNamed(vlm::OOInstance& inst, const std::string& name, const vlm::ConstantPtr& value) {
  if (inst.getClass()->getAttributeIndex(name) >= 0) {
    inst.setAttribute(inst.getClass()->getAttributeIndex(name), value);
    return;
  }
  try {
    if (inst.set(vlm::Util::createString(name), value)) return;
  } catch (const vlm::TraceableException& e) {
    throw py::attribute_error(e.what());
  }
  throw py::attribute_error(inst.noAttributeMessage(name));
}

void setattr(py::object self, const std::string& name, const py::object& value) {
  vlm::OOInstance* inst = instanceOf(self.cast<CorvalithUnknown&>());
  if (!inst || name.empty() || name[0] == '_') {
    defaultSetattr()(self, name, value);
    return;
  }
  storeNamed(*inst, name, converter::Converter::toConstant(value));
}

py::object getitem(CorvalithUnknown& self, const py::object& key) {
  vlm::OOInstance* inst = instanceOf(self);
  if (!inst) throw py::type_error("'Unknown' object is not subscriptable");
  vlm::ConstantPtr k = keyOf(key);
  try {
    return wrapConstant(inst->getElement(*k));
  } catch (const vlm::TraceableException& e) {
    if (k->getType() == vlm::DT_STRING) throw py::key_error(e.what());
    throw py::index_error(e.what());
  }
}

void setitem(CorvalithUnknown& self, const py::object& key, const py::object& value) {
  vlm::OOInstance* inst = instanceOf(self);
  if (!inst) throw py::type_error("'Unknown' object does not support item assignment");
  vlm::ConstantPtr k = keyOf(key);
  vlm::ConstantPtr v = converter::Converter::toConstant(value);
  if (k->getType() == vlm::DT_STRING) {
    storeNamed(*inst, k->getString(), v);
    return;
  }
  if (!inst->set(k, v))
    throw py::index_error("The class [" + inst->getClass()->getName() + "] has no attribute at position " +
                          k->getString() + ".");
}

// The attribute values of an instance by position, read now, as an iterator over a
// tuple: iterating ends without the IndexError that reading past the last position gives.
py::object iter(CorvalithUnknown& self) {
  vlm::OOInstance* inst = instanceOf(self);
  if (!inst) throw py::type_error("'Unknown' object is not iterable");
  int count = inst->getClass()->getAttributeCount();
  py::tuple values(count);
  for (int i = 0; i < count; ++i) values[i] = wrapConstant(inst->getAttribute(i));
  return py::iter(values);
}

py::list dir(py::object self) {
  vlm::OOInstance* inst = instanceOf(self.cast<CorvalithUnknown&>());
  if (!inst) return py::module_::import("builtins").attr("object").attr("__dir__")(self);
  return py::cast(inst->getClass()->getAttributeNames());
}

// obj.name: what Python's generic look-up finds (the class's methods and properties),
// else the instance's member, as the interpreter's hook for a class with __getattr__
// answers it, but without making the AttributeError for every member read that the
// generic look-up raises before __getattr__ is tried. A name that is no UTF-8 text
// goes to the bound __getattr__, whose argument conversion refuses it.
PyObject* getattroSlot(PyObject* self, PyObject* name) {
  PyObject* found = _PyObject_GenericGetAttrWithDict(self, name, nullptr, 1);
  if (found || PyErr_Occurred()) return found;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
  if (!text) {
    PyErr_Clear();
    PyObject* bound = _PyType_Lookup(Py_TYPE(self), py::str("__getattr__").ptr());
    if (!bound) {
      PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'", Py_TYPE(self)->tp_name, name);
      return nullptr;
    }
    return PyObject_CallFunctionObjArgs(bound, self, name, nullptr);
  }
  return direct_slots::answer([&] {
    return getattr(direct_slots::nativeOf<CorvalithUnknown>(self), std::string(text, static_cast<size_t>(size))).release().ptr();
  });
}

}  // namespace instance_members_detail

void addInstanceMemberAccess(py::class_<CorvalithUnknown, CorvalithConstant>& unknown) {
  using namespace instance_members_detail;
  unknown.def("__getattr__", &getattr, py::arg("name"),
              "The attribute of that name of a script-class instance; AttributeError when it has none.")
      .def("__setattr__", &setattr, py::arg("name"), py::arg("value"),
           "Stores into the attribute of a script-class instance (names not starting with '_').")
      .def("__getitem__", &getitem, py::arg("key"), "An attribute of an instance by name (str) or position (int).")
      .def("__setitem__", &setitem, py::arg("key"), py::arg("value"),
           "Stores into an attribute of an instance by name (str) or position (int).")
      .def("__iter__", &iter, "The attribute values of an instance by position.")
      .def("__dir__", &dir, "The attribute names of an instance.");
  direct_slots::setSlot(unknown, [](PyTypeObject* type) { type->tp_getattro = &getattroSlot; });
}

}  // namespace pybind_velmora

#include "values/scalar_free_list.h"

namespace py = pybind11;

namespace pybind_velmora::scalar_free_list {

void install(KeptObjects& kept, py::handle type, destructor dealloc) {
  auto* cls = reinterpret_cast<PyTypeObject*>(type.ptr());
  kept.type = cls;
  kept.freeObject = cls->tp_dealloc;
  // Python subclasses free their objects through the class's slot as well (the
  // interpreter's subclass dealloc calls it); mayKeep sends them on to freeObject.
  cls->tp_dealloc = dealloc;
}

bool mayKeep(const KeptObjects& kept, PyObject* object) {
  if (Py_TYPE(object) != kept.type || kept.count >= KeptObjects::kMost) return false;
  auto* instance = reinterpret_cast<py::detail::instance*>(object);
  // One C++ object, owned through its holder, registered, with no objects kept alive
  // with it: what the wrapper factory and the constructors make.
  return instance->simple_layout && instance->owned && instance->simple_holder_constructed &&
         instance->simple_instance_registered && !instance->has_patients && instance->simple_value_holder[0];
}

void* cppObjectOf(PyObject* object) { return reinterpret_cast<py::detail::instance*>(object)->simple_value_holder[0]; }

void keep(KeptObjects& kept, PyObject* object) {
  auto* instance = reinterpret_cast<py::detail::instance*>(object);
  // As the class clears them when it frees the object: after the value is gone.
  if (instance->weakrefs) PyObject_ClearWeakRefs(object);
  // A weak reference's callback may have filled the list.
  if (kept.count >= KeptObjects::kMost) return kept.freeObject(object);
  kept.objects[kept.count++] = object;  // it keeps its class's reference
}

PyObject* take(KeptObjects& kept) {
  if (kept.count == 0) return nullptr;
  PyObject* object = kept.objects[--kept.count];
  _Py_NewReference(object);
  return object;
}

}  // namespace pybind_velmora::scalar_free_list

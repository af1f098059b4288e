// Objects of the typed scalar classes and of Dictionary that die are kept, up to
// kMost per class, and the class's wrapper factory gives them out again over new
// values, the way the interpreter keeps the objects of its own small types (floats,
// tuples) for reuse. A function object returns a scalar on most calls (the count of an
// append, a flag), and making its object (the memory, the binding library's record of
// the instance, the C++ object) and taking it apart again was a tenth of appending a
// hundred rows. A strategy's loop over a message by symbol gets a dictionary object per
// symbol, all of which die when its callback returns: the list holds a message's worth.
//
// An object is kept only once it has died, after what its death does: its engine
// value is released and its weak references are cleared (their callbacks run), as
// they are when the object is freed. So a reused object is a new object over its new
// value to Python; only its address (id()) may be an earlier object's, as it may be
// when the allocator gives the memory again. Objects of Python subclasses, and any
// object the binding library set up otherwise (not owned, extra records, objects kept
// alive with it), are freed as before.
//
// Everything here runs under the interpreter lock.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"

namespace pybind_velmora::scalar_free_list {

struct KeptObjects {
  static constexpr int kMost = 64;
  PyTypeObject* type = nullptr;        // the class whose objects are kept
  destructor freeObject = nullptr;     // how the class frees its objects otherwise
  PyObject* objects[kMost] = {};       // dead objects, their values released
  int count = 0;
};

// Has the dying objects of `type` kept in `kept` through `dealloc`, which must be
// deallocKeeping of the class's C++ type.
void install(KeptObjects& kept, pybind11::handle type, destructor dealloc);
// Whether the dying `object` may be kept (an object of the class itself set up as the
// factory sets up its objects, and room in the list).
bool mayKeep(const KeptObjects& kept, PyObject* object);
// The C++ object of a Python object of a class registered with the binding library.
void* cppObjectOf(PyObject* object);
// Keeps the dying `object`, whose value is released: clears its weak references, then
// keeps it, or frees it as its class does when the list filled up meanwhile.
void keep(KeptObjects& kept, PyObject* object);
// A kept object, alive again with one reference; null when none is kept.
PyObject* take(KeptObjects& kept);

template <class T>
KeptObjects& keptObjectsOf() {
  static KeptObjects kept;
  return kept;
}

template <class T>
void deallocKeeping(PyObject* object) {
  KeptObjects& kept = keptObjectsOf<T>();
  if (!mayKeep(kept, object)) return kept.freeObject(object);
  // The object lets go of its value, and of whatever else its class's letGo() drops.
  T* native = static_cast<T*>(cppObjectOf(object));
  if constexpr (requires { native->letGo(); })
    native->letGo();
  else
    native->hold(vlm::ConstantPtr());
  keep(kept, object);
}

// Keeps the objects of the registered class `cls` (C++ type T) that die.
template <class T>
void keepDeadObjects(pybind11::handle cls) {
  install(keptObjectsOf<T>(), cls, &deallocKeeping<T>);
}

// A kept object of T's class over `value` (one reference); null when none is kept.
template <class T>
PyObject* reuse(const vlm::ConstantPtr& value) {
  PyObject* object = take(keptObjectsOf<T>());
  if (object) static_cast<T*>(cppObjectOf(object))->hold(value);
  return object;
}

// The wrapper factory of T's class: a kept object over `value`, or a new one made as
// the binding library's cast makes it. The class registered for T is looked up once:
// the library's own cast looks it up by the object's dynamic type (a hashed type name)
// on every call.
template <class T>
pybind11::object wrapReusing(const vlm::ConstantPtr& value) {
  static const pybind11::detail::type_info* info = nullptr;
  if (!info) info = pybind11::detail::get_type_info(typeid(T));
  if (PyObject* kept = reuse<T>(value)) return pybind11::reinterpret_steal<pybind11::object>(kept);
  auto object = std::make_unique<T>(value);
  if (!info) return pybind11::cast(std::move(object));
  pybind11::detail::cast_sources sources(static_cast<const void*>(object.get()), info);
  return pybind11::reinterpret_steal<pybind11::object>(pybind11::detail::type_caster_generic::cast(
      sources, pybind11::return_value_policy::take_ownership, pybind11::handle(), nullptr, nullptr, &object));
}

}  // namespace pybind_velmora::scalar_free_list

// Objects of the typed scalar classes that die are kept, a few per class, and the
// class's wrapper factory gives them out again over new values, the way the
// interpreter keeps the objects of its own small types (floats, tuples) for reuse. A
// function object returns a scalar on most calls (the count of an append, a flag), and
// making its object (the memory, the binding library's record of the instance, the
// C++ object) and taking it apart again was a tenth of appending a hundred rows.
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

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"

namespace pybind_velmora::scalar_free_list {

struct KeptObjects {
  static constexpr int kMost = 8;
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
  static_cast<T*>(cppObjectOf(object))->hold(vlm::ConstantPtr());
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

}  // namespace pybind_velmora::scalar_free_list

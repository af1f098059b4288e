// Python's garbage collector and the Python objects that value objects reach through
// engine values: a FunctionDef over a Python callable holds the callable inside its
// engine function, where the collector cannot see it, so a cycle through it (a strategy
// keeping an exception its callback caught, whose traceback holds a frame that holds the
// FunctionDef) would never be freed.
#pragma once

#include <typeinfo>

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"

namespace pybind_velmora::collected_references {

// Visits the Python objects held within the engine value `value` (the callables of
// Python functions and the objects of their last arguments, also inside partial
// applications), reached along engine values that each have one holder, the first the
// caller's `value` itself. What the engine or another object also holds stays out of
// the collector's view: it is never dropped while the engine may still call it. The
// interpreter lock is held.
int visit(const vlm::ConstantPtr& value, visitproc visitor, void* arg);
// Drops what visit visits, to break a cycle the collector found.
void clear(const vlm::ConstantPtr& value);

// The C++ object of `self`, an instance of a class bound to T (or of a Python subclass
// of one); null before it is made.
template <class T>
T* boundObject(PyObject* self) {
  auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
  auto held = instance->get_value_and_holder(pybind11::detail::get_type_info(typeid(T)), false);
  return held ? static_cast<T*>(held.value_ptr()) : nullptr;
}

// For pybind11::custom_type_setup of a class bound to T: the collector tracks its
// instances and reaches what T's
//   int traversePython(visitproc, void*) const;  void clearPython();
// visit and drop, after what the class's own slots did (the __dict__ of a class with
// dynamic attributes).
template <class T>
void setUp(PyHeapTypeObject* heapType) {
  PyTypeObject* type = &heapType->ht_type;
  static traverseproc baseTraverse = type->tp_traverse;
  static inquiry baseClear = type->tp_clear;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
    if (baseTraverse) {
      if (int stop = baseTraverse(self, visit, arg)) return stop;
    } else {
      Py_VISIT(Py_TYPE(self));
    }
    T* object = boundObject<T>(self);
    return object ? object->traversePython(visit, arg) : 0;
  };
  type->tp_clear = [](PyObject* self) -> int {
    if (baseClear) baseClear(self);
    if (T* object = boundObject<T>(self)) object->clearPython();
    return 0;
  };
}

}  // namespace pybind_velmora::collected_references

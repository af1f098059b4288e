// Python's garbage collector and the Python objects that value objects reach through
// engine values: a FunctionDef over a Python callable holds the callable inside its
// engine function, where the collector cannot see it, so a cycle through it (a strategy
// keeping an exception its callback caught, whose traceback holds a frame that holds the
// FunctionDef) would never be freed.
//
// Every engine function that reaches a Python callable (a Python function, a partial
// application of one or with one among its fixed arguments) has, while Python objects
// hold it, one collector node: a small object the collector tracks. Each Python holder of
// the function (a FunctionDef, a subscription's handler, the node of a partial
// application over it) references the node once for each engine reference it holds to
// the function. The node shows the collector what the function holds (the callable and
// the objects of its last arguments, or the nodes of the functions a partial application
// holds) only while every engine reference to the function is one of those: the function
// then lives exactly as long as its holders, however many Python objects share it (a
// function and the engine's partial application of it, kept side by side). Anything else
// that holds it (a session variable, a vector, a running engine, a call in progress)
// keeps it out of the collector's view: it is never shown nor cleared while the engine
// may still call it.
#pragma once

#include <typeinfo>

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"

namespace pybind_velmora::collected_references {

// The collector node a holder of `value` holds beside it, or an empty object when `value`
// reaches no Python callable (or the interpreter lock is not held).
pybind11::object nodeOf(const vlm::ConstantPtr& value);
// Visits `node` (what nodeOf gave) for a holder of `value` and `node`: only while `node`
// is the node of `value` (a holder whose value changed since leaves its old node
// unvisited).
int visit(const vlm::ConstantPtr& value, const pybind11::object& node, visitproc visitor, void* arg);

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

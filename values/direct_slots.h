// Type slots of the value classes answered by C functions of their own.
//
// A special method bound through the binding library reaches its C++ function the long
// way: the interpreter's generic slot looks the method up by name, binds it, and the
// library's dispatcher loads each argument before the call. For the operations a
// strategy makes once per row (d[key], float(x), next(it)) that way costs several times
// the operation itself, so the classes point these slots at functions that reach the
// C++ object directly. The methods stay bound by name as well (d.__getitem__(k) and
// the like answer as before), and a Python subclass that defines one of them gets the
// interpreter's slot for its own method, as with any class.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora::direct_slots {

// The C++ object of an instance of the bound class T. An instance whose type has one
// bound class on its line of bases (a simple layout) holds it as its value pointer;
// anything else takes the binding's cast, which raises for an object not initialised.
template <class T>
T& nativeOf(PyObject* self) {
  auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
  if (instance->simple_layout && instance->simple_value_holder[0]) return *static_cast<T*>(instance->simple_value_holder[0]);
  return pybind11::handle(self).cast<T&>();
}

// Runs the body of a slot: its result, or null with the Python exception the module's
// translators give a C++ error (as the binding's dispatcher would raise it).
template <class Body>
PyObject* answer(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    pybind11::detail::try_translate_exceptions();
    return nullptr;
  }
}

// Sets a slot of the bound class `cls` after its methods are bound: binding a special
// method by name points the slot at the generic look-up, so the slot is set last.
template <class Cls, class Setter>
void setSlot(Cls& cls, Setter&& set) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  set(type);
  PyType_Modified(type);
}

// obj[key] of the bound class T through T::OperatorGetItem.
template <class T>
PyObject* getItemSlot(PyObject* self, PyObject* key) {
  return answer([&] { return nativeOf<T>(self).OperatorGetItem(pybind11::reinterpret_borrow<pybind11::object>(key)).release().ptr(); });
}

template <class T, class Cls>
void answerGetItem(Cls& cls) {
  setSlot(cls, [](PyTypeObject* type) { type->tp_as_mapping->mp_subscript = &getItemSlot<T>; });
}

// float(obj) of the bound class T through `convert` (the function bound as __float__).
template <class T, class Arg, pybind11::float_ (*convert)(const Arg&)>
PyObject* floatSlot(PyObject* self) {
  return answer([&] { return convert(nativeOf<T>(self)).release().ptr(); });
}

template <class T, class Arg, pybind11::float_ (*convert)(const Arg&), class Cls>
void answerFloat(Cls& cls) {
  setSlot(cls, [](PyTypeObject* type) { type->tp_as_number->nb_float = &floatSlot<T, Arg, convert>; });
}

// iter(obj) of the bound class T through `iterate` (the function bound as __iter__), which
// takes the C++ object and the object itself.
template <class T, class Arg, pybind11::object (*iterate)(const Arg&, pybind11::handle)>
PyObject* iterSlot(PyObject* self) {
  return answer([&] { return iterate(nativeOf<T>(self), self).release().ptr(); });
}

template <class T, class Arg, pybind11::object (*iterate)(const Arg&, pybind11::handle), class Cls>
void answerIter(Cls& cls) {
  setSlot(cls, [](PyTypeObject* type) { type->tp_iter = &iterSlot<T, Arg, iterate>; });
}

// obj.name() of the bound class T through the member function `method`, as a method of
// the class that reaches it without the binding's dispatch. (One binding per `method`.)
template <class T, pybind11::object (T::*method)()>
PyObject* noArgumentMethod(PyObject* self, PyObject*) {
  return answer([&] { return (nativeOf<T>(self).*method)().release().ptr(); });
}

// Binds `def` (which must outlive the class: a static) as a method of the bound class,
// called by Python without the binding's dispatch.
template <class Cls>
void addMethod(Cls& cls, PyMethodDef& def) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  pybind11::object descriptor = pybind11::reinterpret_steal<pybind11::object>(PyDescr_NewMethod(type, &def));
  if (!descriptor) throw pybind11::error_already_set();
  cls.attr(def.ml_name) = descriptor;
}

template <class T, pybind11::object (T::*method)(), class Cls>
void answerNoArgumentMethod(Cls& cls, const char* name, const char* doc) {
  static PyMethodDef def = {name, &noArgumentMethod<T, method>, METH_NOARGS, doc};
  addMethod(cls, def);
}

}  // namespace pybind_velmora::direct_slots

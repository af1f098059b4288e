#include "values/iterator_classes.h"

#include "convert/converter.h"
#include "convert/wrapper_factory.h"
#include "engine/values/element_iterator.h"
#include "values/direct_slots.h"
#include "values/python_references.h"
#include "values/shared_table_lock.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace iterator_classes_detail {

// The value an engine iterator reads, when it is one that reads another value.
vlm::ConstantPtr iteratedValue(const vlm::ConstantPtr& iterator) {
  auto* elements = dynamic_cast<const vlm::ElementIterator*>(iterator.get());
  return elements ? elements->source() : vlm::ConstantPtr();
}

py::object iteratorOver(const vlm::ConstantPtr& value) {
  SharedTableLock lock(value);
  return py::cast(std::make_unique<CorvalithIterator>(value->getIterator(value)));
}

// The type's next slot: the next item, or null without an error at the end. C++
// errors become the Python exceptions the module's translators give them.
template <class T>
PyObject* nextSlot(PyObject* self) {
  return direct_slots::answer([&] { return direct_slots::nativeOf<T>(self).next(); });
}

// it.__next__() called by name: StopIteration at the end, set as a Python error.
template <class T>
PyObject* nextMethod(PyObject* self, PyObject*) {
  PyObject* item = nextSlot<T>(self);
  if (!item && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
  return item;
}

PyObject* selfMethod(PyObject* self, PyObject*) { return Py_NewRef(self); }

// Makes the bound class T a Python iterator whose items come from T::next() through
// the type's slots, without the binding's call dispatch. __iter__ and __next__ are
// methods of the same functions, for callers that name them; setting them would point
// the slots at a look-up of the methods, so the slots are set afterwards.
template <class T, class Cls>
void answerIteratorProtocol(Cls& cls) {
  static PyMethodDef iterDef = {"__iter__", &selfMethod, METH_NOARGS, "The iterator itself."};
  static PyMethodDef nextDef = {"__next__", &nextMethod<T>, METH_NOARGS, "The next item; StopIteration at the end."};
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  for (PyMethodDef* def : {&iterDef, &nextDef}) {
    py::object method = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, def));
    if (!method) throw py::error_already_set();
    cls.attr(def->ml_name) = method;
  }
  direct_slots::setSlot(cls, [](PyTypeObject* type) {
    type->tp_iter = PyObject_SelfIter;
    type->tp_iternext = &nextSlot<T>;
  });
}

}  // namespace iterator_classes_detail

PyObject* CorvalithIterator::next() {
  const vlm::ConstantPtr& iterator = checked();
  vlm::ConstantPtr item;
  {
    // A shared table is locked while a row is read: engine threads may append to it.
    SharedTableLock lock(iterator_classes_detail::iteratedValue(iterator));
    item = iterator->next();
  }
  return item ? wrapConstant(item).release().ptr() : nullptr;
}

py::object iterateValue(const CorvalithConstant& self) { return iterator_classes_detail::iteratorOver(self.checked()); }

py::object iterateKeys(const CorvalithConstant& self) {
  return iterator_classes_detail::iteratorOver(self.checked()->keys());
}

CorvalithDictionaryItemsIterator::CorvalithDictionaryItemsIterator(py::object owner, vlm::ConstantPtr dictionary,
                                                                   vlm::ConstantPtr keyIterator)
    : owner_(std::move(owner)), dictionary_(std::move(dictionary)), keyIterator_(std::move(keyIterator)) {}

CorvalithDictionaryItemsIterator::~CorvalithDictionaryItemsIterator() { dropPythonReference(owner_); }

PyObject* CorvalithDictionaryItemsIterator::next() {
  vlm::ConstantPtr key = keyIterator_->next();
  if (!key) return nullptr;
  py::object first = converter::Converter::toPython_Scalar(key);
  py::object second = wrapConstant(dictionary_->getMember(key));
  PyObject* pair = PyTuple_New(2);
  if (!pair) throw py::error_already_set();
  PyTuple_SET_ITEM(pair, 0, first.release().ptr());
  PyTuple_SET_ITEM(pair, 1, second.release().ptr());
  return pair;
}

void registerIteratorClass(py::module_& m) {
  py::class_<CorvalithIterator, CorvalithConstant> iterator(m, "Iterator", "An iterator over the elements or rows of a value.");
  iterator_classes_detail::answerIteratorProtocol<CorvalithIterator>(iterator);
}

void registerDictionaryItemClasses(py::module_& m) {
  py::class_<CorvalithDictionaryItems>(m, "DictionaryItems", "The (key, value) pairs of a Dictionary, as items() gives them.")
      .def("__iter__", [](py::object self) {
        const auto& view = self.cast<const CorvalithDictionaryItems&>();
        const vlm::ConstantPtr& dictionary = CorvalithConstant::checkedConstant(view.dictionary());
        vlm::ConstantPtr keys = dictionary->keys();
        return std::make_unique<CorvalithDictionaryItemsIterator>(self, dictionary, keys->getIterator(keys));
      });
  // An iterator that is its own iterable, as Python's iterators are.
  py::class_<CorvalithDictionaryItemsIterator> iterator(m, "DictionaryItemsIterator",
                                                         "An iterator over a Dictionary's (key, value) pairs.");
  iterator_classes_detail::answerIteratorProtocol<CorvalithDictionaryItemsIterator>(iterator);
}

}  // namespace pybind_velmora

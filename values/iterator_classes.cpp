#include "values/iterator_classes.h"

#include <utility>

#include "convert/container_factory.h"
#include "convert/wrapper_factory.h"
#include "engine/values/element_iterator.h"
#include "engine/values/pooled.h"
#include "values/direct_slots.h"
#include "values/python_references.h"
#include "values/scalar_free_list.h"
#include "values/shared_table_lock.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace iterator_classes_detail {

// The engine iterator `held` as one that reads another value, or null.
const vlm::ElementIterator* elementIterator(const vlm::Constant& held) {
  // (The exact class first: it is nearly always that one, and cheaper to tell.)
  if (typeid(held) == typeid(vlm::ElementIterator)) return static_cast<const vlm::ElementIterator*>(&held);
  return dynamic_cast<const vlm::ElementIterator*>(&held);
}

const vlm::ConstantPtr noValue;

// The value an engine iterator reads, when it is one that reads another value.
const vlm::ConstantPtr& iteratedValue(const vlm::ConstantPtr& iterator) {
  const vlm::ElementIterator* elements = elementIterator(*iterator);
  return elements ? elements->source() : noValue;
}

py::object iteratorOver(const vlm::ConstantPtr& value) {
  vlm::ConstantPtr iterator;
  {
    SharedTableLock lock(value);
    iterator = value->getIterator(value);
  }
  return scalar_free_list::wrapReusing<CorvalithIterator>(iterator);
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
  direct_slots::addMethod(cls, iterDef);
  direct_slots::addMethod(cls, nextDef);
  direct_slots::setSlot(cls, [](PyTypeObject* type) {
    type->tp_iter = PyObject_SelfIter;
    type->tp_iternext = &nextSlot<T>;
  });
}

}  // namespace iterator_classes_detail

CorvalithIterator::~CorvalithIterator() { dropPythonReference(containerObject_); }

void CorvalithIterator::follow(py::handle object, const CorvalithConstant& container) {
  containerObject_ = py::reinterpret_borrow<py::object>(object);
  container_ = &container;
}

void CorvalithIterator::letGo() {
  hold(vlm::ConstantPtr());
  container_ = nullptr;
  py::object container = std::move(containerObject_);
}

void CorvalithIterator::followContainer() {
  // (The held iterator reads the container's value: iterateValue follows no other.)
  const vlm::ConstantPtr& now = container_->constant;
  const auto& elements = static_cast<const vlm::ElementIterator&>(*constant);
  if (now && now.get() != elements.source().get()) hold(elements.continuedOver(now));
}

PyObject* CorvalithIterator::next() {
  const vlm::ConstantPtr& iterator = checked();
  if (container_) followContainer();
  vlm::ConstantPtr item;
  {
    // A shared table is locked while a row is read: engine threads may append to it.
    SharedTableLock lock(iterator_classes_detail::iteratedValue(iterator));
    item = iterator->next();
  }
  return item ? wrapConstant(item).release().ptr() : nullptr;
}

py::object iterateValue(const CorvalithConstant& self, py::handle object) {
  const vlm::ConstantPtr& value = self.checked();
  py::object iterator = iterator_classes_detail::iteratorOver(value);
  // An iterator kept past the call that received a live message value reads what the
  // value held then.
  if (value->isPooled()) {
    auto& native = direct_slots::nativeOf<CorvalithIterator>(iterator.ptr());
    if (iterator_classes_detail::iteratedValue(native.constant).get() == value.get()) native.follow(object, self);
  }
  return iterator;
}

py::object iterateKeys(const CorvalithConstant& self) {
  return iterator_classes_detail::iteratorOver(self.checked()->keys());
}

CorvalithDictionaryItemsIterator::CorvalithDictionaryItemsIterator(py::object owner, vlm::ConstantPtr dictionary,
                                                                   vlm::ConstantPtr keyIterator)
    : owner_(std::move(owner)), dictionary_(std::move(dictionary)), keyIterator_(std::move(keyIterator)) {}

CorvalithDictionaryItemsIterator::~CorvalithDictionaryItemsIterator() {
  dropPythonReference(lastPair_);
  dropPythonReference(owner_);
}

PyObject* CorvalithDictionaryItemsIterator::rewritablePair(bool pooled) const {
  // Held by this iterator alone (and by its note as a hand-out), without weak references,
  // still over the vector it was made over (not a detached copy) and that vector held by
  // the object alone.
  if (!lastPair_ || referencedBeyond(lastPair_.ptr(), 1 + static_cast<Py_ssize_t>(lastPairNoted_))) return nullptr;
  CorvalithConstant* held = asValueObject(lastPair_);
  if (!held || held->constant.get() != lastVector_ || lastVector_->refCount() != 1) return nullptr;
  return lastVector_->isPooled() == pooled ? lastPair_.ptr() : nullptr;
}

PyObject* CorvalithDictionaryItemsIterator::next() {
  vlm::ConstantPtr key = keyIterator_->next();
  if (!key) return nullptr;
  vlm::ConstantPtr value = dictionary_->get(key);
  // A pair that holds a live message value is kept as the message is.
  const bool pooled = key->isPooled() || value->isPooled();
  if (PyObject* again = rewritablePair(pooled)) {
    auto* vector = const_cast<vlm::Constant*>(lastVector_);
    vector->set(0, key);
    vector->set(1, value);
    return Py_NewRef(again);
  }
  vlm::VectorPtr pair = createTypedVector(TypeDescriptor(vlm::DT_ANY), 2, 2);
  pair->set(0, key);
  pair->set(1, value);
  if (pooled) pair->setPooled(true);
  py::object object = wrapConstantUnnoted(pair);
  lastPairNoted_ = pooled && notePooledHandOut(object.ptr());
  lastVector_ = pair.get();
  lastPair_ = object;
  return object.release().ptr();
}

namespace iterator_classes_detail {

bool detachPooledDictionary(vlm::ConstantPtr& dictionary) {
  if (!dictionary || !dictionary->isPooled()) return false;
  dictionary = vlm::detachPooled(dictionary);
  return true;
}

// The Python object of a new native object, noted when `dictionary` is pooled.
template <class T>
py::object notedIfPooled(std::unique_ptr<T> native, const vlm::ConstantPtr& dictionary) {
  py::object object = py::cast(std::move(native));
  if (dictionary->isPooled()) notePooledHandOut(object.ptr());
  return object;
}

}  // namespace iterator_classes_detail

bool CorvalithDictionaryItems::detach() { return iterator_classes_detail::detachPooledDictionary(dictionary_); }

bool CorvalithDictionaryItemsIterator::detach() { return iterator_classes_detail::detachPooledDictionary(dictionary_); }

py::object dictionaryItems(const vlm::ConstantPtr& dictionary) {
  return iterator_classes_detail::notedIfPooled(std::make_unique<CorvalithDictionaryItems>(dictionary), dictionary);
}

bool detachDictionaryItems(PyObject* object) {
  static PyTypeObject* const viewClass = reinterpret_cast<PyTypeObject*>(py::type::of<CorvalithDictionaryItems>().ptr());
  static PyTypeObject* const iteratorClass =
      reinterpret_cast<PyTypeObject*>(py::type::of<CorvalithDictionaryItemsIterator>().ptr());
  if (PyObject_TypeCheck(object, viewClass))
    return direct_slots::nativeOf<CorvalithDictionaryItems>(object).detach();
  if (PyObject_TypeCheck(object, iteratorClass))
    return direct_slots::nativeOf<CorvalithDictionaryItemsIterator>(object).detach();
  return false;
}

void registerIteratorClass(py::module_& m) {
  py::class_<CorvalithIterator, CorvalithConstant> iterator(m, "Iterator", "An iterator over the elements or rows of a value.");
  iterator_classes_detail::answerIteratorProtocol<CorvalithIterator>(iterator);
  // Unpacking a pair of items() makes one per pair.
  scalar_free_list::keepDeadObjects<CorvalithIterator>(iterator);
}

void registerDictionaryItemClasses(py::module_& m) {
  py::class_<CorvalithDictionaryItems>(m, "DictionaryItems", "The (key, value) pairs of a Dictionary, as items() gives them.")
      .def("__iter__", [](py::object self) {
        const auto& view = self.cast<const CorvalithDictionaryItems&>();
        const vlm::ConstantPtr& dictionary = CorvalithConstant::checkedConstant(view.dictionary());
        vlm::ConstantPtr keys = dictionary->keys();
        return iterator_classes_detail::notedIfPooled(
            std::make_unique<CorvalithDictionaryItemsIterator>(self, dictionary, keys->getIterator(keys)), dictionary);
      });
  // An iterator that is its own iterable, as Python's iterators are.
  py::class_<CorvalithDictionaryItemsIterator> iterator(m, "DictionaryItemsIterator",
                                                         "An iterator over a Dictionary's (key, value) pairs.");
  iterator_classes_detail::answerIteratorProtocol<CorvalithDictionaryItemsIterator>(iterator);
}

}  // namespace pybind_velmora

#include "values/iterator_classes.h"

#include "convert/wrapper_factory.h"
#include "engine/util/util.h"
#include "engine/values/element_iterator.h"
#include "engine/values/vector.h"
#include "module/exceptions.h"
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

}  // namespace iterator_classes_detail

py::object CorvalithIterator::next() {
  const vlm::ConstantPtr& iterator = checked();
  vlm::ConstantPtr item;
  {
    // A shared table is locked while a row is read: engine threads may append to it.
    SharedTableLock lock(iterator_classes_detail::iteratedValue(iterator));
    item = iterator->next();
  }
  if (!item) throw py::stop_iteration();
  return wrapConstant(item);
}

py::object iterateValue(const CorvalithConstant& self) { return iterator_classes_detail::iteratorOver(self.checked()); }

py::object iterateKeys(const CorvalithConstant& self) {
  return iterator_classes_detail::iteratorOver(self.checked()->keys());
}

CorvalithDictionaryItemsIterator::CorvalithDictionaryItemsIterator(py::object owner, vlm::ConstantPtr dictionary,
                                                                   vlm::ConstantPtr keyIterator)
    : owner_(std::move(owner)), dictionary_(std::move(dictionary)), keyIterator_(std::move(keyIterator)) {}

CorvalithDictionaryItemsIterator::~CorvalithDictionaryItemsIterator() { dropPythonReference(owner_); }

py::object CorvalithDictionaryItemsIterator::next() {
  vlm::ConstantPtr key = keyIterator_->next();
  if (!key) throw py::stop_iteration();
  vlm::VectorPtr pair = vlm::Util::createVector(vlm::DT_ANY, 2, 2);
  pair->set(0, key);
  pair->set(1, dictionary_->getMember(key));
  return wrapConstant(pair);
}

void registerIteratorClass(py::module_& m) {
  py::class_<CorvalithIterator, CorvalithConstant>(m, "Iterator", "An iterator over the elements or rows of a value.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &CorvalithIterator::next);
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
  py::class_<CorvalithDictionaryItemsIterator>(m, "DictionaryItemsIterator", "An iterator over a Dictionary's (key, value) pairs.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &CorvalithDictionaryItemsIterator::next);
}

}  // namespace pybind_velmora

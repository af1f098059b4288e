// Python iteration over engine values: Iterator over the engine's iterator of a
// value (or of a set's or dictionary's keys), and the items view of a dictionary,
// whose iterator yields each key, as the plain Python value to_dict() gives it, with its
// value object as a Python tuple.
//
// Both iterator classes answer Python's iterator protocol through the type's own
// next slot: the end of the items is a null result without a Python error set, as
// Python's own iterators do, so a loop ends without any exception, C++ or Python.
#pragma once

#include <pybind11/pybind11.h>

#include "values/value_object.h"

namespace pybind_velmora {

class CorvalithIterator : public HeldValueObject {
 public:
  using HeldValueObject::HeldValueObject;
  pybind11::object getDataForm() override { return dataFormObject(checked()->getForm()); }
  std::string OperatorRepr() override { return getString(); }
  // A new reference to the next value, or null at the end (no Python error set).
  PyObject* next();
};

// A new Iterator over the held value's items, or over its keys.
pybind11::object iterateValue(const CorvalithConstant& self);
pybind11::object iterateKeys(const CorvalithConstant& self);

// Dictionary.items(): a view of one dictionary.
class CorvalithDictionaryItems {
 public:
  explicit CorvalithDictionaryItems(vlm::ConstantPtr dictionary) : dictionary_(std::move(dictionary)) {}
  const vlm::ConstantPtr& dictionary() const { return dictionary_; }

 private:
  vlm::ConstantPtr dictionary_;
};

class CorvalithDictionaryItemsIterator {
 public:
  // `owner` is the Python view, kept alive while the iterator lives.
  CorvalithDictionaryItemsIterator(pybind11::object owner, vlm::ConstantPtr dictionary, vlm::ConstantPtr keyIterator);
  ~CorvalithDictionaryItemsIterator();
  // A new (key, value) tuple, the key a plain Python value and the value a value object
  // read now, or null at the end (no Python error set).
  PyObject* next();

 private:
  pybind11::object owner_;
  vlm::ConstantPtr dictionary_;
  vlm::ConstantPtr keyIterator_;
};

void registerIteratorClass(pybind11::module_& m);
void registerDictionaryItemClasses(pybind11::module_& m);

}  // namespace pybind_velmora

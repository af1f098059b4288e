// Python iteration over engine values: Iterator over the engine's iterator of a
// value (or of a set's or dictionary's keys), and the items view of a dictionary,
// whose iterator yields each key with its value as a two-element ANY vector.
#pragma once

#include <pybind11/pybind11.h>

#include "values/value_object.h"

namespace pybind_velmora {

class CorvalithIterator : public HeldValueObject {
 public:
  using HeldValueObject::HeldValueObject;
  pybind11::object getDataForm() override { return dataFormObject(checked()->getForm()); }
  std::string OperatorRepr() override { return getString(); }
  // The next value; Python's StopIteration at the end.
  pybind11::object next();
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
  // The next key with its value, read now; StopIteration at the end.
  pybind11::object next();

 private:
  pybind11::object owner_;
  vlm::ConstantPtr dictionary_;
  vlm::ConstantPtr keyIterator_;
};

void registerIteratorClass(pybind11::module_& m);
void registerDictionaryItemClasses(pybind11::module_& m);

}  // namespace pybind_velmora

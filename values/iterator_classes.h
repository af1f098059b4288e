// Python iteration over engine values: Iterator over the engine's iterator of a
// value (or of a set's or dictionary's keys), and the items view of a dictionary,
// whose iterator yields each key with its value as a two-element AnyVector (so
// `for k, v in d.items()` unpacks them, k of the class `for k in d` gives). The keys
// are those of the dictionary when the iterator is made; each value is read when its
// pair is made.
//
// Both iterator classes answer Python's iterator protocol through the type's own
// next slot: the end of the items is a null result without a Python error set, as
// Python's own iterators do, so a loop ends without any exception, C++ or Python.
#pragma once

#include <pybind11/pybind11.h>

#include "values/value_object.h"

namespace pybind_velmora {

// An Iterator over a pooled value (a level array of a message, a pair of its items()) holds
// the object it iterates: when Python keeps that object past the call that received it
// (this iterator keeps it), the object gets a detached copy of its value at the call's
// end, and the iterator goes on over the copy from where it is.
class CorvalithIterator : public HeldValueObject {
 public:
  using HeldValueObject::HeldValueObject;
  ~CorvalithIterator() override;
  pybind11::object getDataForm() override { return dataFormObject(checked()->getForm()); }
  std::string OperatorRepr() override { return getString(); }
  // A new reference to the next value, or null at the end (no Python error set).
  PyObject* next();
  // Iterates the value of `object`, whose C++ object is `container`, over which the held
  // engine iterator was made.
  void follow(pybind11::handle object, const CorvalithConstant& container);
  // For the free list: drops the engine iterator and the object it follows.
  void letGo();

 private:
  // The held iterator goes on over the followed object's value, if that changed.
  void followContainer();

  pybind11::object containerObject_;
  const CorvalithConstant* container_ = nullptr;
};

// A new Iterator over the held value's items (`object` is the value object itself), or
// over its keys.
pybind11::object iterateValue(const CorvalithConstant& self, pybind11::handle object);
pybind11::object iterateKeys(const CorvalithConstant& self);

// Dictionary.items(): a view of one dictionary.
// Over a pooled dictionary (a message), the view, its iterators and the pairs they give
// are noted as hand-outs of the call that received it: one that Python keeps past the call
// reads a copy of the dictionary as it was then (values/pooled_hand_out.h).
class CorvalithDictionaryItems {
 public:
  explicit CorvalithDictionaryItems(vlm::ConstantPtr dictionary) : dictionary_(std::move(dictionary)) {}
  const vlm::ConstantPtr& dictionary() const { return dictionary_; }
  // Holds a detached copy of a pooled dictionary; whether it did.
  bool detach();

 private:
  vlm::ConstantPtr dictionary_;
};

class CorvalithDictionaryItemsIterator {
 public:
  // `owner` is the Python view, kept alive while the iterator lives.
  CorvalithDictionaryItemsIterator(pybind11::object owner, vlm::ConstantPtr dictionary, vlm::ConstantPtr keyIterator);
  ~CorvalithDictionaryItemsIterator();
  // A new AnyVector of the next key and its value read now, or null at the end (no
  // Python error set).
  PyObject* next();
  // Reads the remaining pairs from a detached copy of a pooled dictionary; whether it did.
  bool detach();

 private:
  // The object of the pair given last (owned; null before the first) and the engine
  // vector it was given over. A loop that unpacks each pair and drops it gets the same
  // object and vector again with the next key and value: nothing else can see them.
  PyObject* rewritablePair(bool pooled) const;

  pybind11::object owner_;
  vlm::ConstantPtr dictionary_;
  vlm::ConstantPtr keyIterator_;
  pybind11::object lastPair_;
  const vlm::Constant* lastVector_ = nullptr;
  bool lastPairNoted_ = false;
};

// A new items view of `dictionary` (not empty), noted when the dictionary is pooled.
pybind11::object dictionaryItems(const vlm::ConstantPtr& dictionary);
// Gives the items view or items iterator `object` a detached copy of its pooled dictionary;
// whether it did (false for any other object).
bool detachDictionaryItems(PyObject* object);

void registerIteratorClass(pybind11::module_& m);
void registerDictionaryItemClasses(pybind11::module_& m);

}  // namespace pybind_velmora

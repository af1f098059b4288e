// The container classes: Vector (with AnyVector, ArrayVector and Matrix), Pair, Set,
// Dictionary, Table and Unknown. Each answers `form` with its own data form and
// `type` and `str` with the held value's; its representation frames the engine text.
#pragma once

#include <pybind11/pybind11.h>

#include "values/value_object.h"

namespace pybind_velmora {

class CorvalithVector : public HeldValueObject {
 public:
  using HeldValueObject::HeldValueObject;
  pybind11::object getDataForm() override { return dataFormObject(vlm::DF_VECTOR); }
  std::string OperatorRepr() override;
  virtual pybind11::object toNumpy();
  virtual pybind11::object toList();
};

class CorvalithAnyVector : public CorvalithVector {
 public:
  using CorvalithVector::CorvalithVector;
  std::string OperatorRepr() override { return "AnyVector(" + getString() + ")"; }
};

class CorvalithArrayVector : public CorvalithVector {
 public:
  using CorvalithVector::CorvalithVector;
  std::string OperatorRepr() override;
};

class CorvalithMatrix : public CorvalithVector {
 public:
  using CorvalithVector::CorvalithVector;
  pybind11::object getDataForm() override { return dataFormObject(vlm::DF_MATRIX); }
  std::string OperatorRepr() override;
  // A two-dimensional array; the list form is the list of the columns.
  pybind11::object toNumpy() override;
  pybind11::object toList() override;
};

class CorvalithPair : public HeldValueObject {
 public:
  using HeldValueObject::HeldValueObject;
  pybind11::object getDataForm() override { return dataFormObject(vlm::DF_PAIR); }
  std::string OperatorRepr() override;
  pybind11::object toList();
};

class CorvalithSet : public HeldValueObject {
 public:
  using HeldValueObject::HeldValueObject;
  pybind11::object getDataForm() override { return dataFormObject(vlm::DF_SET); }
  std::string OperatorRepr() override;
  virtual pybind11::object toSet();
};

class CorvalithDictionary : public HeldValueObject {
 public:
  using HeldValueObject::HeldValueObject;
  pybind11::object getDataForm() override { return dataFormObject(vlm::DF_DICTIONARY); }
  // Always DICTIONARY: the key and value types show in the representation only.
  pybind11::object getDataType() override { return dataTypeObject(vlm::DT_DICTIONARY); }
  std::string OperatorRepr() override;
  virtual pybind11::object toDict();
};

class CorvalithTable : public HeldValueObject {
 public:
  CorvalithTable() = default;
  // Wraps an engine table and gives it a fresh variable name when it has none (or
  // when its name must be a variable name and is not one).
  explicit CorvalithTable(const vlm::ConstantPtr& table);
  pybind11::object getDataForm() override { return dataFormObject(vlm::DF_TABLE); }
  std::string OperatorRepr() override { return getString(); }

  pybind11::object name() const;
  pybind11::dict types() const;
  bool isShared() const;
  // Shares the table under `name`; the same Python object is returned by the binding.
  void share(const std::string& name, bool readonly);
  // A column by attribute name; in a MetaCode context, the column reference.
  pybind11::object column(const std::string& name) const;
  pybind11::object toPandas() const;
};

// Engine values of forms and types that no other class covers.
class CorvalithUnknown : public HeldValueObject {
 public:
  using HeldValueObject::HeldValueObject;
  pybind11::object getDataForm() override { return dataFormObject(checked()->getForm()); }
  std::string OperatorRepr() override { return "Unknown(" + getString() + ")"; }
};

// Vector ... Table, with DictionaryItems and DictionaryItemsIterator after Dictionary.
void registerContainerClasses(pybind11::module_& m);
void registerUnknownClass(pybind11::module_& m);

}  // namespace pybind_velmora

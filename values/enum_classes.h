// Named engine integers: EnumInt and its families DataType (a type code with its
// decimal scale, packed in one value), DataForm, ObjectType, LogLevel and
// PartitionType, and the module's enum constants (ALL ... HASH).
//
// The held engine value is a vlm::EnumInt: its text is the name, its integer the
// value. A DataType of a decimal type, or of an array of one, packs its code and
// scale as 0x80000000 | scale << 16 | code; every other DataType is its code.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "values/value_object.h"

namespace pybind_velmora {

// The family of an enum object.
enum EnumKind : int {
  ENUM_PLAIN = 0,
  ENUM_DATA_TYPE = 1,
  ENUM_DATA_FORM = 2,
  ENUM_OBJECT_TYPE = 3,
  ENUM_LOG_LEVEL = 4,
  ENUM_PARTITION_TYPE = 5,
};

class CorvalithEnumInt : public CorvalithScalar {
 public:
  CorvalithEnumInt(const std::string& name, int value, int kind);
  CorvalithEnumInt(const CorvalithEnumInt&) = default;
  ~CorvalithEnumInt() override;

  int value() const;
  int kind() const noexcept { return kind_; }
  // The callable that indexing a DataForm calls; None clears it.
  void setFunction(const pybind11::object& function);

  pybind11::object getDataType() override;
  pybind11::object OperatorInt() override;
  std::string OperatorStr() override { return getString(); }
  std::string OperatorRepr() override;
  // A DataForm with a function set: function(form name, key); otherwise None.
  pybind11::object OperatorGetItem(const pybind11::object& key) override;
  pybind11::object toPython() override { return OperatorInt(); }

 protected:
  // The opening of the representation: "<class>(".
  virtual const char* reprPrefix() const { return "EnumInt("; }

 private:
  int kind_;
  pybind11::object function_;  // empty stands for None
};

class CorvalithDataType : public CorvalithEnumInt {
 public:
  // `scale` is vlm::DECIMAL_SCALE_NONE when none is given (read as 0 for decimals).
  CorvalithDataType(int type, int scale);
  // As the constructor, but refuses what no engine value can have: a decimal scale
  // outside 0 .. the type's maximum, and arrays of arrays (DataError).
  static std::unique_ptr<CorvalithDataType> checked(int type, int scale);
  // The value and the name a DataType of `type` and `scale` has.
  static int valueOf(int type, int scale);
  static std::string nameOf(int type, int scale);
  // The type and scale back from a DataType value (scale none for non-decimals).
  static void unpack(int value, int& type, int& scale);

 protected:
  const char* reprPrefix() const override { return "DataType("; }
};

class CorvalithDataForm : public CorvalithEnumInt {
 public:
  explicit CorvalithDataForm(int form);

 protected:
  const char* reprPrefix() const override { return "DataForm("; }
};

class CorvalithObjectType : public CorvalithEnumInt {
 public:
  CorvalithObjectType(const std::string& name, int value) : CorvalithEnumInt(name, value, ENUM_OBJECT_TYPE) {}

 protected:
  const char* reprPrefix() const override { return "ObjectType("; }
};

class CorvalithLogLevel : public CorvalithEnumInt {
 public:
  CorvalithLogLevel(const std::string& name, int value) : CorvalithEnumInt(name, value, ENUM_LOG_LEVEL) {}

 protected:
  const char* reprPrefix() const override { return "LogLevel("; }
};

class CorvalithPartitionType : public CorvalithEnumInt {
 public:
  CorvalithPartitionType(const std::string& name, int value) : CorvalithEnumInt(name, value, ENUM_PARTITION_TYPE) {}

 protected:
  const char* reprPrefix() const override { return "PartitionType("; }
};

// EnumInt, DataType, DataForm, ObjectType, LogLevel and PartitionType.
void registerEnumClasses(pybind11::module_& m);
// create_type_enum, create_array_type_enum, create_form_enum and the 59 constants.
void registerEnumConstants(pybind11::module_& m);

}  // namespace pybind_velmora

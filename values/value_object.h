// The base of every Python value class: a Python object that holds one counted
// engine constant (or none, for the objects the no-argument constructors make, which
// Python subclasses fill with behaviour of their own).
//
// The Python special methods reach a value through the virtual operations below, so
// that every class answers them in its own way and Python subclasses of Constant,
// Scalar and Vector can answer them in Python (trampolines.h). Engine operations run
// on the heap of the calling thread's current context and their results come back
// through the wrapper factory as new value objects.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"

namespace pybind_velmora {

class CorvalithConstant {
 public:
  CorvalithConstant() = default;
  // Holds `value` (one counted reference) and clears its temporary flag: it now has a
  // holder outside the expression that made it. An empty pointer gives an empty object.
  explicit CorvalithConstant(const vlm::ConstantPtr& value);
  CorvalithConstant(const CorvalithConstant&) = default;
  // Holds `value` instead, as the constructor does (an object given out again).
  void hold(const vlm::ConstantPtr& value);
  CorvalithConstant& operator=(const CorvalithConstant&) = default;
  virtual ~CorvalithConstant() = default;

  // The held constant; InterfaceError "Invalid Reference of Object." when there is none.
  static const vlm::ConstantPtr& checkedConstant(const vlm::ConstantPtr& holder);
  const vlm::ConstantPtr& checked() const { return checkedConstant(constant); }
  // The engine text of the held value, bytes that begin no UTF-8 sequence escaped.
  std::string getString() const;
  // A new DataType object of the held value's type code and scale.
  pybind11::object heldDataType() const;

  // ---- virtual operations (the Python methods of Constant dispatch to them) ----------
  virtual bool isNull();
  virtual pybind11::object getDataForm() = 0;
  virtual pybind11::object getDataType() = 0;
  virtual pybind11::object OperatorBool();
  virtual pybind11::object OperatorInt();
  virtual std::string OperatorStr() = 0;
  virtual std::string OperatorRepr() = 0;
  virtual pybind11::object OperatorGetItem(const pybind11::object& index);
  virtual void OperatorSetItem(const pybind11::object& index, const pybind11::object& value);
  virtual pybind11::object OperatorContains(const pybind11::object& item);
  virtual pybind11::object OperatorNeg();
  virtual pybind11::object OperatorAbs();
  virtual pybind11::object OperatorAdd(const pybind11::object& other);
  virtual pybind11::object OperatorAddR(const pybind11::object& other);
  virtual pybind11::object OperatorSub(const pybind11::object& other);
  virtual pybind11::object OperatorSubR(const pybind11::object& other);
  virtual pybind11::object OperatorMul(const pybind11::object& other);
  virtual pybind11::object OperatorMulR(const pybind11::object& other);
  virtual pybind11::object OperatorTrueDiv(const pybind11::object& other);
  virtual pybind11::object OperatorTrueDivR(const pybind11::object& other);
  virtual pybind11::object OperatorFloorDiv(const pybind11::object& other);
  virtual pybind11::object OperatorFloorDivR(const pybind11::object& other);
  virtual pybind11::object OperatorMod(const pybind11::object& other);
  virtual pybind11::object OperatorModR(const pybind11::object& other);
  virtual pybind11::object OperatorPow(const pybind11::object& other);
  virtual pybind11::object OperatorPowR(const pybind11::object& other);
  virtual pybind11::object OperatorLT(const pybind11::object& other);
  virtual pybind11::object OperatorLE(const pybind11::object& other);
  virtual pybind11::object OperatorEQ(const pybind11::object& other);
  virtual pybind11::object OperatorNE(const pybind11::object& other);
  virtual pybind11::object OperatorGT(const pybind11::object& other);
  virtual pybind11::object OperatorGE(const pybind11::object& other);
  virtual pybind11::object OperatorAnd(const pybind11::object& other);
  virtual pybind11::object OperatorAndR(const pybind11::object& other);
  virtual pybind11::object OperatorOr(const pybind11::object& other);
  virtual pybind11::object OperatorOrR(const pybind11::object& other);
  virtual pybind11::object OperatorXor(const pybind11::object& other);
  virtual pybind11::object OperatorXorR(const pybind11::object& other);

  vlm::ConstantPtr constant;
};

// The scalar base: every scalar class, the enum classes, MetaCode and FunctionDef.
class CorvalithScalar : public CorvalithConstant {
 public:
  using CorvalithConstant::CorvalithConstant;
  pybind11::object getDataForm() override;
  // A plain Python value of the scalar.
  virtual pybind11::object toPython() = 0;
};

// Value classes whose form is fixed and whose type and text are the held value's:
// the containers, tables and unknown values.
class HeldValueObject : public CorvalithConstant {
 public:
  using CorvalithConstant::CorvalithConstant;
  pybind11::object getDataType() override { return heldDataType(); }
  std::string OperatorStr() override { return getString(); }
};

// A new DataForm object of `form`.
pybind11::object dataFormObject(int form);
// A new DataType object of `type` and `scale` (vlm::DECIMAL_SCALE_NONE for none).
pybind11::object dataTypeObject(int type, int scale = vlm::DECIMAL_SCALE_NONE);
// The name a DataType object of the held value's type and scale carries.
std::string heldTypeName(const vlm::ConstantPtr& value);

// Text for Python: decoded as UTF-8, with bytes that still do not decode (overlong
// forms, encoded surrogates) written as backslash escapes, so that printing engine
// data never fails.
pybind11::str decodeForDisplay(const std::string& text);

// The value object `object` is, or null when it is not one.
CorvalithConstant* asValueObject(pybind11::handle object);

void registerConstantClass(pybind11::module_& m);
void registerScalarClass(pybind11::module_& m);

}  // namespace pybind_velmora

// MetaCode: Python objects over engine code (CODE scalars). Python operators on them
// compute nothing: each builds a larger engine expression of the code and the other
// operand. `eval` evaluates the code, on the current heap or a connection's.
#pragma once

#include <pybind11/pybind11.h>

#include "values/value_object.h"

namespace pybind_velmora {

class CorvalithMetaCode : public CorvalithScalar {
 public:
  using CorvalithScalar::CorvalithScalar;
  pybind11::object getDataType() override { return dataTypeObject(vlm::DT_CODE); }
  std::string OperatorStr() override { return getString(); }
  std::string OperatorRepr() override;
  pybind11::object toPython() override;
  // Evaluates the code on the heap of `conn.__cv_connection__`, or on the current heap
  // when `conn` is None.
  pybind11::object eval(const pybind11::object& conn);

  pybind11::object OperatorNeg() override;
  pybind11::object OperatorAbs() override;
  pybind11::object OperatorAdd(const pybind11::object& other) override;
  pybind11::object OperatorAddR(const pybind11::object& other) override;
  pybind11::object OperatorSub(const pybind11::object& other) override;
  pybind11::object OperatorSubR(const pybind11::object& other) override;
  pybind11::object OperatorMul(const pybind11::object& other) override;
  pybind11::object OperatorMulR(const pybind11::object& other) override;
  pybind11::object OperatorTrueDiv(const pybind11::object& other) override;
  pybind11::object OperatorTrueDivR(const pybind11::object& other) override;
  pybind11::object OperatorFloorDiv(const pybind11::object& other) override;
  pybind11::object OperatorFloorDivR(const pybind11::object& other) override;
  pybind11::object OperatorMod(const pybind11::object& other) override;
  pybind11::object OperatorModR(const pybind11::object& other) override;
  pybind11::object OperatorPow(const pybind11::object& other) override;
  pybind11::object OperatorPowR(const pybind11::object& other) override;
  pybind11::object OperatorLT(const pybind11::object& other) override;
  pybind11::object OperatorLE(const pybind11::object& other) override;
  pybind11::object OperatorEQ(const pybind11::object& other) override;
  pybind11::object OperatorNE(const pybind11::object& other) override;
  pybind11::object OperatorGT(const pybind11::object& other) override;
  pybind11::object OperatorGE(const pybind11::object& other) override;
  pybind11::object OperatorAnd(const pybind11::object& other) override;
  pybind11::object OperatorAndR(const pybind11::object& other) override;
  pybind11::object OperatorOr(const pybind11::object& other) override;
  pybind11::object OperatorOrR(const pybind11::object& other) override;
  pybind11::object OperatorXor(const pybind11::object& other) override;
  pybind11::object OperatorXorR(const pybind11::object& other) override;
};

void registerMetaCodeClass(pybind11::module_& m);

}  // namespace pybind_velmora

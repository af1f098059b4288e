// Python subclasses of Constant, Scalar and Vector answer the virtual operations with
// Python methods named after the native operation (OperatorStr, getDataType, toList
// ...), not after the Python special method. An operation the subclass does not
// define raises "Tried to call pure virtual function "<class>::<operation>"": there
// is no fallback to the base class's own answer.
#pragma once

#include <pybind11/pybind11.h>

#include "values/container_classes.h"
#include "values/value_object.h"

namespace pybind_velmora {

namespace trampoline_detail {

// The Python method `name` that the object's Python class defines, or an empty
// function, looked up under the registered class `Base`. Callers hold the
// interpreter lock (every override below takes it first: engine threads may reach a
// trampoline).
template <class Base>
pybind11::function findOverride(const Base* self, const char* name) {
  return pybind11::get_override(self, name);
}

[[noreturn]] inline void raisePureVirtual(const char* qualifiedName) {
  pybind11::pybind11_fail(std::string("Tried to call pure virtual function \"") + qualifiedName + "\"");
}

template <class Base>
pybind11::object callOverride(const Base* self, const char* name, const char* qualifiedName) {
  pybind11::function override = findOverride(self, name);
  if (!override) raisePureVirtual(qualifiedName);
  return override();
}

template <class Base>
pybind11::object callOverride(const Base* self, const char* name, const char* qualifiedName,
                              const pybind11::object& argument) {
  pybind11::function override = findOverride(self, name);
  if (!override) raisePureVirtual(qualifiedName);
  return override(argument);
}

// The override's result, with the interpreter lock held throughout.
template <class Base>
pybind11::object objectOverride(const Base* self, const char* name, const char* qualifiedName) {
  pybind11::gil_scoped_acquire gil;
  return callOverride(self, name, qualifiedName);
}

// Text returned by an override: str (UTF-8) or bytes.
template <class Base>
std::string textOverride(const Base* self, const char* name, const char* qualifiedName) {
  pybind11::gil_scoped_acquire gil;
  return callOverride(self, name, qualifiedName).template cast<std::string>();
}

}  // namespace trampoline_detail

#define CORVALITH_OVERRIDE(Base, qualifier, name) \
  trampoline_detail::callOverride<Base>(this, #name, qualifier "::" #name)
#define CORVALITH_OBJECT_OVERRIDE(Base, qualifier, name) \
  trampoline_detail::objectOverride<Base>(this, #name, qualifier "::" #name)
#define CORVALITH_TEXT_OVERRIDE(Base, qualifier, name) \
  trampoline_detail::textOverride<Base>(this, #name, qualifier "::" #name)
#define CORVALITH_OVERRIDE_ARG(Base, qualifier, name, argument) \
  trampoline_detail::callOverride<Base>(this, #name, qualifier "::" #name, argument)

class PyCorvalithConstant : public CorvalithConstant {
 public:
  using CorvalithConstant::CorvalithConstant;

  bool isNull() override {
    pybind11::gil_scoped_acquire gil;
    pybind11::object result = CORVALITH_OVERRIDE(CorvalithConstant, "CorvalithConstant", isNull);
    return pybind11::bool_(result);
  }
  pybind11::object getDataForm() override { return CORVALITH_OBJECT_OVERRIDE(CorvalithConstant, "CorvalithConstant", getDataForm); }
  pybind11::object getDataType() override { return CORVALITH_OBJECT_OVERRIDE(CorvalithConstant, "CorvalithConstant", getDataType); }
  pybind11::object OperatorBool() override {
    pybind11::gil_scoped_acquire gil;
    pybind11::object result = CORVALITH_OVERRIDE(CorvalithConstant, "CorvalithConstant", OperatorBool);
    if (PyBool_Check(result.ptr())) return result;
    int truth = PyObject_IsTrue(result.ptr());
    if (truth < 0) throw pybind11::error_already_set();
    return pybind11::bool_(truth != 0);
  }
  pybind11::object OperatorInt() override {
    pybind11::gil_scoped_acquire gil;
    pybind11::object result = CORVALITH_OVERRIDE(CorvalithConstant, "CorvalithConstant", OperatorInt);
    if (PyLong_CheckExact(result.ptr())) return result;
    return pybind11::int_(result);
  }
  std::string OperatorStr() override { return CORVALITH_TEXT_OVERRIDE(CorvalithConstant, "CorvalithConstant", OperatorStr); }
  std::string OperatorRepr() override { return CORVALITH_TEXT_OVERRIDE(CorvalithConstant, "CorvalithConstant", OperatorRepr); }
  pybind11::object OperatorNeg() override { return CORVALITH_OBJECT_OVERRIDE(CorvalithConstant, "CorvalithConstant", OperatorNeg); }
  pybind11::object OperatorAbs() override { return CORVALITH_OBJECT_OVERRIDE(CorvalithConstant, "CorvalithConstant", OperatorAbs); }

#define CORVALITH_CONSTANT_BINARY_OVERRIDE(name)                                      \
  pybind11::object name(const pybind11::object& other) override {                     \
    pybind11::gil_scoped_acquire gil;                                                 \
    return CORVALITH_OVERRIDE_ARG(CorvalithConstant, "CorvalithConstant", name, other); \
  }
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorAdd)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorAddR)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorSub)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorSubR)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorMul)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorMulR)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorTrueDiv)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorTrueDivR)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorFloorDiv)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorFloorDivR)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorMod)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorModR)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorPow)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorPowR)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorLT)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorLE)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorEQ)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorNE)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorGT)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorGE)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorAnd)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorAndR)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorOr)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorOrR)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorXor)
  CORVALITH_CONSTANT_BINARY_OVERRIDE(OperatorXorR)
#undef CORVALITH_CONSTANT_BINARY_OVERRIDE
};

// Scalar subclasses supply the type, the texts and the Python value; the texts are
// looked up on the subclass itself, so that str() and repr() of its objects use them.
class PyCorvalithScalar : public CorvalithScalar {
 public:
  using CorvalithScalar::CorvalithScalar;

  pybind11::object getDataType() override { return CORVALITH_OBJECT_OVERRIDE(CorvalithScalar, "CorvalithScalar", getDataType); }
  std::string OperatorStr() override { return CORVALITH_TEXT_OVERRIDE(CorvalithScalar, "CorvalithConstant", OperatorStr); }
  std::string OperatorRepr() override { return CORVALITH_TEXT_OVERRIDE(CorvalithScalar, "CorvalithConstant", OperatorRepr); }
  pybind11::object toPython() override { return CORVALITH_OBJECT_OVERRIDE(CorvalithScalar, "CorvalithScalar", toPython); }
};

class PyCorvalithVector : public CorvalithVector {
 public:
  using CorvalithVector::CorvalithVector;

  std::string OperatorRepr() override { return CORVALITH_TEXT_OVERRIDE(CorvalithVector, "CorvalithVector", OperatorRepr); }
  pybind11::object toNumpy() override { return CORVALITH_OBJECT_OVERRIDE(CorvalithVector, "CorvalithVector", toNumpy); }
  pybind11::object toList() override { return CORVALITH_OBJECT_OVERRIDE(CorvalithVector, "CorvalithVector", toList); }
};

#undef CORVALITH_OVERRIDE
#undef CORVALITH_OBJECT_OVERRIDE
#undef CORVALITH_TEXT_OVERRIDE
#undef CORVALITH_OVERRIDE_ARG

}  // namespace pybind_velmora

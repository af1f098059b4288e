// The Python classes Constant and Scalar: the special methods every value object
// answers through its virtual operations.
#include "convert/converter.h"
#include "engine/values/pooled.h"
#include "values/direct_slots.h"
#include "values/engine_operators.h"
#include "values/trampolines.h"
#include "values/value_object.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace constant_registration_detail {

// How the conversions read the engine value of a value object. A pooled container (a
// message handed to a callback) that Python hands on, to be kept in a context or a list,
// goes as a copy as it is now: its producer rewrites it for the next call.
bool readHeldConstant(py::handle object, vlm::ConstantPtr& held) {
  CorvalithConstant* value = asValueObject(object);
  if (!value) return false;
  const vlm::ConstantPtr& constant = value->constant;
  held = constant && constant->isPooled() && !constant->isScalar() ? vlm::detachPooled(constant) : constant;
  return true;
}

}  // namespace constant_registration_detail

void registerConstantClass(py::module_& m) {
  using C = CorvalithConstant;
  // __hash__ comes before __eq__: defining __eq__ on a class without a hash of its own
  // would make its objects unhashable.
  py::class_<C, PyCorvalithConstant>(
      m, "Constant",
      "The base of every value object: one engine value, with its type and form, text,\n"
      "Python operators computed by the engine, item access and iteration.")
      .def(py::init_alias<>())
      .def("__str__", [](C& self) { return decodeForDisplay(self.OperatorStr()); })
      .def("__repr__", [](C& self) { return decodeForDisplay(self.OperatorRepr()); })
      .def("__bool__", &C::OperatorBool)
      .def("__int__", &C::OperatorInt)
      .def("__len__", [](C& self) { return static_cast<long long>(self.checked()->size()); })
      .def("__hash__", [](C& self) { return py::int_(static_cast<unsigned long long>(self.checked()->hash())); })
      .def("__contains__", &C::OperatorContains)
      .def("__neg__", &C::OperatorNeg)
      .def("__abs__", &C::OperatorAbs)
      .def("__add__", &C::OperatorAdd)
      .def("__radd__", &C::OperatorAddR)
      .def("__sub__", &C::OperatorSub)
      .def("__rsub__", &C::OperatorSubR)
      .def("__mul__", &C::OperatorMul)
      .def("__rmul__", &C::OperatorMulR)
      .def("__truediv__", &C::OperatorTrueDiv)
      .def("__rtruediv__", &C::OperatorTrueDivR)
      .def("__floordiv__", &C::OperatorFloorDiv)
      .def("__rfloordiv__", &C::OperatorFloorDivR)
      .def("__mod__", &C::OperatorMod)
      .def("__rmod__", &C::OperatorModR)
      .def("__pow__", &C::OperatorPow)
      .def("__rpow__", &C::OperatorPowR)
      .def("__lt__", &C::OperatorLT)
      .def("__le__", &C::OperatorLE)
      .def("__eq__", &C::OperatorEQ)
      .def("__ne__", &C::OperatorNE)
      .def("__gt__", &C::OperatorGT)
      .def("__ge__", &C::OperatorGE)
      .def("__and__", &C::OperatorAnd)
      .def("__rand__", &C::OperatorAndR)
      .def("__or__", &C::OperatorOr)
      .def("__ror__", &C::OperatorOrR)
      .def("__xor__", &C::OperatorXor)
      .def("__rxor__", &C::OperatorXorR)
      .def_property_readonly("type", &C::getDataType, "The value's DataType.")
      .def_property_readonly("form", &C::getDataForm, "The value's DataForm.")
      .def("is_null", &C::isNull, "Whether the value is a null scalar.")
      .def("__copy__", [](C& self) { return copyValue(self.constant, false); })
      // The memo must be the dict Python's copy machinery passes; it is left untouched.
      .def("__deepcopy__", [](C& self, const py::dict&) { return copyValue(self.constant, true); }, py::arg("memo"));
  converter::setConstantReader(&constant_registration_detail::readHeldConstant);
}

void registerScalarClass(py::module_& m) {
  py::class_<CorvalithScalar, CorvalithConstant, PyCorvalithScalar> scalar(m, "Scalar", "The base of the scalar values.");
  scalar.def(py::init_alias<>());
  // A strategy reads a plain value of most of the values it is handed.
  direct_slots::answerNoArgumentMethod<CorvalithScalar, &CorvalithScalar::toPython>(
      scalar, "to_python",
      "to_python(self) -> object\n\n"
      "The value as a plain Python value (int, float, str, bytes, bool, Decimal, datetime\n"
      "values), None for a null.");
}

}  // namespace pybind_velmora

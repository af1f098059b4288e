/*
 * Implements what the typed scalar classes and the void class do in Python: their type object,
 * repr, truth value, int() and conversion to a plain value. One template serves the typed classes,
 * and traitsOf, evaluated at compile time, tells it per type code which name and conversion apply.
 * The methods read the held engine value through checked(), and those that do not fit a type fall
 * back to CorvalithScalar or raise. The explicit instantiations near the end produce the code that
 * other source files link to.
 */
#include "values/scalar_classes.h"

#include "convert/converter.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace scalar_classes_detail {

// How a scalar class becomes a plain Python value.
enum class ToPython { Number, Text, Bytes, Temporal, Decimal, Refused };

struct ScalarTraits {
  const char* name;    // the Python class name
  ToPython toPython;
  bool integral;       // int() reads the value
  // Set for Point and the decimals. A decimal's scale belongs to the value, so the type code alone
  // cannot describe its type.
  bool heldType;       // `type` is the held value's type and scale
};

// Must stay constexpr: toPython and OperatorInt choose their branches from it with if constexpr.
constexpr ScalarTraits traitsOf(int type) {
  switch (type) {
    case vlm::DT_BOOL: return {"Bool", ToPython::Number, true, false};
    case vlm::DT_CHAR: return {"Char", ToPython::Number, true, false};
    case vlm::DT_SHORT: return {"Short", ToPython::Number, true, false};
    case vlm::DT_INT: return {"Int", ToPython::Number, true, false};
    case vlm::DT_LONG: return {"Long", ToPython::Number, true, false};
    case vlm::DT_DATE: return {"Date", ToPython::Temporal, false, false};
    case vlm::DT_MONTH: return {"Month", ToPython::Temporal, false, false};
    case vlm::DT_TIME: return {"Time", ToPython::Temporal, false, false};
    case vlm::DT_MINUTE: return {"Minute", ToPython::Temporal, false, false};
    case vlm::DT_SECOND: return {"Second", ToPython::Temporal, false, false};
    case vlm::DT_DATETIME: return {"DateTime", ToPython::Temporal, false, false};
    case vlm::DT_TIMESTAMP: return {"Timestamp", ToPython::Temporal, false, false};
    case vlm::DT_NANOTIME: return {"NanoTime", ToPython::Temporal, false, false};
    case vlm::DT_NANOTIMESTAMP: return {"NanoTimestamp", ToPython::Temporal, false, false};
    case vlm::DT_FLOAT: return {"Float", ToPython::Number, false, false};
    case vlm::DT_DOUBLE: return {"Double", ToPython::Number, false, false};
    case vlm::DT_STRING: return {"String", ToPython::Text, false, false};
    case vlm::DT_UUID: return {"Uuid", ToPython::Refused, false, false};
    case vlm::DT_HANDLE: return {"Handle", ToPython::Refused, false, false};
    case vlm::DT_RESOURCE: return {"Resource", ToPython::Refused, false, false};
    case vlm::DT_DATEHOUR: return {"DateHour", ToPython::Temporal, false, false};
    case vlm::DT_IP: return {"Ipaddr", ToPython::Refused, false, false};
    case vlm::DT_INT128: return {"Int128", ToPython::Refused, false, false};
    case vlm::DT_BLOB: return {"Blob", ToPython::Bytes, false, false};
    case vlm::DT_POINT: return {"Point", ToPython::Refused, false, true};
    case vlm::DT_DURATION: return {"Duration", ToPython::Refused, false, false};
    case vlm::DT_DECIMAL32: return {"Decimal32", ToPython::Decimal, false, true};
    case vlm::DT_DECIMAL64: return {"Decimal64", ToPython::Decimal, false, true};
    case vlm::DT_DECIMAL128: return {"Decimal128", ToPython::Decimal, false, true};
    // A code without a case still compiles, but gets the name "Scalar" and refuses conversion to
    // Python.
    default: return {"Scalar", ToPython::Refused, false, false};
  }
}

// The caller handles null first, as toPython does; here a null BOOL would come out as False.
py::object numberToPython(const vlm::Constant& value) {
  switch (value.getType()) {
    case vlm::DT_BOOL: return py::bool_(value.getBool() > 0);
    case vlm::DT_FLOAT: return py::float_(static_cast<double>(value.getFloat()));
    case vlm::DT_DOUBLE: return py::float_(value.getDouble());
    // Of the types marked Number, this leaves CHAR, SHORT, INT and LONG, which are all read as a
    // long.
    default: return py::int_(value.getLong());
  }
}

}  // namespace scalar_classes_detail

template <int TypeCode>
py::object CorvalithTypedScalar<TypeCode>::getDataType() {
  // Only types whose description depends on the value ask the held value; the others answer from
  // the template argument alone.
  if (scalar_classes_detail::traitsOf(TypeCode).heldType) return heldDataType();
  return dataTypeObject(TypeCode);
}

template <int TypeCode>
std::string CorvalithTypedScalar<TypeCode>::OperatorRepr() {
  const vlm::ConstantPtr& value = checked();
  std::string name = scalar_classes_detail::traitsOf(TypeCode).name;
  if (vlm::isDecimalType(TypeCode)) {
    // The closing bracket is part of this suffix. A Decimal64 with text 1.50 and scale 2 gives
    // "Decimal64(1.50, scale=2)", and a null one "Decimal64(null, scale=2)".
    std::string scale = ", scale=" + std::to_string(value->getExtraParamForType()) + ")";
    return name + "(" + (value->isNull() ? std::string("null") : getString()) + scale;
  }
  // Tested before the BOOL line, where a null would otherwise print as Bool(false).
  if (value->isNull()) return name + "(null)";
  if (TypeCode == vlm::DT_BOOL) return value->getBool() > 0 ? "Bool(true)" : "Bool(false)";
  return name + "(" + getString() + ")";
}

template <int TypeCode>
py::object CorvalithTypedScalar<TypeCode>::OperatorBool() {
  if constexpr (TypeCode != vlm::DT_BOOL) return CorvalithScalar::OperatorBool();
  // A null BOOL is false, as it is neither true nor usable as a condition.
  return py::bool_(checked()->getBool() > 0);
}

template <int TypeCode>
py::object CorvalithTypedScalar<TypeCode>::OperatorInt() {
  if constexpr (!scalar_classes_detail::traitsOf(TypeCode).integral) return CorvalithScalar::OperatorInt();
  const vlm::ConstantPtr& value = checked();
  // int() has to return an integer or raise, so a null raises here, while toPython gives None for
  // the same value.
  if (value->isNull()) throw BindNotSupportedException("Cannot convert a null value to python int.");
  return py::int_(value->getLong());
}

template <int TypeCode>
py::object CorvalithTypedScalar<TypeCode>::toPython() {
  using scalar_classes_detail::ToPython;
  constexpr scalar_classes_detail::ScalarTraits traits = scalar_classes_detail::traitsOf(TypeCode);
  // Decided at compile time, so a refused class raises without looking at its value: a Uuid always
  // gives "Cannot convert a Uuid to python object."
  if constexpr (traits.toPython == ToPython::Refused) {
    throw BindNotSupportedException(std::string("Cannot convert a ") + traits.name + " to python object.");
  } else {
    const vlm::ConstantPtr& value = checked();
    if constexpr (traits.toPython == ToPython::Text) {
      // Strict UTF-8, as bytes.decode("utf-8") reads it.
      std::string text = value->getString();
      PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
      // Bytes that are not valid UTF-8 end here: the decoder has already set the Python error, and
      // this exception carries it on to the caller.
      if (!decoded) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(decoded);
    } else if constexpr (traits.toPython == ToPython::Bytes) {
      // Not decoded, so bytes that are not valid UTF-8 come through unchanged, as do zero bytes,
      // since the string's length is used.
      return py::bytes(value->getString());
    } else if constexpr (traits.toPython == ToPython::Temporal) {
      // Null is not tested here or in the decimal branch; the converter receives the value as it
      // is.
      return converter::Converter::toPython_Temporal(value);
    } else if constexpr (traits.toPython == ToPython::Decimal) {
      return converter::Converter::toPython_Scalar(value);
    } else {
      // This test keeps a null away from numberToPython, which would return an ordinary number or
      // False for it.
      if (value->isNull()) return py::none();
      return scalar_classes_detail::numberToPython(*value);
    }
  }
}

// The template members are defined only in this source file, so a type code missing from this list
// fails to link where its methods are used. A new scalar type needs a line here and a case in
// traitsOf.
template class CorvalithTypedScalar<vlm::DT_BOOL>;
template class CorvalithTypedScalar<vlm::DT_CHAR>;
template class CorvalithTypedScalar<vlm::DT_SHORT>;
template class CorvalithTypedScalar<vlm::DT_INT>;
template class CorvalithTypedScalar<vlm::DT_LONG>;
template class CorvalithTypedScalar<vlm::DT_DATE>;
template class CorvalithTypedScalar<vlm::DT_MONTH>;
template class CorvalithTypedScalar<vlm::DT_TIME>;
template class CorvalithTypedScalar<vlm::DT_MINUTE>;
template class CorvalithTypedScalar<vlm::DT_SECOND>;
template class CorvalithTypedScalar<vlm::DT_DATETIME>;
template class CorvalithTypedScalar<vlm::DT_TIMESTAMP>;
template class CorvalithTypedScalar<vlm::DT_NANOTIME>;
template class CorvalithTypedScalar<vlm::DT_NANOTIMESTAMP>;
template class CorvalithTypedScalar<vlm::DT_FLOAT>;
template class CorvalithTypedScalar<vlm::DT_DOUBLE>;
template class CorvalithTypedScalar<vlm::DT_STRING>;
template class CorvalithTypedScalar<vlm::DT_UUID>;
template class CorvalithTypedScalar<vlm::DT_HANDLE>;
template class CorvalithTypedScalar<vlm::DT_RESOURCE>;
template class CorvalithTypedScalar<vlm::DT_DATEHOUR>;
template class CorvalithTypedScalar<vlm::DT_IP>;
template class CorvalithTypedScalar<vlm::DT_INT128>;
template class CorvalithTypedScalar<vlm::DT_BLOB>;
template class CorvalithTypedScalar<vlm::DT_POINT>;
template class CorvalithTypedScalar<vlm::DT_DURATION>;
template class CorvalithTypedScalar<vlm::DT_DECIMAL32>;
template class CorvalithTypedScalar<vlm::DT_DECIMAL64>;
template class CorvalithTypedScalar<vlm::DT_DECIMAL128>;

// ---- Void ----------------------------------------------------------------------------------

CorvalithVoid::CorvalithVoid(bool nullKind, bool defaultKind)
    : CorvalithScalar(nullKind      ? vlm::Util::nullConstant()
                      : defaultKind ? vlm::Util::defaultConstant()
                                    : vlm::Util::voidConstant()) {}

bool CorvalithVoid::isNothing() const { return checked()->isNothing(); }

bool CorvalithVoid::isDefault() const {
  // The cast gives a null pointer when the held value is not a vlm::Void, and the answer is then
  // false rather than an error.
  auto* v = dynamic_cast<const vlm::Void*>(checked().get());
  return v && v->isDefault();
}

py::object CorvalithVoid::getDataType() { return dataTypeObject(vlm::DT_VOID); }

}  // namespace pybind_velmora

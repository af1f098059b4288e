#include "convert/type_argument.h"

#include <climits>

#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace type_argument_detail {

DataTypeReader dataTypeReader = nullptr;

const char* const INVALID_TYPE = "Conversion failed. Specify a valid type.";
const char* const INVALID_FIRST_ELEMENT =
    "Conversion failed. Specify a valid type, the first element of the list must be of type int, str or DataType.";
const char* const INVALID_SECOND_ELEMENT =
    "Conversion failed. Specify a valid type, the second element of the list must be of type int or None.";

// The descriptor of a DataType object, or nothing when `object` is not one.
std::optional<TypeDescriptor> readDataTypeObject(py::handle object) {
  if (!dataTypeReader) return std::nullopt;
  std::optional<int> packed;
  if (!dataTypeReader(object, packed)) return std::nullopt;
  if (!packed) throw BindInterfaceException("Invalid Reference of Object.");
  return unpackDataTypeValue(*packed);
}

// A Python integer read as a signed 32-bit value; false when it does not fit.
bool readInt32(py::handle value, int& out) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  if (overflow || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// A type code from any object that int() accepts; every failure (a TypeError or
// ValueError of int(), a value beyond 32 bits) becomes a DataError with `message`.
TypeDescriptor integerTypeCode(py::handle value, const char* message) {
  py::object number;
  if (PyLong_Check(value.ptr())) {
    number = py::reinterpret_borrow<py::object>(value);
  } else {
    PyObject* converted = PyNumber_Long(value.ptr());
    if (!converted) {
      PyErr_Clear();
      throw BindDataException(message);
    }
    number = py::reinterpret_steal<py::object>(converted);
  }
  int code = 0;
  if (!readInt32(number, code)) throw BindDataException(message);
  return TypeDescriptor(code, SCALE_NONE);
}

TypeDescriptor parseListElementType(py::handle first) {
  if (auto t = readDataTypeObject(first)) return *t;
  if (PyUnicode_Check(first.ptr())) return parseTypeString(first.cast<std::string>());
  return integerTypeCode(first, INVALID_FIRST_ELEMENT);
}

int parseListScale(py::handle second, const TypeDescriptor& type) {
  if (second.is_none()) return SCALE_NONE;
  if (!PyLong_Check(second.ptr())) throw BindDataException(INVALID_SECOND_ELEMENT);
  int scale = 0;
  if (!readInt32(second, scale))
    throw BindDataException("The scale " + py::str(second).cast<std::string>() + " of " + dataTypeName(type) +
                            " is out of range.");
  return scale;
}

TypeDescriptor parseTypeList(py::handle list) {
  // The items are held before any of them is read: reading one may run Python code
  // that changes the list.
  py::tuple items = py::reinterpret_steal<py::tuple>(PyList_AsTuple(list.ptr()));
  if (!items) throw py::error_already_set();
  size_t n = items.size();
  if (n == 0 || n > 2) throw BindDataException(INVALID_TYPE);
  TypeDescriptor result = parseListElementType(items[0]);
  if (n == 2) {
    result.scale = parseListScale(items[1], result);
    checkDecimalScale(result);
  }
  return result;
}

}  // namespace type_argument_detail

void setDataTypeReader(DataTypeReader reader) { type_argument_detail::dataTypeReader = reader; }

TypeDescriptor parseTypeArgument(py::handle argument) {
  using namespace type_argument_detail;
  if (argument.is_none()) return TypeDescriptor();
  if (auto t = readDataTypeObject(argument)) return *t;
  if (PyUnicode_Check(argument.ptr())) return parseTypeString(argument.cast<std::string>());
  if (PyList_Check(argument.ptr())) return parseTypeList(argument);
  return integerTypeCode(argument, INVALID_TYPE);
}

}  // namespace pybind_velmora

// Engine values to plain Python objects. Elements of ANY containers are wrapped in
// value objects instead, so mixed data comes back as value objects while typed
// containers come back as plain values.
#include "convert/converter.h"
#include "convert/decimal_conversion.h"
#include "convert/text_conversion.h"
#include "convert/type_cache.h"
#include "convert/wrapper_factory.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace python_values_detail {

// An element of a container: wrapped when the container holds ANY values.
py::object elementToPython(const vlm::ConstantPtr& container, const vlm::ConstantPtr& element,
                           const ToPythonOption& option) {
  // The container's type decides, not the element's: an INT held by an ANY vector comes back as a
  // value object, the same INT from an INT vector as a Python int.
  if (container->getType() == vlm::DT_ANY) return wrapConstant(element);
  return Converter::toPython(element, option);
}

// Reading at the value's own scale gives the stored integer without rescaling, and decimalToPython
// puts the decimal point back: raw 12345 with scale 2 stands for 123.45.
py::object rawDecimalToPython(const vlm::ConstantPtr& value) {
  int scale = value->getExtraParamForType();
  vlm::int128 raw = 0;
  switch (value->getType()) {
    case vlm::DT_DECIMAL32: raw = value->getDecimal32(scale); break;
    case vlm::DT_DECIMAL64: raw = value->getDecimal64(scale); break;
    // DECIMAL128 takes this branch; toPython_Scalar calls here for the three decimal types alone.
    default: raw = value->getDecimal128(scale); break;
  }
  return decimalToPython(raw, scale);
}

}  // namespace python_values_detail

// The form picks the converter, and the container converters come back here for their elements, so
// nesting in the engine value becomes nesting in Python. A pair is treated as a vector and gives a
// list.
py::object Converter::toPython(const vlm::ConstantPtr& value, const ToPythonOption& option) {
  switch (value->getForm()) {
    case vlm::DF_SCALAR: return toPython_Scalar(value);
    case vlm::DF_VECTOR:
    case vlm::DF_PAIR: return toPython_List(value, option);
    case vlm::DF_MATRIX: return toPython_Matrix(value, option);
    case vlm::DF_SET: return toPython_Set(value, option);
    case vlm::DF_DICTIONARY: return toPython_Dictionary(value, option);
    case vlm::DF_TABLE: return toPython_Table(value, option);
    default:
      throw BindDataException("Cannot convert " + vlm::Util::getDataFormString(value->getForm()) +
                              " to a python object.");
  }
}

py::object Converter::toPython_Scalar(const vlm::ConstantPtr& value) {
  typeCache();
  int type = value->getType();
  switch (type) {
    case vlm::DT_VOID:
      return py::none();
    case vlm::DT_BOOL:
      // Nulls are tested before the value is read, here and in the numeric cases below; otherwise
      // a null would come back as an ordinary value instead of None.
      if (value->isNull()) return py::none();
      return py::bool_(value->getBool() != 0);
    case vlm::DT_CHAR: case vlm::DT_SHORT: case vlm::DT_INT: case vlm::DT_LONG:
      if (value->isNull()) return py::none();
      // One getter serves all four integer types because a Python int has no width.
      return py::int_(value->getLong());
    case vlm::DT_DATE: case vlm::DT_MONTH: case vlm::DT_TIME: case vlm::DT_MINUTE: case vlm::DT_SECOND:
    case vlm::DT_DATETIME: case vlm::DT_TIMESTAMP: case vlm::DT_NANOTIME: case vlm::DT_NANOTIMESTAMP:
    case vlm::DT_DATEHOUR:
      return toPython_Temporal(value);
    case vlm::DT_FLOAT:
      if (value->isNull()) return py::none();
      // Widening to double is exact, so a FLOAT shows its binary value: 0.1 stored as FLOAT prints
      // as 0.10000000149011612.
      return py::float_(static_cast<double>(value->getFloat()));
    case vlm::DT_DOUBLE:
      if (value->isNull()) return py::none();
      return py::float_(value->getDouble());
    case vlm::DT_SYMBOL: case vlm::DT_UUID: case vlm::DT_IP: case vlm::DT_INT128: case vlm::DT_STRING:
      // UUID, IP and INT128 values also come back as str, in the engine's text form. There is no
      // null test here, so a null gives whatever text getString returns for it, not None.
      return decodeUtf8(value->getString());
    case vlm::DT_BLOB: {
      // A null BLOB gives empty bytes rather than None, so the caller cannot tell it from an empty
      // one.
      if (value->isNull()) return py::bytes();
      std::string bytes = value->getString();
      // The size is passed along because the data may contain zero bytes.
      return py::bytes(bytes.data(), bytes.size());
    }
    case vlm::DT_DECIMAL32: case vlm::DT_DECIMAL64: case vlm::DT_DECIMAL128:
      if (value->isNull()) return py::none();
      return python_values_detail::rawDecimalToPython(value);
    default:
      throw BindDataException("Cannot convert " + dataTypeName(type) + " Scalar to a python object.");
  }
}

// Also used for pairs and for table columns. The list gets its n slots up front and each is filled
// by index; an element that is itself a vector becomes an inner list.
py::object Converter::toPython_List(const vlm::ConstantPtr& value, const ToPythonOption& option) {
  vlm::INDEX n = value->size();
  py::list result(n);
  for (vlm::INDEX i = 0; i < n; ++i)
    result[static_cast<size_t>(i)] = python_values_detail::elementToPython(value, value->get(i), option);
  return result;
}

py::object Converter::toPython_Matrix(const vlm::ConstantPtr& value, const ToPythonOption& option) {
  // The outer list runs over columns, not rows: a matrix of 2 rows and 3 columns gives 3 lists of
  // 2 values. Where isMatrix is false, the items are counted by rows and read with getItem.
  vlm::INDEX n = value->isMatrix() ? value->columns() : value->rows();
  py::list result(n);
  for (vlm::INDEX i = 0; i < n; ++i)
    result[static_cast<size_t>(i)] = toPython(value->isMatrix() ? value->getColumn(i) : value->getItem(i), option);
  return result;
}

py::object Converter::toPython_Set(const vlm::ConstantPtr& value, const ToPythonOption& option) {
  vlm::ConstantPtr keys = value->keys();
  py::set result;
  // Keys go straight to toPython, without the ANY wrapping of elementToPython, so the set hashes
  // and compares them as Python values.
  for (vlm::INDEX i = 0, n = keys->size(); i < n; ++i) result.add(toPython(keys->get(i), option));
  return result;
}

// Keys and values are read as two parallel vectors, joined by index.
py::object Converter::toPython_Dictionary(const vlm::ConstantPtr& value, const ToPythonOption& option) {
  vlm::ConstantPtr keys = value->keys();
  vlm::ConstantPtr values = value->values();
  py::dict result;
  for (vlm::INDEX i = 0, n = value->size(); i < n; ++i) {
    py::object item = python_values_detail::elementToPython(values, values->get(i), option);
    // The key is converted plainly even if the values are wrapped, so a lookup works with an
    // ordinary Python value. Keys that are equal in Python share one entry, and the later item
    // wins.
    result[toPython_Scalar(keys->get(i))] = item;
  }
  return result;
}

// Gives a dict from column name to list of values, in column order: columns id and x become {"id":
// [1, 2], "x": [0.5, None]}.
py::object Converter::toPython_Table(const vlm::ConstantPtr& value, const ToPythonOption& option) {
  // A value of form TABLE is a Table.
  const auto* table = static_cast<const vlm::Table*>(value.get());
  py::dict result;
  for (vlm::INDEX i = 0, n = table->columns(); i < n; ++i) {
    py::object column = toPython_List(table->getColumn(i), option);
    // Assignment by name means that a repeated column name would keep the last column's values.
    result[py::str(table->getColumnName(i))] = column;
  }
  return result;
}

}  // namespace pybind_velmora::converter

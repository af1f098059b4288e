#include "module/value_construction.h"

#include <pybind11/stl.h>

#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/table_checker.h"
#include "convert/type_argument.h"
#include "convert/wrapper_factory.h"
#include "engine/ops/operator_imp.h"
#include "module/exceptions.h"
#include "module/thread_context.h"
#include "values/value_object.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace value_construction_detail {

using converter::Converter;

constexpr long long MAX_SIZE = 2147483647LL;

// Sizes and capacities are element counts of one vector: 0 to 2^31 - 1.
vlm::INDEX checkedCount(long long count, const char* what, const char* container) {
  if (count < 0 || count > MAX_SIZE)
    throw BindDataException(std::string(container) + " " + what + " must be from 0 to 2147483647, got " +
                            std::to_string(count) + ".");
  return static_cast<vlm::INDEX>(count);
}

// Records in the vector's null flag whether it holds a null.
py::object wrapWithNullFlag(const vlm::VectorPtr& vector) {
  vector->setNullFlag(vector->hasNull());
  return wrapConstant(vector);
}

py::object createVector(py::handle type, int size, int capacity, py::handle fill) {
  TypeDescriptor t = parseTypeArgument(type);
  vlm::VectorPtr vector =
      createTypedVectorFilled(t, checkedCount(size, "size", "Vector"), checkedCount(capacity, "capacity", "Vector"));
  if (!fill.is_none()) fillRange(vector, 0, size, Converter::toConstant(fill, t));
  return wrapWithNullFlag(vector);
}

py::object createAnyVector(int size, int capacity, py::handle value) {
  checkedCount(size, "size", "AnyVector");
  checkedCount(capacity, "capacity", "AnyVector");
  if (value.is_none()) return wrapConstant(createTypedVector(TypeDescriptor(vlm::DT_ANY), size, capacity));
  vlm::ConstantPtr element = Converter::toConstant(value, TypeDescriptor());
  vlm::VectorPtr vector = createTypedVector(TypeDescriptor(vlm::DT_ANY), 0, capacity);
  // Every element refers to the same engine value.
  for (int i = 0; i < size; ++i)
    if (!appendAsAnyVector(vector, element))
      throw BindDataException("Cannot create an AnyVector with data type " + dataTypeName(vlm::DT_ANY) + ".");
  return wrapConstant(vector);
}

py::object createMatrix(py::handle type, int rows, int columns, int columnCapacity, py::handle fill) {
  TypeDescriptor t = parseTypeArgument(type);
  checkedCount(rows, "row count", "Matrix");
  checkedCount(columns, "column count", "Matrix");
  checkedCount(columnCapacity, "column capacity", "Matrix");
  long long cells = static_cast<long long>(rows) * columns;
  if (cells > MAX_SIZE)
    throw BindDataException("A Matrix of " + std::to_string(rows) + " rows and " + std::to_string(columns) +
                            " columns has more than 2147483647 cells.");
  vlm::VectorPtr matrix = createNullMatrix(t, columns, rows, columnCapacity);
  if (!fill.is_none()) fillRange(matrix, 0, static_cast<vlm::INDEX>(cells), Converter::toConstant(fill, t));
  return wrapWithNullFlag(matrix);
}

py::object createSet(py::handle type, int capacity) {
  TypeDescriptor t = parseTypeArgument(type);
  return wrapConstant(createTypedSet(t, checkedCount(capacity, "capacity", "Set")));
}

py::object createDictionary(py::handle keyType, py::handle valueType, bool ordered) {
  TypeDescriptor key = parseTypeArgument(keyType);
  TypeDescriptor value = parseTypeArgument(valueType);
  return wrapConstant(createTypedDictionary(key, value, ordered));
}

py::object createTable(const py::dict& columnTypes, unsigned long long size, unsigned long long capacity) {
  converter::TableChecker checker(columnTypes);
  auto checkedTableCount = [](unsigned long long count, const char* what) {
    if (count > static_cast<unsigned long long>(MAX_SIZE))
      throw BindDataException(std::string("Table ") + what + " must be from 0 to 2147483647, got " +
                              std::to_string(count) + ".");
    return static_cast<vlm::INDEX>(count);
  };
  vlm::INDEX rows = checkedTableCount(size, "size");
  vlm::TablePtr table = checker.createTable(rows, checkedTableCount(capacity, "capacity"));
  for (vlm::INDEX i = 0; i < table->columns(); ++i) {
    vlm::VectorPtr column = table->getColumn(i).as<vlm::Vector>();
    if (!column) continue;
    fillNull(column, 0, rows);
    column->setNullFlag(column->hasNull());
  }
  return wrapConstant(table);
}

// The engine pair of two value objects; anything else is refused by the cast.
py::object createPair(const py::object& first, const py::object& second) {
  const vlm::ConstantPtr& a = first.cast<const CorvalithConstant&>().checked();
  const vlm::ConstantPtr& b = second.cast<const CorvalithConstant&>().checked();
  return wrapConstant(vlm::OperatorImp::pair(getCurrentHeap(), a, b));
}

py::object convertScalar(py::handle data, py::handle type) {
  return wrapConstant(Converter::toScalar(data, parseTypeArgument(type), true));
}

}  // namespace value_construction_detail

void registerValueConstructionFunctions(py::module_& m) {
  using namespace value_construction_detail;
  // create_partial (needs the value classes).
  m.def("convert_scalar", &convertScalar, py::arg("data"), py::arg("type") = py::none());
  // convert_vector, convert_matrix, convert_set, convert_dictionary, convert_table
  // (need the container conversions).
  m.def("create_vector", &createVector);
  m.def("create_any_vector", &createAnyVector);
  // create_array_vector (needs the container conversions).
  m.def("create_pair", &createPair);
  m.def("create_matrix", &createMatrix);
  m.def("create_set", &createSet);
  // create_dictionary_with_key_and_val (needs the container conversions).
  m.def("create_dictionary", &createDictionary);
  m.def("create_table", &createTable);
}

}  // namespace pybind_velmora

/*
 * Carries containers across the Python boundary in both directions by passing every call on to the
 * Converter class with its settings filled in. The functions that produce Python objects share one
 * default-constructed option object. The functions that build engine values pass the caller's type
 * descriptors on, except the DataFrame one, which first turns its dict of column types into a
 * checker.
 */
#include "values/container_conversions.h"

#include "convert/converter.h"
#include "convert/table_checker.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace container_conversions_detail {
const converter::ToPythonOption DEFAULT_OPTION{};
}  // namespace container_conversions_detail

using container_conversions_detail::DEFAULT_OPTION;
using converter::Converter;

py::object vectorToNumpy(const vlm::ConstantPtr& vector) { return Converter::toNumpy_Vector(vector, DEFAULT_OPTION, false); }

py::object vectorToList(const vlm::ConstantPtr& vector) { return Converter::toPython_List(vector, DEFAULT_OPTION); }

py::object matrixToNumpy(const vlm::ConstantPtr& matrix) { return Converter::toNumpy_Matrix(matrix, DEFAULT_OPTION); }

py::object matrixToList(const vlm::ConstantPtr& matrix) { return Converter::toPython_Matrix(matrix, DEFAULT_OPTION); }

py::object setToPython(const vlm::ConstantPtr& set) { return Converter::toPython_Set(set, DEFAULT_OPTION); }

py::object dictionaryToPython(const vlm::ConstantPtr& dictionary) {
  return Converter::toPython_Dictionary(dictionary, DEFAULT_OPTION);
}

py::object tableToPandas(const vlm::ConstantPtr& table) { return Converter::toPandas_Table(table, DEFAULT_OPTION); }

vlm::ConstantPtr vectorFromSequence(py::handle data, const TypeDescriptor& type, converter::CreationKind kind) {
  return Converter::toVector(data, type, kind, converter::VectorInfo(), false);
}

// Only 2 selects the matrix mode; any other count falls to the vector mode, so a caller that
// leaves convertSource's default of 1 gets a vector.
vlm::ConstantPtr vectorFromNumpy(py::handle data, const TypeDescriptor& type, converter::CreationKind kind,
                                 int dimensions) {
  int mode = dimensions == 2 ? Converter::DIMENSIONS_MATRIX : Converter::DIMENSIONS_VECTOR;
  return Converter::toVector_NdArray(data, type, kind, mode, converter::VectorInfo());
}

vlm::ConstantPtr setFromPython(py::handle data, const TypeDescriptor& type) { return Converter::toSet_PySet(data, type); }

vlm::ConstantPtr dictionaryFromPython(py::handle data, const TypeDescriptor& keyType, const TypeDescriptor& valueType) {
  return Converter::toDictionary_PyDict(data, keyType, valueType, true);
}

vlm::ConstantPtr tableFromPandas(py::handle data, const py::dict& types) {
  // Column names are read as str(key), so that any key that prints as the column's
  // name (a numpy string, a str subclass) names it.
  py::dict named;
  // The caller's dict stays unchanged because the names go into a new one. Keys that print alike
  // collapse to one entry and the last in iteration order wins: {1: a, "1": b} becomes {"1": b}.
  for (auto [key, type] : types) named[py::str(key)] = type;
  converter::TableChecker checker(named);
  return Converter::toTable_DataFrame(data, checker);
}

}  // namespace pybind_velmora

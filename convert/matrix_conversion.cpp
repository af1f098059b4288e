// Sequences of columns (lists, tuples, one-dimensional arrays of objects) to engine
// matrices.
#include "convert/constant_factory.h"
#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/sequence_conversion.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace matrix_conversion_detail {

[[noreturn]] void raiseMixedTypes() {
  throw BindDataException("Cannot create a Matrix with mixing incompatible types.");
}

// PyObject_Size reports failure as -1 with a Python error pending, which is rethrown as it is. The
// count is checked while still wide, before the cast to INDEX could cut it.
vlm::INDEX lengthOf(const py::object& column) {
  Py_ssize_t n = PyObject_Size(column.ptr());
  if (n < 0) throw py::error_already_set();
  checkElementCount(static_cast<size_t>(n));
  return static_cast<vlm::INDEX>(n);
}

// Converts every column to `t`, each `rows` long, and assembles the matrix.
vlm::ConstantPtr checkColumnLengths(const SequenceItems& columns, const TypeDescriptor& t, vlm::INDEX rows) {
  std::vector<vlm::ConstantPtr> vectors;
  vectors.reserve(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    VectorInfo info;
    info.contextKind = VectorInfo::Matrix;
    info.columnIndex = c;
    info.flag = true;
    vlm::ConstantPtr vector = Converter::toVector_Column(columns[c], t, CreationKind::Vector, info);
    // The length is compared after conversion, on the engine vector. With rows taken from the
    // first column, [[1, 2], [3, 4, 5]] fails here at the second column, 3 against 2.
    if (vector->size() != rows) throw BindDataException("Each column of the Matrix must have the same length.");
    vectors.push_back(vector);
  }
  if (vectors.empty() || rows == 0) throw BindDataException("Cannot create a Matrix with 0 rows or 0 columns.");
  return createMatrixFromColumns(vectors, t, rows);
}

// The element type of columns given without a type: the merge of the column types;
// columns whose elements are all null take no part.
vlm::ConstantPtr inferMatrixType(const SequenceItems& columns, vlm::INDEX rows) {
  TypeDescriptor running(TYPE_UNKNOWN);
  // One state serves all columns, so that the null type found in them is still at hand after the
  // loop.
  InferenceState nulls;
  nulls.bestNullType = TypeDescriptor(TYPE_UNKNOWN);
  for (const py::object& column : columns) {
    TypeDescriptor columnType;
    vlm::ConstantPtr value;
    // A column that already holds an engine value brings its own type, so its elements are not
    // inspected and it joins the merge even if they are all null.
    if (Converter::unwrapConstant(column, value)) {
      if (!value->isVector() && !value->isPair()) raiseMixedTypes();
      columnType = typeOfValue(value);
    } else {
      if (!isArrayLike(column)) raiseMixedTypes();
      columnType = Converter::inferSequenceType(column, 0, nulls);
      if (nulls.allNull) continue;
    }
    // The first typed column seeds the merge, which then combines that type with itself; later
    // columns can widen it or be refused as incompatible.
    if (running.isUnknown()) running = columnType;
    bool compatible = true;
    running = mergeElementTypes(running, columnType, compatible);
    if (!compatible) raiseMixedTypes();
  }
  // Still unknown here means that no column supplied a type, so the one remembered from the nulls
  // decides.
  if (running.isUnknown()) running = nulls.bestNullType;
  if (running.type == vlm::DT_VOID) throw BindDataException("Cannot create a Matrix with VOID type.");
  return checkColumnLengths(columns, running, rows);
}

}  // namespace matrix_conversion_detail

// The first item alone decides whether the sequence is read as columns or as flat values, and the
// presence of a type decides how flat values are laid out. For [1, 2, 3], no type gives one column
// of three rows, while a given type gives three columns of one row.
vlm::ConstantPtr createMatrixFromSequence(const SequenceItems& columns, const TypeDescriptor& t) {
  using namespace matrix_conversion_detail;
  typeCache();
  if (columns.empty()) throw BindDataException("Cannot create a Matrix with 0 rows or 0 columns.");
  auto size = static_cast<vlm::INDEX>(columns.size());
  bool ofColumns = isArrayLike(columns[0]);
  if (t.isUnknown()) {
    // The row count is read from the first column before any type is inferred; the other columns
    // are measured against it only once the common type is settled.
    if (ofColumns) return inferMatrixType(columns, lengthOf(columns[0]));
    // A flat sequence of values is one column.
    vlm::ConstantPtr vector =
        createVectorFromSequence(columns, ItemSource::PythonSequence, t, CreationKind::Vector, VectorInfo());
    // The column count comes before the row count in this call; the typed branch at the end passes
    // the same two numbers the other way round.
    return createMatrixFromVector(vector.as<vlm::Vector>(), 1, size);
  }
  if (vlm::isArrayType(t.type) || t.type == vlm::DT_ANY)
    throw BindDataException("Cannot create a Matrix with " + dataTypeName(t) + " type.");
  // With a type given there is no inference pass: each column is converted straight to it, and a
  // column that cannot be converted fails there.
  if (ofColumns) return checkColumnLengths(columns, t, lengthOf(columns[0]));
  // A flat sequence of values given a type is one row.
  vlm::ConstantPtr vector =
      createVectorFromSequence(columns, ItemSource::PythonSequence, t, CreationKind::Vector, VectorInfo());
  return createMatrixFromVector(vector.as<vlm::Vector>(), size, 1);
}

}  // namespace pybind_velmora::converter

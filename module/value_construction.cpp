/*
 * Backs the Python functions that create engine containers or convert Python data into them. In
 * the functions that take sizes, type arguments and counts are checked before the container is
 * allocated, so a bad one raises with nothing built. Typed vectors, matrices and table columns get
 * their null flag from the final contents, after any fill. The convert functions leave the element
 * work to Converter. createPair and convertMatrix can also need the heap of the calling thread's
 * current context, which is built on first use.
 */
#include "module/value_construction.h"

#include <pybind11/stl.h>

#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/table_checker.h"
#include "convert/type_argument.h"
#include "convert/wrapper_factory.h"
#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "module/element_count.h"
#include "module/exceptions.h"
#include "module/thread_context.h"
#include "values/value_object.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace value_construction_detail {

using converter::Converter;
using converter::CreationKind;
using converter::VectorInfo;

// Records in the vector's null flag whether it holds a null.
py::object wrapWithNullFlag(const vlm::VectorPtr& vector) {
  // Callers come here after the last write, because a flag taken before the fill would describe
  // the initial nulls and not the stored values.
  vector->setNullFlag(vector->hasNull());
  return wrapConstant(vector);
}

// Counts are taken as any Python int, so that one outside 0 to 2^31 - 1 is refused by
// the range check (DataError) rather than by the binding's argument matching.
py::object createVector(py::handle type, const py::int_& sizeArgument, const py::int_& capacity, py::handle fill) {
  TypeDescriptor t = parseTypeArgument(type);
  vlm::INDEX size = elementCount(sizeArgument, "Vector", "size");
  // The capacity check is an argument of this call, so it runs before the vector is allocated.
  vlm::VectorPtr vector = createTypedVectorFilled(t, size, elementCount(capacity, "Vector", "capacity"));
  // The fill is converted to the element type once and that one value is written over the range:
  // size 3 with fill 7 converts a single 7 and stores it at positions 0 to 2. Without a fill the
  // initial nulls stay.
  if (!fill.is_none()) fillRange(vector, 0, size, Converter::toConstant(fill, t));
  return wrapWithNullFlag(vector);
}

py::object createAnyVector(const py::int_& sizeArgument, const py::int_& capacityArgument, py::handle value) {
  vlm::INDEX size = elementCount(sizeArgument, "AnyVector", "size");
  vlm::INDEX capacity = elementCount(capacityArgument, "AnyVector", "capacity");
  // None is not converted to an element here; the vector is made at its full size with the
  // factory's own initial contents.
  if (value.is_none()) return wrapConstant(createTypedVector(TypeDescriptor(vlm::DT_ANY), size, capacity));
  vlm::ConstantPtr element = Converter::toConstant(value, TypeDescriptor());
  // Starts at size 0, unlike the branch above, because the loop appends: a nonzero start would
  // leave extra elements ahead of the appended ones.
  vlm::VectorPtr vector = createTypedVector(TypeDescriptor(vlm::DT_ANY), 0, capacity);
  // Every element refers to the same engine value.
  for (vlm::INDEX i = 0; i < size; ++i)
    if (!appendAsAnyVector(vector, element))
      throw BindDataException("Cannot create an AnyVector with data type " + dataTypeName(vlm::DT_ANY) + ".");
  return wrapConstant(vector);
}

py::object createMatrix(py::handle type, const py::int_& rowsArgument, const py::int_& columnsArgument,
                        const py::int_& columnCapacityArgument, py::handle fill) {
  TypeDescriptor t = parseTypeArgument(type);
  vlm::INDEX rows = elementCount(rowsArgument, "Matrix", "row count");
  vlm::INDEX columns = elementCount(columnsArgument, "Matrix", "column count");
  vlm::INDEX columnCapacity = elementCount(columnCapacityArgument, "Matrix", "column capacity");
  // Widened before multiplying, since two counts that each fit can have a product that does not:
  // 50000 rows by 50000 columns are 2500000000 cells, above the limit, while 40000 by 50000 are
  // 2000000000 and pass.
  long long cells = static_cast<long long>(rows) * columns;
  if (cells > 2147483647LL)
    throw BindDataException("A Matrix of " + std::to_string(rows) + " rows and " + std::to_string(columns) +
                            " columns has more than 2147483647 cells.");
  // The factory takes columns before rows, the reverse of the Python argument order; both are
  // plain counts, so swapping them would still compile.
  vlm::VectorPtr matrix = createNullMatrix(t, columns, rows, columnCapacity);
  // The matrix is filled as one flat run of cells over all columns. Narrowing the cell count loses
  // nothing because of the limit checked above.
  if (!fill.is_none()) fillRange(matrix, 0, static_cast<vlm::INDEX>(cells), Converter::toConstant(fill, t));
  return wrapWithNullFlag(matrix);
}

py::object createSet(py::handle type, const py::int_& capacity) {
  TypeDescriptor t = parseTypeArgument(type);
  // The capacity only reserves room; the set is returned without elements.
  return wrapConstant(createTypedSet(t, elementCount(capacity, "Set", "capacity")));
}

py::object createDictionary(py::handle keyType, py::handle valueType, bool ordered) {
  TypeDescriptor key = parseTypeArgument(keyType);
  TypeDescriptor value = parseTypeArgument(valueType);
  return wrapConstant(createTypedDictionary(key, value, ordered));
}

py::object createTable(const py::dict& columnTypes, const py::int_& size, const py::int_& capacity) {
  // The checker is built from the dict before the counts are looked at, so an error in the column
  // types is reported ahead of one in size or capacity.
  converter::TableChecker checker(columnTypes);
  vlm::INDEX rows = elementCount(size, "Table", "size");
  vlm::TablePtr table = checker.createTable(rows, elementCount(capacity, "Table", "capacity"));
  for (vlm::INDEX i = 0; i < table->columns(); ++i) {
    // A column that is not a vector comes out of the cast as null and is skipped.
    vlm::VectorPtr column = table->getColumn(i).as<vlm::Vector>();
    if (!column) continue;
    // The rows exist once the table is created, but their contents are set here; the flag on the
    // next line has to follow, as it is computed from these nulls.
    fillNull(column, 0, rows);
    column->setNullFlag(column->hasNull());
  }
  return wrapConstant(table);
}

// The engine pair of two value objects; anything else is refused by the cast.
py::object createPair(const py::object& first, const py::object& second) {
  // The references stay usable for the whole call because the two Python arguments keep their
  // objects alive.
  const vlm::ConstantPtr& a = first.cast<const CorvalithConstant&>().checked();
  const vlm::ConstantPtr& b = second.cast<const CorvalithConstant&>().checked();
  // On a thread without a context this builds the default one; a connection without a session
  // raises instead.
  return wrapConstant(vlm::OperatorImp::pair(getCurrentHeap(), a, b));
}

py::object convertScalar(py::handle data, py::handle type) {
  return wrapConstant(Converter::toScalar(data, parseTypeArgument(type), true));
}

// The engine value of `value` cast to `t`, when it is not of that type and scale yet.
vlm::ConstantPtr castTo(const vlm::ConstantPtr& value, const TypeDescriptor& t) {
  // An unknown type means the caller named none, so the inferred type stands. Type and scale must
  // both match to skip the cast: a decimal held at scale 2 is still cast when scale 4 is asked
  // for.
  if (t.isUnknown() || (value->getType() == t.type && value->getScale() == t.engineScale())) return value;
  // The cast operator takes its target as an engine int, so the descriptor is packed into one
  // number.
  return vlm::OperatorImp::cast(value, vlm::Util::createInt(packedDataTypeValue(t)));
}

py::object convertVector(py::handle data, int option, py::handle type) {
  TypeDescriptor t = parseTypeArgument(type);
  // A named type of ANY decides the kind by itself. It returns before the range check, so the
  // option is ignored in this case.
  if (t.type == vlm::DT_ANY)
    return wrapConstant(Converter::toVector(data, t, CreationKind::AnyVector, VectorInfo(), true));
  // Checked as an int before the cast to the enum, which would otherwise yield a kind that has no
  // enumerator.
  if (option < static_cast<int>(CreationKind::Vector) || option > static_cast<int>(CreationKind::DictionaryKey))
    throw BindDataException("convert_vector option must be from 0 to 4, got " + std::to_string(option) + ".");
  // For an array vector the caller may name the element type or the array type. Only a type below
  // DT_ARRAY_BASE is shifted, so an array type is not shifted twice, and an unknown type stays
  // unknown for the converter to infer.
  auto kind = static_cast<CreationKind>(option);
  // An array vector of the element type that was named.
  if (kind == CreationKind::ArrayVector && t.type < vlm::DT_ARRAY_BASE && !t.isUnknown()) t.type += vlm::DT_ARRAY_BASE;
  return wrapConstant(Converter::toVector(data, t, kind, VectorInfo(), true));
}

py::object convertMatrix(py::handle data, py::handle type) {
  TypeDescriptor t = parseTypeArgument(type);
  vlm::ConstantPtr matrix = Converter::toMatrix(data, t, true);
  // A result of another form becomes the only entry of a column list, and the matrix operator
  // builds the matrix from it.
  if (matrix->getForm() != vlm::DF_MATRIX) {
    std::vector<vlm::ConstantPtr> columns{matrix};
    matrix = vlm::OperatorImp::matrix(getCurrentHeap(), columns);
  }
  // The cast comes last so that it covers both paths; it does nothing when no type was named or
  // the matrix already has it.
  return wrapConstant(castTo(matrix, t));
}

py::object convertSet(py::handle data, py::handle type) {
  TypeDescriptor t = parseTypeArgument(type);
  const char* anyKeys = "Set keyType can't be ANY.";
  if (t.type == vlm::DT_ANY) throw BindDataException(anyKeys);
  // Lists and frozensets are refused as well, since neither is a Python set.
  if (!py::isinstance<py::set>(data)) throw BindDataException("only support create Set from set.");
  // An empty set has no element to infer a key type from, so it needs a named one: set() with INT
  // is accepted, set() with None is not.
  if (py::len(data) == 0 && t.isUnknown()) throw BindDataException(anyKeys);
  return wrapConstant(Converter::toSet(data, t, true));
}

py::object convertDictionary(py::handle data, py::handle keyType, py::handle valueType, bool ordered) {
  // Key and value types are independent, so one can be named while the other is None and inferred.
  TypeDescriptor key = parseTypeArgument(keyType);
  TypeDescriptor value = parseTypeArgument(valueType);
  return wrapConstant(Converter::toDictionary(data, key, value, ordered, true));
}

py::object convertTable(py::handle data, const py::dict& columnTypes) {
  converter::TableChecker checker(columnTypes);
  return wrapConstant(Converter::toTable(data, checker, true));
}

py::object createArrayVector(py::handle index, py::handle values, py::handle type) {
  vlm::ConstantPtr engineIndex, engineValues;
  // The index holds row ends, not row lengths: ends 2 and 5 over five values give rows of two and
  // three elements. An index that is already an engine value is cast to INT if needed; Python data
  // is converted to INT directly.
  if (Converter::unwrapConstant(index, engineIndex))
    engineIndex = castTo(engineIndex, TypeDescriptor(vlm::DT_INT));
  else
    engineIndex = Converter::toVector(index, TypeDescriptor(vlm::DT_INT), CreationKind::Vector, VectorInfo(), true);
  // The type is read only for values that are not engine values already.
  if (!Converter::unwrapConstant(values, engineValues))
    engineValues = Converter::toVector(values, parseTypeArgument(type), CreationKind::Vector, VectorInfo(), true);
  return wrapConstant(makeArrayVector(engineIndex, engineValues));
}

py::object createDictionaryWithKeysAndValues(py::handle keys, py::handle values, py::handle keyType,
                                             py::handle valueType, bool ordered) {
  TypeDescriptor key = parseTypeArgument(keyType);
  TypeDescriptor value = parseTypeArgument(valueType);
  // Keys and values each go through the AnyVector kind with their own type, and a failure in
  // either raises before the dictionary is created.
  vlm::ConstantPtr keyVector = Converter::toVector(keys, key, CreationKind::AnyVector, VectorInfo(), true);
  vlm::ConstantPtr valueVector = Converter::toVector(values, value, CreationKind::AnyVector, VectorInfo(), true);
  return wrapConstant(createDictionaryFromVectors(keyVector.as<vlm::Vector>(), valueVector.as<vlm::Vector>(), ordered));
}

}  // namespace value_construction_detail

void registerValueConstructionFunctions(py::module_& m) {
  using namespace value_construction_detail;
  // Sizes and capacities are element counts from 0 to 2147483647 (DataError otherwise);
  // a type argument is a DataType, a type code, a type name or None (inferred).
  m.def("convert_scalar", &convertScalar, py::arg("data"), py::arg("type") = py::none(),
        "A Python value as an engine scalar, of `type` or of its own. Raises DataError.");
  // The names in py::arg are part of the Python interface, as callers may pass these arguments by
  // keyword; renaming one breaks them.
  m.def("convert_vector", &convertVector, py::arg("data"), py::arg("option"), py::arg("type") = py::none(),
        "A sequence, numpy array, pandas Series or Arrow array as a vector; option 0 vector, 1 any\n"
        "vector, 2 array vector, 3 set keys, 4 dictionary keys. Raises DataError.");
  // From here on the functions are bound without argument names or defaults, so callers must pass
  // every argument by position, with None for a type to infer.
  m.def("convert_matrix", &convertMatrix,
        "convert_matrix(data, type): a list of columns or a two-dimensional array as a matrix.");
  m.def("convert_set", &convertSet, "convert_set(data, type): a Python set as an engine set. Raises DataError.");
  m.def("convert_dictionary", &convertDictionary,
        "convert_dictionary(data, key_type, value_type, ordered): a Python dict as a dictionary.");
  m.def("convert_table", &convertTable,
        "convert_table(data, column_types): a DataFrame, a dict of columns or a Table as a table,\n"
        "with the types a dict of column types names. Raises DataError, naming the column.");
  m.def("create_vector", &createVector,
        "create_vector(type, size, capacity, default): a vector of `size` elements, all `default`\n"
        "(None: nulls).");
  m.def("create_any_vector", &createAnyVector,
        "create_any_vector(size, capacity, value): an ANY vector of `size` elements, all `value`.");
  m.def("create_array_vector", &createArrayVector,
        "create_array_vector(index, values, type): an array vector from the end position of each row\n"
        "and the values. Raises RuntimeError for row ends that do not rise to the number of values.");
  m.def("create_pair", &createPair, "create_pair(first, second): the pair of two value objects.");
  m.def("create_matrix", &createMatrix,
        "create_matrix(type, rows, columns, column_capacity, default): a matrix whose cells are all\n"
        "`default` (None: nulls).");
  m.def("create_set", &createSet, "create_set(type, capacity): an empty set.");
  m.def("create_dictionary_with_key_and_val", &createDictionaryWithKeysAndValues,
        "create_dictionary_with_key_and_val(keys, values, key_type, value_type, ordered): a dictionary\n"
        "of two sequences of equal length.");
  m.def("create_dictionary", &createDictionary,
        "create_dictionary(key_type, value_type, ordered): an empty dictionary.");
  m.def("create_table", &createTable,
        "create_table(column_types, size, capacity): a table of the columns a dict of column name\n"
        "to type names, with `size` rows of nulls.");
}

}  // namespace pybind_velmora

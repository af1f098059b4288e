/*
 * Exposes single steps of the conversion between Python and engine values as functions of a Python
 * submodule, so that tests can call them directly. The usual path parses a Python type argument
 * into a descriptor, runs one converter or container factory step, and returns the result as plain
 * tuples, lists and dicts. Engine containers are mostly reported through describeConstant, which
 * combines the form, the type text and the recursive plain value from plainOf. A small holder
 * class keeps one engine value alive between calls, so that reading it back can be repeated
 * without converting it again.
 */
#include <pybind11/numpy.h>

#include "convert/constant_factory.h"
#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/decimal_conversion.h"
#include "convert/table_checker.h"
#include "convert/temporal_conversion.h"
#include "convert/text_conversion.h"
#include "convert/wrapper_factory.h"
#include <pybind11/stl.h>
#include "engine/util/util.h"
#include "engine/values/handle.h"
#include "convert/registration.h"
#include "convert/type_argument.h"
#include "convert/type_cache.h"
#include "engine/types/text_format.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace conversion_testing_detail {

using converter::Converter;

// A descriptor as (type name, scale or None).
py::tuple describe(const TypeDescriptor& t) {
  // None for the scale says that the descriptor carries no scale, which differs from a scale of 0.
  // Both branches are spelled as py::object because the conditional operator needs one common
  // type.
  return py::make_tuple(dataTypeName(t), t.hasScale() ? py::object(py::int_(t.scale)) : py::object(py::none()));
}

py::object typeCacheFlags() {
  // The built test comes before typeCache() is called, so asking for the flags answers None
  // instead of being the call that creates the record.
  if (!typeCacheBuilt()) return py::none();
  const PythonTypeCache& c = typeCache();
  py::dict flags;
  flags["numpyIs120OrLater"] = c.numpyIs120OrLater;
  flags["pandasIs20OrLater"] = c.pandasIs20OrLater;
  flags["pandasIs12OrLater"] = c.pandasIs12OrLater;
  flags["pyarrowImported"] = c.pyarrowImported;
  flags["pyarrowFound"] = c.pyarrowFound;
  return flags;
}

// The members whose presence depends on the installed libraries.
py::object typeCacheMember(const std::string& name) {
  const PythonTypeCache& c = typeCache();
  // The table holds pointers into the cache record, so a lookup copies only the one member that
  // matches.
  const std::pair<const char*, const py::object*> members[] = {
      {"numpyModule", &c.numpyModule},     {"pyarrowModule", &c.pyarrowModule},
      {"float32Dtype", &c.float32Dtype},   {"float64Dtype", &c.float64Dtype},
      {"paBool", &c.paBool},               {"paTableType", &c.paTableType},
      {"arrowDtypeType", &c.arrowDtypeType}, {"ndarrayType", &c.ndarrayType},
  };
  // A member that was never filled is an empty py::object, which cannot be handed to Python as a
  // value, so it is reported as None. A name outside the table raises KeyError, which keeps a
  // misspelled name apart from a library that is absent.
  for (const auto& [memberName, member] : members)
    if (name == memberName) return *member ? *member : py::object(py::none());
  throw py::key_error(name);
}

py::tuple dtypeToType(py::handle dtype, bool allowArrow) {
  // Both flags are passed by reference and start as false, so a conversion that leaves them alone
  // reports false.
  bool isArrow = false, isExtension = false;
  TypeDescriptor t = Converter::dtypeToType(dtype, isArrow, isExtension, allowArrow);
  return py::make_tuple(describe(t), isArrow, isExtension);
}

// The null flag and the rank are also out-parameters with a neutral start. They are returned
// beside the type because the type alone does not show them.
py::tuple inferElementType(py::handle x, int mode) {
  bool isNull = false;
  int rank = 0;
  TypeDescriptor t = Converter::inferElementType(x, isNull, rank, mode);
  return py::make_tuple(describe(t), isNull, rank);
}

py::tuple inferSequenceType(py::handle sequence, int mode) {
  // The returned reference is dropped. The call is made for its effect alone, so that the cache
  // record is in place before the inference runs.
  typeCache();
  // The inference writes its findings into this record. It is created anew for each call, so
  // nothing carries over from an earlier sequence.
  converter::InferenceState state;
  TypeDescriptor t = Converter::inferSequenceType(sequence, mode, state);
  return py::make_tuple(describe(t), state.nested, state.allNull);
}

py::tuple mergeTypes(py::handle a, py::handle b) {
  // Starts as true and is passed by reference to the merge. It is reported next to the merged
  // type, so a caller can tell a real common type from the result of two types that do not go
  // together.
  bool compatible = true;
  TypeDescriptor t = converter::mergeElementTypes(parseTypeArgument(a), parseTypeArgument(b), compatible);
  return py::make_tuple(describe(t), compatible);
}

// A Python value through the scalar conversion and back: (type name, scale or None,
// the plain Python value).
py::tuple scalarRoundTrip(py::handle obj, py::handle type, bool unwrap, vlm::ConstantPtr scalar = nullptr) {
  // A scalar passed in by the caller wins, and then neither the object nor the type argument is
  // looked at.
  if (!scalar) scalar = Converter::toScalar(obj, parseTypeArgument(type), unwrap);
  int code = scalar->getType();
  // The extra parameter is read as a scale only for types that have one; for other types the scale
  // is reported as None.
  py::object scale = typeHasScale(code) ? py::object(py::int_(scalar->getExtraParamForType())) : py::object(py::none());
  return py::make_tuple(dataTypeName(code), scale, Converter::toPython_Scalar(scalar));
}

// The engine temporal scalar of a raw value, converted back to Python.
py::object temporalToPython(py::handle type, long long raw) {
  // Only the type code of the parsed descriptor is used; the raw number goes to the engine scalar
  // as it is.
  return Converter::toPython_Temporal(makeTemporal(parseTypeArgument(type).type, raw));
}

py::object toNumpyDatetime(py::handle obj, py::handle type) {
  return temporalToNumpy(Converter::toScalar(obj, parseTypeArgument(type), true));
}

py::object stringsToVector(py::handle iterable, py::handle type, long long count, long long start, int kind,
                           const std::string& column) {
  TypeDescriptor t = parseTypeArgument(type);
  converter::VectorInfo info;
  // The kind is the plain number of a VectorInfo::Kind: 0 makes element errors name the index, 1
  // the column and row, 2 the matrix column and row. The column index stays 0 here.
  info.contextKind = kind;
  info.columnName = column;
  // The two paths prepare the vector differently. BLOB values go into a vector that already has
  // all its elements, as nulls, so the helper gets no count. The string path starts from size 0
  // with the count only as capacity, and passes the count along.
  if (t.type == vlm::DT_BLOB) {
    vlm::VectorPtr vector = createTypedVectorFilled(t, static_cast<vlm::INDEX>(count), static_cast<vlm::INDEX>(count));
    pythonBytesToBlobVector(vector, iterable, start, info);
    return Converter::toPython_List(vector, converter::ToPythonOption());
  }
  vlm::VectorPtr vector = createTypedVector(t, 0, static_cast<vlm::INDEX>(count));
  pythonStringsToVector(vector, iterable, count, start, info);
  return Converter::toPython_List(vector, converter::ToPythonOption());
}

// Fills the element context by hand, so that the message for any kind of context can be checked
// without first finding data that fails to convert.
void elementError(int kind, const std::string& column, unsigned long long columnIndex, bool flag, int index,
                  const std::string& value, const std::string& typeName) {
  converter::VectorInfo info;
  info.contextKind = kind;
  info.columnName = column;
  info.columnIndex = columnIndex;
  info.flag = flag;
  raiseElementTypeError(index, value, typeName, info);
}

// Indexed by the numeric value of WrapperClass, so the order of the names has to follow the order
// of the enumerators.
const char* const WRAPPER_CLASS_NAMES[] = {
    "Void", "Bool", "Char", "Short", "Int", "Long", "Date", "Month", "Time", "Minute", "Second", "DateTime",
    "Timestamp", "NanoTime", "NanoTimestamp", "DateHour", "Float", "Double", "String", "Blob", "Uuid", "Ipaddr",
    "Int128", "Decimal32", "Decimal64", "Decimal128", "FunctionDef", "Handle", "MetaCode", "Resource", "Point",
    "Duration", "Vector", "AnyVector", "ArrayVector", "Pair", "Matrix", "Set", "Dictionary", "Table",
    "StreamTable", "Unknown",
};
// Stops the build when a class is added to the enumeration but not to the names, or the other way
// round. It compares only the counts: two swapped names would still pass.
static_assert(sizeof(WRAPPER_CLASS_NAMES) / sizeof(WRAPPER_CLASS_NAMES[0]) == static_cast<size_t>(WrapperClass::Count));

// A handle of any kind, standing for nothing.
class TestHandle : public vlm::Handle {
 public:
  using vlm::Handle::Handle;
  std::string getString() const override { return "handle"; }
};

// The Python class wrapConstant picks for an engine handle of a kind.
std::string wrapperClassOfHandle(int kind) {
  // The smart pointer takes over the new handle at once, so no delete is needed here, whichever
  // way the function is left.
  vlm::ConstantPtr handle(new TestHandle(kind));
  return WRAPPER_CLASS_NAMES[static_cast<int>(wrapperClassOf(*handle))];
}

// The Python class wrapConstant picks for the null scalar of a type.
std::string wrapperClassOfNull(py::handle type) {
  // A null scalar is enough here, because the class is picked from the engine value and the test
  // needs no Python value of that type.
  vlm::ConstantPtr value = createNullConstant(parseTypeArgument(type));
  return WRAPPER_CLASS_NAMES[static_cast<int>(wrapperClassOf(*value))];
}

py::object decimalRaw(py::handle value, py::handle type) {
  TypeDescriptor t = parseTypeArgument(type);
  bool hasNull = false;
  // The null state comes back through a separate flag, so it has to be tested before the raw
  // number is used. For a value of 1.25 and a type with scale 2 the raw number is 125.
  vlm::int128 raw = converter::decimalFromPython(value, t.type, t.scale, hasNull);
  if (hasNull) return py::none();
  // The number travels as decimal text because it may need 128 bits, more than the C API calls for
  // long long can take. PyLong_FromString returns a new reference, so it is stolen; borrowing it
  // would leak one reference per call.
  return py::reinterpret_steal<py::object>(
      PyLong_FromString(vlm::text::int128ToString(raw).c_str(), nullptr, 10));
}

// Engine scalars of Python values, as toScalar makes them.
std::vector<vlm::ConstantPtr> scalarsOf(py::handle values, const TypeDescriptor& t) {
  std::vector<vlm::ConstantPtr> scalars;
  for (py::handle value : values) scalars.push_back(Converter::toScalar(value, t, true));
  return scalars;
}

// An engine vector, pair or matrix (`values` are then its columns) of Python values,
// converted back to plain Python values.
py::object containerToPython(py::handle values, py::handle type, const std::string& form) {
  TypeDescriptor t = parseTypeArgument(type);
  vlm::ConstantPtr container;
  if (form == "matrix") {
    py::list columns = py::reinterpret_borrow<py::list>(values);
    // The first column sets the row count for the whole matrix. An empty list gives a matrix of 0
    // columns and 0 rows, without looking at a first column that does not exist.
    vlm::INDEX rows = columns.empty() ? 0 : static_cast<vlm::INDEX>(py::len(columns[0]));
    // The column capacity of 0 is lifted to the column count by the factory.
    vlm::VectorPtr matrix = createTypedMatrix(t, static_cast<vlm::INDEX>(columns.size()), rows, 0);
    // The outer list holds columns, not rows, and cells are addressed column first. The values
    // [[1, 2], [3, 4], [5, 6]] give 3 columns of 2 rows, with 4 at column 1, row 1.
    for (size_t c = 0; c < columns.size(); ++c) {
      std::vector<vlm::ConstantPtr> column = scalarsOf(columns[c], t);
      for (size_t r = 0; r < column.size(); ++r)
        matrix->set(static_cast<vlm::INDEX>(c), static_cast<vlm::INDEX>(r), column[r]);
    }
    container = matrix;
  } else if (form == "pair") {
    std::vector<vlm::ConstantPtr> items = scalarsOf(values, t);
    vlm::VectorPtr pair = vlm::Util::createPair(t.type, t.engineScale());
    // The checked access makes fewer than two values fail with std::out_of_range, which pybind11
    // turns into an IndexError. Values after the second are not used.
    pair->set(0, items.at(0));
    pair->set(1, items.at(1));
    container = pair;
  } else {
    // Any form text other than the two above ends up here and builds a vector.
    container = vlm::Util::createVectorFrom(t.type, scalarsOf(values, t), t.engineScale());
  }
  return Converter::toPython(container, converter::ToPythonOption());
}

// A typed vector from the container factory: (its values, its capacity).
py::tuple typedVector(py::handle type, int size, int capacity, bool filled) {
  TypeDescriptor t = parseTypeArgument(type);
  // Only the filled variant raises the capacity to the size; the plain one passes the requested
  // capacity on unchanged.
  vlm::VectorPtr vector = filled ? createTypedVectorFilled(t, size, capacity) : createTypedVector(t, size, capacity);
  // The capacity is read from the vector itself, so it shows what the engine reserved and not
  // merely what was asked for.
  return py::make_tuple(Converter::toPython(vector, converter::ToPythonOption()), vector->capacity());
}

// Appends each buffer of ints to one INT vector; the null flag after each append.
py::list nullFlagsAfterAppends(const std::vector<std::vector<int>>& buffers) {
  // The vector starts without any reserved room, so the appends also have to make it grow.
  vlm::VectorPtr vector = createTypedVector(TypeDescriptor(vlm::DT_INT), 0, 0);
  py::list flags;
  for (const auto& buffer : buffers) {
    if (!appendTypedBuffer(vector, buffer.data(), static_cast<int>(buffer.size())))
      throw py::value_error("the vector refused the buffer");
    // The flag is recorded after each append because it must stay set once a null was seen: a
    // buffer without nulls, one with a null and another without give False, True, True.
    flags.append(vector->getNullFlag());
  }
  return flags;
}

// The (first, count) chunks in which a STRING vector of n texts is read.
py::list stringChunks(int n) {
  vlm::VectorPtr vector = createTypedVector(TypeDescriptor(vlm::DT_STRING), 0, n);
  std::vector<std::string> texts(static_cast<size_t>(n), "x");
  vector->appendString(texts.data(), n);
  py::list chunks;
  // For 10000 texts the result is (0, 8192) and (8192, 1808); for 0 texts the callback is not
  // called and the list stays empty. The texts themselves are ignored, since only the chunk
  // borders matter, and returning true asks for the next chunk.
  forEachStringChunk(vector, 0, [&](const std::string_view*, vlm::INDEX first, int count) {
    chunks.append(py::make_tuple(first, count));
    return true;
  });
  return chunks;
}

// An empty table from a column type dict: (its columns as a dict of lists, its column
// types in order).
py::tuple typedTable(py::handle types, int size, int capacity) {
  converter::TableChecker checker(types);
  vlm::TablePtr table = checker.createTable(size, capacity);
  // The types are read back from the finished table, so they show what was created and not just
  // what the dict requested. They follow the column order.
  py::list columnTypes;
  for (vlm::INDEX i = 0; i < table->columns(); ++i)
    columnTypes.append(dataTypeName(table->getColumnType(i)));
  return py::make_tuple(Converter::toPython(table, converter::ToPythonOption()), columnTypes);
}

py::object setOf(py::handle values, py::handle type) {
  TypeDescriptor t = parseTypeArgument(type);
  // The values pass through a typed vector first, because createSetFromVector takes its element
  // type and scale from that vector.
  vlm::VectorPtr vector = vlm::Util::createVectorFrom(t.type, scalarsOf(values, t), t.engineScale());
  return Converter::toPython(createSetFromVector(vector), converter::ToPythonOption());
}

py::object dictionaryOf(py::handle keys, py::handle values, py::handle keyType, py::handle valueType, bool ordered) {
  TypeDescriptor kt = parseTypeArgument(keyType), vt = parseTypeArgument(valueType);
  // Called only for its exception. With an unknown type the factory throws before it creates
  // anything, so the caller sees its message about unknown key or value types and the vector
  // creation below never gets such a type.
  if (kt.isUnknown() || vt.isUnknown()) createTypedDictionary(kt, vt, ordered);
  vlm::VectorPtr k = vlm::Util::createVectorFrom(kt.type, scalarsOf(keys, kt), kt.engineScale());
  vlm::VectorPtr v = vlm::Util::createVectorFrom(vt.type, scalarsOf(values, vt), vt.engineScale());
  return Converter::toPython(createDictionaryFromVectors(k, v, ordered), converter::ToPythonOption());
}

// Throws the Bind exception of the given class name with `message`.
void raiseBindException(const std::string& name, const std::string& message) {
  // Each branch throws the concrete class, because the static type of the throw expression decides
  // which handler or translator picks it up. Throwing through a shared base would lose the
  // distinction under test.
  if (name == "BindWarning") throw BindWarning(message);
  if (name == "BindException") throw BindException(message);
  if (name == "BindInterfaceException") throw BindInterfaceException(message);
  if (name == "BindDatabaseException") throw BindDatabaseException(message);
  if (name == "BindDataException") throw BindDataException(message);
  if (name == "BindOperationalException") throw BindOperationalException(message);
  if (name == "BindIntegrityException") throw BindIntegrityException(message);
  if (name == "BindInternalException") throw BindInternalException(message);
  if (name == "BindProgrammingException") throw BindProgrammingException(message);
  if (name == "BindNotSupportedException") throw BindNotSupportedException(message);
  // The engine's own exception type, as opposed to the Bind exceptions above, so that its
  // translation can be tested as well.
  if (name == "RuntimeException") throw vlm::RuntimeException(message);
  throw py::key_error(name);
}

// The plain Python form of an engine value, with the elements of ANY containers in
// plain form too (the value classes that would wrap them are not needed here).
py::object plainOf(const vlm::ConstantPtr& value) {
  converter::ToPythonOption option;
  switch (value->getForm()) {
    case vlm::DF_VECTOR:
    case vlm::DF_PAIR: {
      // Typed vectors and pairs are converted in one go. ANY elements may each have a form of
      // their own, and array types, whose codes start at DT_ARRAY_BASE, hold a vector per row, so
      // both take the loop below.
      if (value->getType() != vlm::DT_ANY && value->getType() < vlm::DT_ARRAY_BASE)
        return Converter::toPython_List(value, option);
      py::list items;
      // Recursion keeps the nesting: an ANY vector of the INT vector [1, 2] and the scalar 3
      // becomes [[1, 2], 3].
      for (vlm::INDEX i = 0; i < value->size(); ++i) items.append(plainOf(value->get(i)));
      return items;
    }
    case vlm::DF_MATRIX: {
      py::list columns;
      // The outer list holds the columns, the same layout that containerToPython takes as input.
      for (vlm::INDEX i = 0; i < value->columns(); ++i) columns.append(plainOf(value->getColumn(i)));
      return columns;
    }
    case vlm::DF_DICTIONARY: {
      // Keys and values are fetched once and walked side by side, so an entry is found at the same
      // position in both.
      vlm::ConstantPtr keys = value->keys(), values = value->values();
      py::dict result;
      // The plain form of a key becomes a Python dict key and therefore has to be hashable.
      for (vlm::INDEX i = 0; i < value->size(); ++i) result[plainOf(keys->get(i))] = plainOf(values->get(i));
      return result;
    }
    case vlm::DF_TABLE: {
      // The cast is valid because this branch is reached only when the value reports the table
      // form.
      const auto& table = static_cast<const vlm::Table&>(*value);
      py::dict result;
      // The dict is keyed by column name, so of two columns with the same name only the later one
      // would remain.
      for (vlm::INDEX i = 0; i < table.columns(); ++i) result[py::str(table.getColumnName(i))] = plainOf(table.getColumn(i));
      return result;
    }
    // Forms without a branch above, scalars among them, need no unpacking here and go to the
    // general conversion.
    default:
      return Converter::toPython(value, option);
  }
}

// "INT", "DECIMAL64(2)", "LONG[]".
std::string typeText(const vlm::ConstantPtr& value) {
  int type = value->getType();
  std::string text = dataTypeName(type);
  if (typeHasScale(type)) {
    std::string scale = "(" + std::to_string(value->getExtraParamForType()) + ")";
    // The name of an array type ends in [], and the scale belongs to the element type. The two
    // brackets are cut off and put back after the scale, so DECIMAL64[] with scale 2 becomes
    // DECIMAL64(2)[].
    text = vlm::isArrayType(type) ? text.substr(0, text.size() - 2) + scale + "[]" : text + scale;
  }
  return text;
}

// (form name, type text, plain value); a table gives its column types instead of one type.
py::tuple describeConstant(const vlm::ConstantPtr& value) {
  py::object type = py::str(typeText(value));
  // The columns of a table may differ in type, so the single text is replaced by a list with one
  // text per column, in column order.
  if (value->isTable()) {
    const auto& table = static_cast<const vlm::Table&>(*value);
    py::list types;
    for (vlm::INDEX i = 0; i < table.columns(); ++i) types.append(typeText(table.getColumn(i)));
    type = types;
  }
  return py::make_tuple(vlm::Util::getDataFormString(value->getForm()), type, plainOf(value));
}

converter::CreationKind kindNamed(const std::string& name) {
  // Names are matched exactly, including case. Anything else raises KeyError instead of falling
  // back to a default kind, so a misspelled name cannot pass for a plain vector conversion.
  if (name == "Vector") return converter::CreationKind::Vector;
  if (name == "AnyVector") return converter::CreationKind::AnyVector;
  if (name == "ArrayVector") return converter::CreationKind::ArrayVector;
  if (name == "Set") return converter::CreationKind::Set;
  if (name == "DictionaryKey") return converter::CreationKind::DictionaryKey;
  throw py::key_error(name);
}

// An engine value held for Python code that has no value classes at hand (the
// benchmarks): converted once, read back as often as asked.
struct HeldConstant {
  // The pointer keeps the engine value alive for as long as the Python object that holds it.
  vlm::ConstantPtr value;
};

vlm::ConstantPtr tableOf(py::handle value, py::handle types) {
  // None becomes an empty dict, which prescribes no column types. Any other argument is only
  // reinterpreted, neither checked nor converted, so it must already be a dict.
  converter::TableChecker checker(types.is_none() ? py::dict() : py::reinterpret_borrow<py::dict>(types));
  return Converter::toTable(value, checker, true);
}

py::object numpyOf(const vlm::ConstantPtr& value) {
  // Matrices have their own conversion, and whatever else comes in is treated as a vector.
  if (value->isMatrix()) return Converter::toNumpy_Matrix(value, converter::ToPythonOption());
  return Converter::toNumpy_Vector(value, converter::ToPythonOption(), false);
}

// Whether a conversion hands back the very engine value a value object holds.
bool convertsToItself(py::handle value, const std::string& how, py::handle type) {
  vlm::ConstantPtr held;
  // The object is unwrapped first, so a value without an engine object behind it raises ValueError
  // before the conversion name is examined.
  if (!Converter::unwrapConstant(value, held)) throw py::value_error("not an engine-backed object");
  // For a table the argument is a dict of column types or None, not a single type. Parsing it
  // would be wrong, so it is left for tableOf.
  TypeDescriptor t = how == "table" ? TypeDescriptor() : parseTypeArgument(type);
  vlm::ConstantPtr result;
  // The one parsed type serves as both key and value type in the dictionary case. A name that
  // matches no branch raises KeyError.
  if (how == "constant") result = Converter::toConstant(value, t);
  else if (how == "scalar") result = Converter::toScalar(value, t, true);
  else if (how == "vector") result = Converter::toVector(value, t, converter::CreationKind::Vector, converter::VectorInfo(), true);
  else if (how == "set") result = Converter::toSet(value, t, true);
  else if (how == "dictionary") result = Converter::toDictionary(value, t, t, true, true);
  else if (how == "matrix") result = Converter::toMatrix(value, t, true);
  else if (how == "table") result = tableOf(value, type);
  else throw py::key_error(how);
  // Pointers are compared, not values: an equal copy counts as a different result, and that is
  // what shows whether the conversion reused the held value.
  return result.get() == held.get();
}

}  // namespace conversion_testing_detail

void registerConversionTesting(py::module_& m) {
  using namespace conversion_testing_detail;
  // The functions live in a submodule, so their names do not mix with those of the module itself.
  py::module_ t = m.def_submodule("_convert_testing", "Direct access to the conversion steps, for tests.");
  t.def("type_cache_flags", &typeCacheFlags);
  t.def("type_cache_member", &typeCacheMember);
  t.def("release_type_cache", &releaseTypeCache);
  // The address of the cache record, to tell one build from another.
  t.def("type_cache_identity", []() { return reinterpret_cast<uintptr_t>(&typeCache()); });
  t.def("raise_bind_exception", &raiseBindException);
  t.def("parse_type", [](py::handle argument) { return describe(parseTypeArgument(argument)); });
  t.def("parse_type_string", [](const std::string& text) { return describe(parseTypeString(text)); });
  t.def("unpack_data_type_value", [](int packed) { return describe(unpackDataTypeValue(packed)); });
  t.def("packed_data_type_value", [](py::handle argument) { return packedDataTypeValue(parseTypeArgument(argument)); });
  t.def("dtype_to_type", &dtypeToType, py::arg("dtype"), py::arg("allow_arrow") = false);
  t.def("arrow_type_to_type", [](py::handle type) { return describe(Converter::arrowTypeToType(type)); });
  t.def("decimal_scale", [](py::handle d) {
    int s = Converter::decimalScale(d);
    // The sentinel for a missing scale becomes None, which keeps it apart from a real scale of 0.
    return s == SCALE_NONE ? py::object(py::none()) : py::object(py::int_(s));
  });
  t.def("is_null_like", &Converter::isNullLike);
  t.def("infer_element_type", &inferElementType, py::arg("x"), py::arg("mode") = 0);
  t.def("infer_sequence_type", &inferSequenceType, py::arg("sequence"), py::arg("mode") = 0);
  t.def("merge_types", &mergeTypes);
  // The lambda is needed because pybind11 does not see C++ default arguments. Binding
  // scalarRoundTrip directly would make its fourth parameter a required Python argument.
  t.def("to_scalar", [](py::handle v, py::handle t, bool u) { return scalarRoundTrip(v, t, u); }, py::arg("value"), py::arg("type") = py::none(), py::arg("unwrap") = true);
  t.def("to_constant", [](py::handle value, py::handle type) {
    return plainOf(Converter::toConstant(value, parseTypeArgument(type)));
  }, py::arg("value"), py::arg("type") = py::none());
  t.def("describe_constant", [](py::handle value, py::handle type) {
    return describeConstant(Converter::toConstant(value, parseTypeArgument(type)));
  }, py::arg("value"), py::arg("type") = py::none());
  t.def("to_vector", [](py::handle value, py::handle type, const std::string& kind, const std::string& column) {
    converter::VectorInfo info;
    // An empty column name keeps the default context, where element errors name the index; a given
    // name switches to the table wording with column and row.
    if (!column.empty()) {
      info.contextKind = converter::VectorInfo::TableColumn;
      info.columnName = column;
    }
    return describeConstant(Converter::toVector(value, parseTypeArgument(type), kindNamed(kind), info, true));
  }, py::arg("value"), py::arg("type") = py::none(), py::arg("kind") = "Vector", py::arg("column") = "");
  t.def("to_any_vector", [](py::handle value) { return describeConstant(Converter::toAnyVector(value)); });
  t.def("to_set", [](py::handle value, py::handle type) {
    return describeConstant(Converter::toSet(value, parseTypeArgument(type), true));
  }, py::arg("value"), py::arg("type") = py::none());
  t.def("to_dictionary", [](py::handle value, py::handle keyType, py::handle valueType) {
    return describeConstant(
        Converter::toDictionary(value, parseTypeArgument(keyType), parseTypeArgument(valueType), true, true));
  }, py::arg("value"), py::arg("key_type") = py::none(), py::arg("value_type") = py::none());
  t.def("to_matrix", [](py::handle value, py::handle type) {
    return describeConstant(Converter::toMatrix(value, parseTypeArgument(type), true));
  }, py::arg("value"), py::arg("type") = py::none());
  t.def("to_table", [](py::handle value, py::handle types) { return describeConstant(tableOf(value, types)); },
        py::arg("value"), py::arg("types") = py::none());
  // Python data into the engine and straight back out as numpy or pandas data.
  t.def("to_numpy", [](py::handle value, py::handle type) {
    return numpyOf(Converter::toConstant(value, parseTypeArgument(type)));
  }, py::arg("value"), py::arg("type") = py::none());
  t.def("to_pandas", [](py::handle value, py::handle types) {
    return Converter::toPandas_Table(tableOf(value, types), converter::ToPythonOption());
  }, py::arg("value"), py::arg("types") = py::none());
  py::class_<HeldConstant>(t, "Held")
      .def("to_numpy", [](const HeldConstant& h) { return numpyOf(h.value); })
      .def("to_pandas", [](const HeldConstant& h) {
        // This conversion takes a table, so the held value has to be one, as it is after
        // hold_table.
        return Converter::toPandas_Table(h.value, converter::ToPythonOption());
      })
      .def("describe", [](const HeldConstant& h) { return describeConstant(h.value); })
      .def("__len__", [](const HeldConstant& h) { return h.value->size(); });
  t.def("hold", [](py::handle value, py::handle type) {
    return HeldConstant{Converter::toConstant(value, parseTypeArgument(type))};
  }, py::arg("value"), py::arg("type") = py::none());
  t.def("hold_table", [](py::handle value, py::handle types) { return HeldConstant{tableOf(value, types)}; },
        py::arg("value"), py::arg("types") = py::none());
  t.def("cast", [](py::handle value, py::handle fromType, py::handle toType) {
    // The value is first made a scalar of the source type, so that castConstant is tested on an
    // engine value and not on the Python object.
    vlm::ConstantPtr scalar = Converter::toScalar(value, parseTypeArgument(fromType), true);
    // The finished scalar is passed as the last argument, which is why the None placeholders are
    // never parsed or converted.
    return scalarRoundTrip(py::none(), py::none(), false, castConstant(scalar, parseTypeArgument(toType)));
  });
  t.def("temporal_to_python", &temporalToPython);
  t.def("temporal_to_numpy", &toNumpyDatetime);
  // The view points into the buffer of the bytes object. The parameter is held by value, so the
  // buffer stays alive until the decoding is done.
  t.def("decode_utf8", [](py::bytes b) { return decodeUtf8(std::string_view(b)); });
  t.def("strings_to_vector", &stringsToVector, py::arg("iterable"), py::arg("type"), py::arg("count"),
        py::arg("start") = 0, py::arg("kind") = 0, py::arg("column") = "");
  t.def("element_error", &elementError);
  t.def("wrapper_class_of_null", &wrapperClassOfNull);
  t.def("wrapper_class_of_handle", &wrapperClassOfHandle);
  t.def("converts_to_itself", &convertsToItself, py::arg("value"), py::arg("how"), py::arg("type") = py::none());
  t.def("decimal_raw", &decimalRaw);
  t.def("container_to_python", &containerToPython, py::arg("values"), py::arg("type"), py::arg("form") = "vector");
  t.def("typed_vector", &typedVector, py::arg("type"), py::arg("size"), py::arg("capacity"), py::arg("filled") = false);
  t.def("typed_matrix", [](py::handle type, int columns, int rows) {
    // The column capacity of 0 means no spare columns, since the factory raises it to the column
    // count. The cells start as nulls, so the returned values do not depend on uninitialized
    // memory.
    return Converter::toPython(createNullMatrix(parseTypeArgument(type), columns, rows, 0), converter::ToPythonOption());
  });
  t.def("typed_table", &typedTable);
  t.def("set_of", &setOf);
  t.def("dictionary_of", &dictionaryOf);
  t.def("typed_array_vector", [](py::handle type) {
    // A new array vector has no rows, so success gives 0. What matters is whether the creation
    // throws for the given type.
    return createTypedArrayVector(parseTypeArgument(type), 0, 0)->size();
  });
  t.def("null_flags_after_appends", &nullFlagsAfterAppends);
  t.def("string_chunks", &stringChunks);
  // Gives the bare type code, where arrow_type_to_type gives the type name and scale.
  t.def("arrow_type_code", [](py::handle type) { return Converter::arrowTypeToType(type).type; });
  t.def("get_dtype", [](py::handle object) {
    py::object dtype = Converter::getDtype(object);
    // An empty result means that no dtype was found, and it has to become None before it goes back
    // to Python.
    return dtype ? dtype : py::object(py::none());
  });
}

}  // namespace pybind_velmora

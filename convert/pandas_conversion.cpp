// pandas Series and Index data to engine vectors: numpy-backed data through the numpy
// fillers, nullable extension data (BooleanDtype, Int8 ... Int64, Float32, Float64,
// StringDtype) through a values buffer and a null mask, pyarrow-backed data through
// the Arrow reader, and data of Python objects through the sequence conversion.
#include "convert/constant_factory.h"
#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/native_column.h"
#include "convert/numpy_conversion.h"
#include "convert/sequence_conversion.h"
#include "convert/text_conversion.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace pandas_conversion_detail {

std::string pyText(py::handle obj) { return py::str(obj).cast<std::string>(); }

py::array asArray(py::handle data, const char* dtype = nullptr) {
  py::object numpy = typeCache().numpyModule;
  return dtype ? numpy.attr("asarray")(data, dtype) : numpy.attr("asarray")(data);
}

// The numpy dtype and fill value in which pandas hands over the values of an
// extension column of the engine type `source` (the nulls are read from its mask).
struct ValuesForm {
  const char* dtype;
  NativeKind kind;
  bool floating;
};

bool valuesFormOf(int source, ValuesForm& form) {
  switch (source) {
    case vlm::DT_BOOL: form = {"bool", NativeKind::Bool, false}; return true;
    case vlm::DT_CHAR: form = {"int8", NativeKind::Int8, false}; return true;
    case vlm::DT_SHORT: form = {"int16", NativeKind::Int16, false}; return true;
    case vlm::DT_INT: form = {"int32", NativeKind::Int32, false}; return true;
    case vlm::DT_LONG: form = {"int64", NativeKind::Int64, false}; return true;
    case vlm::DT_FLOAT: form = {"float32", NativeKind::Float32, true}; return true;
    case vlm::DT_DOUBLE: form = {"float64", NativeKind::Float64, true}; return true;
    default: return false;
  }
}

// The texts of a text extension column, nulls as None.
SequenceItems textItems(py::handle data) {
  py::dict options;
  options["dtype"] = "object";
  options["na_value"] = py::none();
  return snapshotItems(data.attr("to_numpy")(**options));
}

}  // namespace pandas_conversion_detail

vlm::ConstantPtr _create_And_Append_Vector_With_PANDAS(py::handle data, py::handle dtype, const TypeDescriptor& t,
                                                       const VectorInfo& info) {
  // A Series or Index of the exact class gives the array of its numpy dtype through
  // to_numpy, the same array numpy.asarray gives (a view of its values), at a small
  // part of the cost; subclasses may define either differently and are asked as before.
  const PythonTypeCache& c = typeCache();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(data.ptr()));
  if (type == c.seriesType.ptr() || type == c.indexType.ptr())
    return numericArrayToVector(data.attr("to_numpy")(), t, info, NumpySource::Pandas);
  return numericArrayToVector(pandas_conversion_detail::asArray(data), t, info, NumpySource::Pandas);
}

vlm::ConstantPtr Converter::toVector_PandasExtension(py::handle data, py::handle dtype, const TypeDescriptor& type,
                                                     const TypeDescriptor& source, const VectorInfo& info) {
  using namespace pandas_conversion_detail;
  int s = source.type;
  bool numericSource = s >= vlm::DT_BOOL && s <= vlm::DT_LONG;
  bool floatingSource = s == vlm::DT_FLOAT || s == vlm::DT_DOUBLE;
  bool textSource = s == vlm::DT_STRING || s == vlm::DT_BLOB;
  auto refuse = [&]() {
    return BindDataException("Cannot convert pandas dtype " + pyText(dtype) + " to " + dataTypeName(type) + ".");
  };
  int target = type.type;
  bool numericTarget = target >= vlm::DT_BOOL && target <= vlm::DT_LONG;
  bool floatingTarget = target == vlm::DT_FLOAT || target == vlm::DT_DOUBLE;
  if (numericTarget || floatingTarget) {
    if (!(numericSource || (floatingTarget && floatingSource))) throw refuse();
    ValuesForm form;
    valuesFormOf(s, form);
    py::dict options;
    options["dtype"] = form.dtype;
    options["na_value"] = form.floating ? py::object(py::float_(0.0)) : py::object(py::int_(0));
    py::array values = asArray(data.attr("to_numpy")(**options));
    py::array mask = asArray(data.attr("isna")(), "bool");
    values = typeCache().numpyModule.attr("ascontiguousarray")(values);
    mask = typeCache().numpyModule.attr("ascontiguousarray")(mask);
    NativeColumn column;
    column.data = values.data();
    column.kind = form.kind;
    column.count = static_cast<size_t>(values.size());
    column.nulls.byteMask = static_cast<const uint8_t*>(mask.data());
    column.sourceName = pyText(dtype);
    return nativeColumnToVector(column, type);
  }
  if (vlm::isTemporalType(target)) {
    if (s != vlm::DT_STRING) throw refuse();
    SequenceItems items = textItems(data);
    vlm::VectorPtr texts = createTypedVector(TypeDescriptor(vlm::DT_STRING), 0, static_cast<vlm::INDEX>(items.size()));
    pythonStringItemsToVector(texts, items, 0, info);
    return castConstant(texts, type);
  }
  bool textTarget = target == vlm::DT_SYMBOL || target == vlm::DT_STRING || target == vlm::DT_UUID ||
                    target == vlm::DT_IP || target == vlm::DT_INT128;
  if ((textTarget || target == vlm::DT_BLOB) && textSource) {
    SequenceItems items = textItems(data);
    auto n = static_cast<vlm::INDEX>(items.size());
    if (target == vlm::DT_BLOB) {
      vlm::VectorPtr vector = createTypedVector(type, n, n);
      pythonBytesItemsToBlobVector(vector, items, 0, info);
      return vector;
    }
    vlm::VectorPtr vector = createTypedVector(type, 0, n);
    pythonStringItemsToVector(vector, items, 0, info);
    return vector;
  }
  throw refuse();
}

vlm::ConstantPtr Converter::toVector_Pandas(py::handle data, const TypeDescriptor& type, CreationKind kind,
                                            const VectorInfo& info) {
  using namespace pandas_conversion_detail;
  const PythonTypeCache& c = typeCache();
  py::object dtype = data.attr("dtype");
  auto refuseArrayType = [&]() {
    return BindDataException("Vector types cannot be specified as arrays (e.g., BOOL[], INT[]).");
  };
  if (c.arrowColumnsPossible() && isInstance(dtype, c.arrowDtypeType)) {
    // A list<...> column is an array vector: only an ArrayVector is built from it.
    TypeDescriptor t = type.isUnknown() ? arrowTypeToType(dtype.attr("pyarrow_dtype")) : type;
    if (t.type >= vlm::DT_ARRAY_BASE && kind != CreationKind::ArrayVector) throw refuseArrayType();
    return toVector_Arrow(data, type, info);
  }
  if (equals(dtype, c.dtypeObject))
    return createVectorFromSequence(snapshotItems(asArray(data)), ItemSource::ObjectArray,
                                    type.isUnknown() ? TypeDescriptor(vlm::DT_OBJECT) : type, kind, info);
  if (isInstance(dtype, c.extensionDtypeType)) {
    TypeDescriptor source = extensionDtypeToType(dtype);
    TypeDescriptor t = type.isUnknown() ? source : type;
    if (t.type >= vlm::DT_ARRAY_BASE && kind != CreationKind::ArrayVector) throw refuseArrayType();
    return toVector_PandasExtension(data, dtype, t, source, info);
  }
  TypeDescriptor t = type;
  if (t.isUnknown()) {
    bool isArrow = false, isExtension = false;
    t = dtypeToType(dtype, isArrow, isExtension, false);
  }
  if (t.type == vlm::DT_OBJECT) throw BindDataException("Unsupported to be specificed as OBJECT type.");
  if (t.type >= vlm::DT_ARRAY_BASE && kind != CreationKind::ArrayVector) throw refuseArrayType();
  return _create_And_Append_Vector_With_PANDAS(data, dtype, t, info);
}

}  // namespace pybind_velmora::converter

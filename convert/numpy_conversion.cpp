// numpy arrays to engine vectors and matrices. Numeric and temporal data are read from
// the array's buffer in one pass (range-checked, units converted); text and binary data
// go through the text fillers; ANY and decimal targets are converted element by
// element; arrays of Python objects go to the sequence conversion.
#include <pybind11/numpy.h>

#include "convert/constant_factory.h"
#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/masked_arrays.h"
#include "convert/native_column.h"
#include "convert/numpy_conversion.h"
#include "convert/sequence_conversion.h"
#include "convert/text_conversion.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace numpy_conversion_detail {

std::string pyText(py::handle obj) { return py::str(obj).cast<std::string>(); }

// The native kind of a numpy dtype of kind b, i, u or f (float16 excepted).
bool nativeKindOf(const py::dtype& dtype, NativeKind& kind) {
  size_t size = static_cast<size_t>(dtype.itemsize());
  switch (dtype.kind()) {
    case 'b': kind = NativeKind::Bool; return size == 1;
    case 'i':
      kind = size == 1 ? NativeKind::Int8 : size == 2 ? NativeKind::Int16 : size == 4 ? NativeKind::Int32 : NativeKind::Int64;
      return size == 1 || size == 2 || size == 4 || size == 8;
    case 'u':
      kind = size == 1 ? NativeKind::UInt8 : size == 2 ? NativeKind::UInt16 : size == 4 ? NativeKind::UInt32 : NativeKind::UInt64;
      return size == 1 || size == 2 || size == 4 || size == 8;
    case 'f':
      kind = size == 4 ? NativeKind::Float32 : NativeKind::Float64;
      return size == 4 || size == 8;
    default:
      return false;
  }
}

}  // namespace numpy_conversion_detail

bool hasNativeByteOrder(const py::dtype& dtype) {
  // Structured dtypes are native only when every field is: numpy answers for them.
  if (dtype.kind() == 'V') return dtype.attr("isnative").cast<bool>();
  constexpr char foreign = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? '>' : '<';
  return dtype.byteorder() != foreign;
}

namespace numpy_conversion_detail {

// The array, C-contiguous, aligned and in native byte order (a copy only when it is not).
// The tests read the array's and dtype's records, not their Python attributes.
py::array nativeContiguous(const py::array& array) {
  typeCache();
  py::array result = array;
  if (!hasNativeByteOrder(result.dtype())) result = result.attr("astype")(result.dtype().attr("newbyteorder")("="));
  bool aligned = (result.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
  if (!(result.flags() & py::array::c_style) || !aligned) result = result.attr("copy")();
  return result;
}

// The column over the array's buffer; messages name it by `dtype` (the array's own dtype
// unless another is given), whose text is made only when one is raised.
NativeColumn columnOf(const py::array& array, NativeKind kind, py::handle dtype) {
  NativeColumn column;
  column.data = array.data();
  column.kind = kind;
  column.count = static_cast<size_t>(array.size());
  column.sourceObject = dtype;
  return column;
}

// The counts of a datetime64 or timedelta64 array (in `counts`) as a column whose NaT
// are marked as nulls (in `nat`): a NaT is a null of any target, not the smallest int64
// taken as a number (a DOUBLE) or refused as beyond the target's range (an INT). The
// elements `mask` marks (when given) are nulls too.
NativeColumn countsOf(const py::array& array, py::handle dtype, py::handle mask, py::array& counts, py::array& nat) {
  const PythonTypeCache& c = typeCache();
  counts = nativeContiguous(array).attr("view")("int64");
  py::object nulls = c.numpyModule.attr("isnat")(array);
  if (mask) nulls = c.numpyModule.attr("logical_or")(nulls, mask);
  nat = nativeContiguous(nulls);
  NativeColumn column = columnOf(counts, NativeKind::Int64, dtype);
  column.nulls.byteMask = static_cast<const uint8_t*>(nat.data());
  return column;
}

// The column with the elements `mask` marks (when given) as nulls.
NativeColumn withNulls(NativeColumn column, py::handle mask) {
  if (mask) column.nulls.byteMask = static_cast<const uint8_t*>(py::reinterpret_borrow<py::array>(mask).data());
  return column;
}

// The array's values as numpy casts them to the natural dtype of a numeric target.
py::array castForTarget(const py::array& array, int type) {
  const char* name = "int64";
  switch (type) {
    case vlm::DT_BOOL: case vlm::DT_CHAR: name = "int8"; break;
    case vlm::DT_SHORT: name = "int16"; break;
    case vlm::DT_INT: name = "int32"; break;
    case vlm::DT_FLOAT: name = "float32"; break;
    case vlm::DT_DOUBLE: name = "float64"; break;
    default: break;
  }
  return nativeContiguous(array.attr("astype")(name));
}

// The element rule (ANY and decimal targets): every element through the scalar
// conversion; a failing element is named by its index.
vlm::VectorPtr elementsToVector(const py::array& array, const TypeDescriptor& t, const VectorInfo& info) {
  SequenceItems items = snapshotItems(array);
  vlm::VectorPtr vector = createTypedVector(t, 0, static_cast<vlm::INDEX>(items.size()));
  TypeDescriptor elementType = t.type == vlm::DT_ANY ? TypeDescriptor(TYPE_UNKNOWN, t.scale) : t;
  for (size_t i = 0; i < items.size(); ++i) {
    bool appended = false;
    try {
      appended = vector->append(Converter::toScalar(items[i], elementType, true));
    } catch (py::error_already_set&) {
    } catch (std::exception&) {
    }
    if (!appended)
      raiseElementTypeError(static_cast<int>(i), pythonText(items[i]), dataTypeName(t), info);
  }
  return vector;
}

}  // namespace numpy_conversion_detail

vlm::ConstantPtr numericArrayToVector(const py::array& input, const TypeDescriptor& t, const VectorInfo& info,
                                      NumpySource source, py::handle mask) {
  using namespace numpy_conversion_detail;
  const PythonTypeCache& c = typeCache();
  py::dtype dtype = input.dtype();
  auto refuse = [&]() -> BindDataException {
    if (source == NumpySource::Pandas)
      return BindDataException("Cannot convert pandas dtype " + pyText(dtype) + " to " + dataTypeName(t));
    return BindDataException("Cannot convert " + pyText(dtype) + " to " + dataTypeName(t));
  };
  checkElementCount(static_cast<size_t>(input.size()));
  char kind = dtype.kind();
  NativeKind native;
  bool isNative = nativeKindOf(dtype, native);
  // numpy would drop the imaginary part of complex values without an error.
  if (kind == 'c' && (isNativeTarget(t.type) || vlm::isTemporalType(t.type))) throw refuse();
  // Floats of other widths (float16, long double) are read as float64, which holds every
  // float16 exactly, so that the range checks apply to them: numpy's own cast to a
  // narrower integer would wrap them silently. Messages still name the array's dtype.
  py::array numbers = input;
  if (kind == 'f' && !isNative) {
    numbers = input.attr("astype")("float64");
    isNative = nativeKindOf(numbers.dtype(), native);
  }
  // Numbers and times read into numeric and temporal targets from their buffer take the
  // mask beside their values; every other conversion is given the masked elements filled.
  bool timeKind = kind == 'M' || kind == 'm';
  bool readsMask = (isNative || timeKind) && (vlm::isTemporalType(t.type) || isNativeTarget(t.type));
  if (mask && !readsMask)
    return convertWithNullMask(input, py::reinterpret_borrow<py::array>(mask), [&](const py::array& filled) {
      return numericArrayToVector(filled, t, info, source);
    });

  if (vlm::isTemporalType(t.type)) {
    if (kind == 'M') {
      Datetime64Unit unit;
      if (!datetime64UnitOf(dtype, unit)) throw refuse();
      py::array array = nativeContiguous(input);
      return temporalColumnToVector(withNulls(columnOf(array, NativeKind::Int64, dtype), mask), unit, t);
    }
    py::array counts, nat;
    if (kind == 'm') return nativeColumnToVector(countsOf(input, dtype, mask, counts, nat), t);
    if (isNative) return nativeColumnToVector(withNulls(columnOf(nativeContiguous(numbers), native, dtype), mask), t);
    py::array asInt;
    try {
      asInt = nativeContiguous(input.attr("astype")("int64"));
    } catch (py::error_already_set&) {
      // Texts that numpy cannot read as numbers (dates such as 2024.01.02) are parsed by
      // the engine's cast from STRING.
      if (source == NumpySource::Numpy && equals(dtype.attr("type"), c.npStrType))
        return castConstant(numericArrayToVector(input, TypeDescriptor(vlm::DT_STRING), info, source), t);
      if (source == NumpySource::Pandas) throw;
      throw refuse();
    }
    return nativeColumnToVector(columnOf(asInt, NativeKind::Int64, dtype), t);
  }

  switch (t.type) {
    case vlm::DT_BOOL: case vlm::DT_CHAR: case vlm::DT_SHORT: case vlm::DT_INT: case vlm::DT_LONG:
    case vlm::DT_FLOAT: case vlm::DT_DOUBLE: {
      if (isNative) return nativeColumnToVector(withNulls(columnOf(nativeContiguous(numbers), native, dtype), mask), t);
      if (timeKind) {
        py::array counts, nat;
        return nativeColumnToVector(countsOf(input, dtype, mask, counts, nat), t);
      }
      py::array cast = castForTarget(input, t.type);
      nativeKindOf(cast.dtype(), native);
      return nativeColumnToVector(columnOf(cast, native, dtype), t);
    }
    case vlm::DT_SYMBOL: case vlm::DT_STRING: case vlm::DT_UUID: case vlm::DT_IP: case vlm::DT_INT128: {
      auto n = static_cast<vlm::INDEX>(input.size());
      vlm::VectorPtr vector = createTypedVector(t, 0, n);
      pythonStringsToVector(vector, input, n, 0, info);
      return vector;
    }
    case vlm::DT_BLOB: {
      auto n = static_cast<vlm::INDEX>(input.size());
      vlm::VectorPtr vector = createTypedVector(TypeDescriptor(vlm::DT_BLOB), n, n);
      pythonBytesToBlobVector(vector, input, 0, info);
      return vector;
    }
    case vlm::DT_ANY: case vlm::DT_DECIMAL32: case vlm::DT_DECIMAL64: case vlm::DT_DECIMAL128:
      return elementsToVector(input, t, info);
    default:
      throw refuse();
  }
}

bool plainNumericArray(py::handle object, PlainNumericArray& out) {
  struct PlainDtype {
    py::object PythonTypeCache::*dtype;
    int type;
    NativeKind kind;
  };
  static const PlainDtype PLAIN_DTYPES[] = {
      {&PythonTypeCache::dtypeInt64, vlm::DT_LONG, NativeKind::Int64},
      {&PythonTypeCache::dtypeFloat64, vlm::DT_DOUBLE, NativeKind::Float64},
      {&PythonTypeCache::dtypeInt32, vlm::DT_INT, NativeKind::Int32},
      {&PythonTypeCache::dtypeFloat32, vlm::DT_FLOAT, NativeKind::Float32},
      {&PythonTypeCache::dtypeBool, vlm::DT_BOOL, NativeKind::Bool},
      {&PythonTypeCache::dtypeInt8, vlm::DT_CHAR, NativeKind::Int8},
      {&PythonTypeCache::dtypeInt16, vlm::DT_SHORT, NativeKind::Int16},
  };
  const PythonTypeCache& c = typeCache();
  if (Py_TYPE(object.ptr()) != reinterpret_cast<PyTypeObject*>(c.ndarrayType.ptr())) return false;
  const auto* record = py::detail::array_proxy(object.ptr());
  constexpr int PLAIN_LAYOUT = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
  if (record->nd != 1 || (record->flags & PLAIN_LAYOUT) != PLAIN_LAYOUT) return false;
  // The builtin dtypes are shared objects: the array's is one of the prototypes itself
  // (which are in native byte order) or the array takes the general route.
  for (const PlainDtype& plain : PLAIN_DTYPES) {
    if (record->descr != (c.*plain.dtype).ptr()) continue;
    out.column.data = record->data;
    out.column.kind = plain.kind;
    out.column.count = static_cast<size_t>(record->dimensions[0]);
    out.column.sourceObject = record->descr;
    out.type = plain.type;
    return true;
  }
  return false;
}

vlm::ConstantPtr plainNumericArrayToVector(py::handle array) {
  PlainNumericArray plain;
  if (!plainNumericArray(array, plain)) return vlm::ConstantPtr();
  return nativeColumnToVector(plain.column, TypeDescriptor(plain.type));
}

vlm::ConstantPtr Converter::toVector_NdArray1D(py::handle object, const TypeDescriptor& type, CreationKind kind,
                                               const VectorInfo& info) {
  typeCache();
  py::array array = py::reinterpret_borrow<py::array>(object);
  py::object mask;
  if (isMaskedArray(object)) {
    MaskedData split = splitMaskedArray(object);
    array = split.data;
    mask = split.mask;
  }
  // Only the object dtype has the kind 'O'.
  if (array.dtype().kind() == 'O') {
    if (mask)
      return convertWithNullMask(array, py::reinterpret_borrow<py::array>(mask), [&](const py::array& filled) {
        return createVectorFromSequence(snapshotItems(filled), ItemSource::ObjectArray, type, kind, info);
      });
    return createVectorFromSequence(snapshotItems(array), ItemSource::ObjectArray, type, kind, info);
  }
  TypeDescriptor t = type;
  if (t.isUnknown()) {
    // The dtype of data in the other byte order maps as that of the native data.
    if (!hasNativeByteOrder(array.dtype())) array = numpy_conversion_detail::nativeContiguous(array);
    bool isArrow = false, isExtension = false;
    t = dtypeToType(array.dtype(), isArrow, isExtension, false);
  }
  if (t.type == vlm::DT_ANY && kind == CreationKind::ArrayVector)
    throw BindDataException("Cannot create an ArrayVector with mixing incompatible types.");
  if (t.type >= vlm::DT_ARRAY_BASE) {
    if (kind == CreationKind::ArrayVector)
      throw BindDataException("To create an ArrayVector from numpy.ndarray, dtype must be 'object'.");
    throw BindDataException("Vector types cannot be specified as arrays (e.g., BOOL[], INT[]).");
  }
  return numericArrayToVector(array, t, info, NumpySource::Numpy, mask);
}

vlm::ConstantPtr Converter::toVector_NdArray(py::handle object, const TypeDescriptor& type, CreationKind kind,
                                             int dimensionMode, const VectorInfo& info) {
  const PythonTypeCache& c = typeCache();
  py::array array = py::reinterpret_borrow<py::array>(object);
  py::ssize_t dimensions = array.ndim();
  if (dimensions == 0) array.shape(0);  // the binding library's axis error
  if (dimensions > 2)
    throw BindDataException("Cannot create a Matrix from the given numpy.ndarray with dimension greater than 2.");
  if (dimensionMode == DIMENSIONS_VECTOR && dimensions == 2)
    throw BindDataException("Cannot create a Vector from numpy.ndarray with dimension greater than 1.");
  if (dimensions == 1) {
    if (dimensionMode == DIMENSIONS_MATRIX) return createMatrixFromSequence(snapshotItems(array), type);
    return toVector_NdArray1D(array, type, kind, info);
  }
  if (isInstance(array, c.matrixType)) array = c.numpyModule.attr("array")(array);
  py::ssize_t rows = array.shape(0), columns = array.shape(1);
  checkElementCount(static_cast<size_t>(rows) * static_cast<size_t>(columns));
  // The transpose lists the values column by column, the matrix's own order.
  py::array flat = array.attr("transpose")().attr("reshape")(rows * columns);
  vlm::ConstantPtr vector = toVector_NdArray1D(flat, type, kind, info);
  vlm::VectorPtr values = vector.as<vlm::Vector>();
  if (values && values->getForm() == vlm::DF_VECTOR && values->getType() < vlm::DT_ARRAY_BASE &&
      values->reshape(static_cast<vlm::INDEX>(columns), static_cast<vlm::INDEX>(rows)))
    return values;
  return createMatrixFromVector(values, static_cast<vlm::INDEX>(columns), static_cast<vlm::INDEX>(rows));
}

}  // namespace pybind_velmora::converter

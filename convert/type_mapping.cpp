// Which engine type a numpy dtype, a pandas extension dtype, a pyarrow type or one
// Python element stands for.
#include <cfloat>
#include <climits>
#include <cmath>

#include "convert/converter.h"
#include "convert/masked_arrays.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace type_mapping_detail {

std::string pyText(py::handle obj) { return py::str(obj).cast<std::string>(); }

// Infinity exceeds either limit, so it counts like NaN, and the callers treat both as null.
// `largest` is the maximum of the value's own width, FLT_MAX or DBL_MAX.
bool isNanOrInfinite(double v, double largest) { return std::isnan(v) || std::fabs(v) > largest; }

using CacheMember = py::object PythonTypeCache::*;
// Pairs a cache member with an engine type. Holding a pointer to the member rather than the Python
// object lets the tables be plain constants; the object is read from the cache at the moment of
// matching.
struct PrototypeType {
  CacheMember prototype;
  int type;
};

const PrototypeType NUMPY_NUMERIC_TYPES[] = {
    {&PythonTypeCache::dtypeBool, vlm::DT_BOOL},      {&PythonTypeCache::dtypeInt8, vlm::DT_CHAR},
    {&PythonTypeCache::dtypeInt16, vlm::DT_SHORT},    {&PythonTypeCache::dtypeInt32, vlm::DT_INT},
    {&PythonTypeCache::dtypeInt64, vlm::DT_LONG},     {&PythonTypeCache::dtypeFloat32, vlm::DT_FLOAT},
    {&PythonTypeCache::dtypeFloat64, vlm::DT_DOUBLE},
};

// datetime64 units; units without an engine type (weeks, years ...) are absent.
const PrototypeType NUMPY_DATETIME_TYPES[] = {
    {&PythonTypeCache::dtypeDatetime64Day, vlm::DT_DATE},
    {&PythonTypeCache::dtypeDatetime64Month, vlm::DT_MONTH},
    {&PythonTypeCache::dtypeDatetime64Minute, vlm::DT_DATETIME},
    {&PythonTypeCache::dtypeDatetime64Second, vlm::DT_DATETIME},
    {&PythonTypeCache::dtypeDatetime64Hour, vlm::DT_DATEHOUR},
    {&PythonTypeCache::dtypeDatetime64Milli, vlm::DT_TIMESTAMP},
    {&PythonTypeCache::dtypeDatetime64Micro, vlm::DT_NANOTIMESTAMP},
    {&PythonTypeCache::dtypeDatetime64Nano, vlm::DT_NANOTIMESTAMP},
    {&PythonTypeCache::dtypeDatetime64, vlm::DT_NANOTIMESTAMP},
};

const PrototypeType PANDAS_EXTENSION_TYPES[] = {
    {&PythonTypeCache::booleanDtype, vlm::DT_BOOL},  {&PythonTypeCache::int8Dtype, vlm::DT_CHAR},
    {&PythonTypeCache::int16Dtype, vlm::DT_SHORT},   {&PythonTypeCache::int32Dtype, vlm::DT_INT},
    {&PythonTypeCache::int64Dtype, vlm::DT_LONG},
};

// Only with pandas 1.2 or later.
const PrototypeType PANDAS_FLOAT_TYPES[] = {
    {&PythonTypeCache::float32Dtype, vlm::DT_FLOAT},
    {&PythonTypeCache::float64Dtype, vlm::DT_DOUBLE},
};

// Holds types that a single prototype can stand for. Lists, dictionaries and decimals vary with
// their parameters, so arrowTypeToType recognises those by class instead.
const PrototypeType ARROW_TYPES[] = {
    {&PythonTypeCache::paBool, vlm::DT_BOOL},
    {&PythonTypeCache::paInt8, vlm::DT_CHAR},
    {&PythonTypeCache::paInt16, vlm::DT_SHORT},
    {&PythonTypeCache::paInt32, vlm::DT_INT},
    {&PythonTypeCache::paInt64, vlm::DT_LONG},
    {&PythonTypeCache::paFloat32, vlm::DT_FLOAT},
    {&PythonTypeCache::paFloat64, vlm::DT_DOUBLE},
    {&PythonTypeCache::paDate32, vlm::DT_DATE},
    {&PythonTypeCache::paTime32Second, vlm::DT_SECOND},
    {&PythonTypeCache::paTime32Milli, vlm::DT_TIME},
    {&PythonTypeCache::paTime64Nano, vlm::DT_NANOTIME},
    {&PythonTypeCache::paTimestampSecond, vlm::DT_DATETIME},
    {&PythonTypeCache::paTimestampMilli, vlm::DT_TIMESTAMP},
    {&PythonTypeCache::paTimestampNano, vlm::DT_NANOTIMESTAMP},
    {&PythonTypeCache::paUtf8, vlm::DT_STRING},
    {&PythonTypeCache::paBinary16, vlm::DT_INT128},
    {&PythonTypeCache::paLargeBinary, vlm::DT_BLOB},
};

// Takes the place of a type code in matchPrototype's result, so it must be tested for before a
// TypeDescriptor is built from it.
constexpr int NO_MATCH = -1;

// The type of the first prototype of `table` that `obj` equals; NO_MATCH when none.
// The builtin dtypes are shared objects, so the prototype itself is looked for first:
// that spares the common dtypes the comparisons with the entries before theirs (the
// prototypes of a table are distinct, so the match found is the same).
template <size_t N>
int matchPrototype(const PythonTypeCache& c, py::handle obj, const PrototypeType (&table)[N]) {
  for (const PrototypeType& entry : table)
    if (obj.ptr() == (c.*entry.prototype).ptr()) return entry.type;
  for (const PrototypeType& entry : table)
    if (equals(obj, c.*entry.prototype)) return entry.type;
  return NO_MATCH;
}

[[noreturn]] void raiseUnsupportedNumpyScalar(const std::string& what) {
  throw BindDataException("Cannot convert " + what + " to Scalar as it is an unsupported numpy dtype.");
}

// Element inference for an object that is known only by its numpy dtype.
TypeDescriptor inferNumpyElementType(const PythonTypeCache& c, py::handle x, py::handle dtype, bool& isNull,
                                     int& nullRank) {
  // Datetimes come first because their type depends on the unit in the dtype, while their null is
  // found in the value.
  if (isInstance(x, c.npDatetime64Type)) {
    long long v = x.attr("astype")("int64").cast<long long>();
    // numpy stores NaT as the smallest int64. The type still comes from the unit, so a NaT of
    // datetime64[D] is a null DATE, and a NaT in a unit absent from the table still raises.
    if (v == LLONG_MIN) {
      isNull = true;
      nullRank = NULL_RANK_NAT;
    }
    int type = matchPrototype(c, dtype, NUMPY_DATETIME_TYPES);
    if (type == NO_MATCH) raiseUnsupportedNumpyScalar(pyText(dtype));
    return TypeDescriptor(type);
  }
  int type = matchPrototype(c, dtype, NUMPY_NUMERIC_TYPES);
  if (type == vlm::DT_FLOAT || type == vlm::DT_DOUBLE) {
    bool single = type == vlm::DT_FLOAT;
    // Each width is held against its own maximum and gets its own null rank. The type stays FLOAT
    // or DOUBLE even when the value is null.
    if (isNanOrInfinite(x.cast<double>(), single ? FLT_MAX : DBL_MAX)) {
      isNull = true;
      nullRank = single ? NULL_RANK_FLOAT32_NAN : NULL_RANK_FLOAT_NAN;
    }
  }
  if (type != NO_MATCH) return TypeDescriptor(type);
  // With numpy before 1.20 an unmatched dtype falls back to OBJECT, strings included; from 1.20
  // on, strings are recognised and the rest raise.
  if (!c.numpyIs120OrLater) return TypeDescriptor(vlm::DT_OBJECT);
  if (equals(dtype.attr("type"), c.npStrType)) return TypeDescriptor(vlm::DT_STRING);
  raiseUnsupportedNumpyScalar(pyText(dtype));
}

}  // namespace type_mapping_detail

// Both flags are read as well as written. A caller that sets isArrow goes straight to the pyarrow
// type, and one that sets isExtension skips the class test near the end; otherwise they report
// which path was taken. numpy dtypes are tried before the extension path.
TypeDescriptor Converter::dtypeToType(py::handle dtype, bool& isArrow, bool& isExtension, bool allowArrow) {
  const PythonTypeCache& c = typeCache();
  if (isArrow || (allowArrow && c.arrowDtypeType && isInstance(dtype, c.arrowDtypeType))) {
    isArrow = true;
    return arrowTypeToType(dtype.attr("pyarrow_dtype"));
  }
  using namespace type_mapping_detail;
  int type = matchPrototype(c, dtype, NUMPY_NUMERIC_TYPES);
  if (type != NO_MATCH) return TypeDescriptor(type);
  // Extension dtypes carry a `type` too, so only numpy dtypes are asked for it.
  if (isInstance(dtype, c.dtypeType)) {
    py::object scalarType = dtype.attr("type");
    // String and bytes dtypes differ by length ("<U5", "<U10"), so no single prototype could equal
    // them all; their scalar type is the same for every length.
    if (equals(scalarType, c.npStrType)) return TypeDescriptor(vlm::DT_STRING);
    if (equals(scalarType, c.npBytesType)) return TypeDescriptor(vlm::DT_BLOB);
  }
  type = matchPrototype(c, dtype, NUMPY_DATETIME_TYPES);
  if (type != NO_MATCH) return TypeDescriptor(type);
  if (equals(dtype, c.dtypeObject)) return TypeDescriptor(vlm::DT_OBJECT);
  if (!isExtension && !isInstance(dtype, c.extensionDtypeType))
    throw BindDataException("Cannot convert from numpy dtype " + pyText(dtype) + ".");
  isExtension = true;
  return extensionDtypeToType(dtype);
}

TypeDescriptor Converter::extensionDtypeToType(py::handle dtype) {
  const PythonTypeCache& c = typeCache();
  using namespace type_mapping_detail;
  int type = matchPrototype(c, dtype, PANDAS_EXTENSION_TYPES);
  // The float table is consulted only from pandas 1.2 on, since the nullable float dtypes do not
  // exist before it.
  if (type == NO_MATCH && c.pandasIs12OrLater) type = matchPrototype(c, dtype, PANDAS_FLOAT_TYPES);
  if (type != NO_MATCH) return TypeDescriptor(type);
  // The class is compared instead of the value, so a string dtype matches whatever its parameters
  // are.
  if (py::type::of(dtype).is(c.stringDtypeType)) return TypeDescriptor(vlm::DT_STRING);
  throw BindDataException("Cannot convert from pandas extension dtype " + pyText(dtype) + ".");
}

TypeDescriptor Converter::arrowTypeToType(py::handle t) {
  const PythonTypeCache& c = typeCache();
  auto unsupported = [&]() {
    return BindDataException("Cannot convert from pandas pyarrow dtype " + type_mapping_detail::pyText(t) + ".");
  };
  // Must come before the tests below, which all rely on pyarrow objects held in the cache.
  if (!c.pyarrowImported) throw unsupported();
  if (isInstance(t, c.paListType)) {
    // The element is resolved by recursion and its scale kept: a list of decimal128(10, 2) becomes
    // the DECIMAL128 code plus DT_ARRAY_BASE, at scale 2.
    TypeDescriptor element = arrowTypeToType(t.attr("value_type"));
    return TypeDescriptor(element.type + vlm::DT_ARRAY_BASE, element.scale);
  }
  int type = type_mapping_detail::matchPrototype(c, t, type_mapping_detail::ARROW_TYPES);
  if (type != type_mapping_detail::NO_MATCH) return TypeDescriptor(type);
  if (isInstance(t, c.paDictionaryType)) {
    py::object valueType = t.attr("value_type");
    // A dictionary becomes SYMBOL only with int32 indices and text values; one with int8 indices
    // raises, even over strings.
    if (equals(t.attr("index_type"), c.paInt32) && (equals(valueType, c.paUtf8) || equals(valueType, c.paLargeUtf8)))
      return TypeDescriptor(vlm::DT_SYMBOL);
    throw unsupported();
  }
  if (isInstance(t, c.paDecimal128Type)) {
    // A negative scale (whole numbers counted in tens, hundreds ...) is scale 0, as for a
    // Decimal with a positive exponent.
    int scale = t.attr("scale").cast<int>();
    return TypeDescriptor(vlm::DT_DECIMAL128, scale < 0 ? 0 : scale);
  }
  throw unsupported();
}

// Gives the number of decimal places as the negated exponent: 1.25 has exponent -2 and scale 2,
// while 1E+3 gives -3. Callers must therefore bring negative results up to 0 themselves, and test
// for SCALE_NONE first.
int Converter::decimalScale(py::handle decimal) {
  const PythonTypeCache& c = typeCache();
  py::object exponent = decimal.attr("as_tuple")().attr("exponent");
  // NaN, sNaN and the infinities carry a letter code instead of an exponent.
  if (isInstance(exponent, c.strType)) return SCALE_NONE;
  long long e = exponent.cast<long long>();
  // The lower bound is -INT_MAX, not INT_MIN, because negating INT_MIN would give 2147483648,
  // which does not fit an int.
  if (e > INT_MAX || e < -static_cast<long long>(INT_MAX))
    throw BindDataException("Cannot convert Decimal " + type_mapping_detail::pyText(decimal) +
                            ": its exponent is out of range.");
  return static_cast<int>(-e);
}

bool Converter::isNanFloat(py::handle x) {
  const PythonTypeCache& c = typeCache();
  // np.float32 needs its own test because it does not derive from Python's float. np.float64 does,
  // so the PyFloat_Check below covers it.
  if (isInstance(x, c.npFloat32Type))
    return type_mapping_detail::isNanOrInfinite(static_cast<float>(x.cast<double>()), FLT_MAX);
  if (PyFloat_Check(x.ptr())) return type_mapping_detail::isNanOrInfinite(PyFloat_AS_DOUBLE(x.ptr()), DBL_MAX);
  return false;
}

bool Converter::isNullLike(py::handle x) {
  PyObject* p = x.ptr();
  // The common values first, without an instance test.
  if (p == Py_None) return true;
  // Exact checks let only the plain builtins leave early; instances of subclasses go on to the
  // instance tests. An empty string is not null here.
  if (PyLong_CheckExact(p) || PyUnicode_CheckExact(p) || PyBool_Check(p)) return false;
  if (PyFloat_CheckExact(p)) return type_mapping_detail::isNanOrInfinite(PyFloat_AS_DOUBLE(p), DBL_MAX);
  const PythonTypeCache& c = typeCache();
  if (isMaskedElement(x) || isInstance(x, c.noneType) || isInstance(x, c.naType) || isInstance(x, c.natType))
    return true;
  // numpy's own NaT (an element of a datetime64 or timedelta64 array), whose text is "NaT".
  if (isInstance(x, c.npDatetime64Type) || isInstance(x, c.npTimedelta64Type))
    return c.numpyModule.attr("isnat")(x).cast<bool>();
  // A Decimal NaN ends here and is not null-like, although inferElementType reports it as null.
  // Code that handles decimals has to look at decimalScale as well.
  return isNanFloat(x);
}

// Returns a type even for nulls, with nullRank telling which kind of null was seen. nullRank is
// written only when isNull becomes true, so callers must not read it otherwise. The order of the
// tests matters, since several Python types derive from others.
TypeDescriptor Converter::inferElementType(py::handle x, bool& isNull, int& nullRank, int mode) {
  const PythonTypeCache& c = typeCache();
  isNull = false;
  auto nullOf = [&](int type, int rank) {
    isNull = true;
    nullRank = rank;
    return TypeDescriptor(type);
  };
  // The common values first, without an instance test.
  PyObject* p = x.ptr();
  if (PyBool_Check(p)) return TypeDescriptor(vlm::DT_BOOL);
  // Python ints of every size become LONG; their range is not examined at this point.
  if (PyLong_CheckExact(p)) return TypeDescriptor(vlm::DT_LONG);
  if (PyUnicode_CheckExact(p)) return TypeDescriptor(vlm::DT_STRING);
  if (PyFloat_CheckExact(p)) {
    if (type_mapping_detail::isNanOrInfinite(PyFloat_AS_DOUBLE(p), DBL_MAX))
      return nullOf(vlm::DT_DOUBLE, NULL_RANK_FLOAT_NAN);
    return TypeDescriptor(vlm::DT_DOUBLE);
  }
  if (isMaskedElement(x) || isInstance(x, c.noneType) || isInstance(x, c.naType))
    return nullOf(vlm::DT_VOID, NULL_RANK_NONE);
  if (isInstance(x, c.npFloat32Type)) {
    // A finite np.float32 is no Python float, so it passes the builtin tests below and gets its
    // type from its dtype.
    if (isNanFloat(x)) return nullOf(vlm::DT_FLOAT, NULL_RANK_FLOAT32_NAN);
  } else if (PyFloat_Check(x.ptr())) {
    if (isNanFloat(x)) return nullOf(vlm::DT_DOUBLE, NULL_RANK_FLOAT_NAN);
  } else if (isInstance(x, c.natType)) {
    // pandas' NaT is also an instance of datetime, so this must precede the datetime test, which
    // would return it as a TIMESTAMP that is not null.
    return nullOf(vlm::DT_NANOTIMESTAMP, NULL_RANK_NAT);
  }
  if (isInstance(x, c.boolType)) return TypeDescriptor(vlm::DT_BOOL);
  if (isInstance(x, c.intType)) return TypeDescriptor(vlm::DT_LONG);
  if (isInstance(x, c.floatType)) return TypeDescriptor(vlm::DT_DOUBLE);
  if (isInstance(x, c.strType)) return TypeDescriptor(vlm::DT_STRING);
  if (isInstance(x, c.bytesType)) return TypeDescriptor(vlm::DT_BLOB);
  if (isInstance(x, c.decimalType)) {
    int scale = decimalScale(x);
    // Decimal NaN and infinities have no exponent and become a DECIMAL128 null without a scale. A
    // value such as 1.50 yields DECIMAL128 at scale 2, trailing zero included.
    if (scale == SCALE_NONE) return nullOf(vlm::DT_DECIMAL128, NULL_RANK_DECIMAL);
    // A positive exponent (1E+3) is a whole number: scale 0.
    return TypeDescriptor(vlm::DT_DECIMAL128, scale < 0 ? 0 : scale);
  }
  // datetime derives from date, so it has to be tested first; otherwise the time of day would be
  // lost to DATE.
  if (isInstance(x, c.datetimeType)) return TypeDescriptor(vlm::DT_TIMESTAMP);
  if (isInstance(x, c.dateType)) return TypeDescriptor(vlm::DT_DATE);
  if (isInstance(x, c.timeType)) return TypeDescriptor(vlm::DT_NANOTIME);
  if (isInstance(x, c.timestampType)) return TypeDescriptor(vlm::DT_TIMESTAMP);
  py::object dtype = getDtype(x);
  if (!dtype) {
    // The mode matters only here: an object without a dtype is accepted as ANY under NEST_AS_ANY
    // and raises in other modes.
    if (mode == NEST_AS_ANY) return TypeDescriptor(vlm::DT_ANY);
    throw BindDataException("Cannot convert " + type_mapping_detail::pyText(py::type::of(x)) +
                            " to Scalar as it is an unsupported python type.");
  }
  return type_mapping_detail::inferNumpyElementType(c, x, dtype, isNull, nullRank);
}

}  // namespace pybind_velmora::converter

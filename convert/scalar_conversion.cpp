// One Python value to one engine scalar. The value's class decides its default
// engine type and the source name that range errors quote; values that are not
// Python builtins are accepted by their numpy dtype.
#include <cfloat>
#include <climits>
#include <cmath>

#include "convert/checked_conversion.h"
#include "convert/constant_factory.h"
#include "convert/converter.h"
#include "convert/masked_arrays.h"
#include "convert/decimal_conversion.h"
#include "convert/temporal_conversion.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace scalar_conversion_detail {

std::string pyText(py::handle obj) { return py::str(obj).cast<std::string>(); }

// A Python int of any size: 64-bit values take the int64 path, wider ones the
// 128-bit path (FLOAT, DOUBLE and DECIMAL128 take them; narrower types refuse them
// with the range message).
ConstantPtr pythonIntToScalar(py::handle obj, const TypeDescriptor& t) {
  // An int beyond 64 bits sets overflow to 1 or -1 and raises nothing. The return value is -1 then
  // too, and -1 is also a valid input, so errors and overflow are each checked separately.
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (!overflow) return convertCheckedInteger(t, "int", IntWidth::Int64, v);
  unsigned char bytes[16];
  // The last two arguments ask for little-endian, signed bytes. The call fails for values outside
  // -2^127 to 2^127 - 1, and its Python error must be cleared before going on.
  if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(obj.ptr()), bytes, 16, 1, 1) < 0) {
    PyErr_Clear();
    // Floating targets can still hold an int too wide for 128 bits: 10**40 becomes the double
    // 1e40. An int too large for a double, such as 10**400, ends in the range error.
    if (t.type == vlm::DT_DOUBLE || t.type == vlm::DT_FLOAT) {
      double d = PyLong_AsDouble(obj.ptr());
      if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        raiseExceedsRange("int", t);
      }
      return convertCheckedDouble(t, "int", d);
    }
    raiseExceedsRange("int", t);
  }
  // Bytes are joined from the highest down, in an unsigned type so that the shifts are well
  // defined; the final cast restores the sign. For 2**64 only bytes[8] is 1, which ends up as 1 <<
  // 64.
  vlm::uint128 u = 0;
  for (int i = 15; i >= 0; --i) u = (u << 8) | bytes[i];
  return convertCheckedInteger(t, "int", IntWidth::Int128, static_cast<vlm::int128>(u));
}

ConstantPtr textToScalar(py::handle obj, const TypeDescriptor& t, const char* source) {
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to the str object, so the view is valid only while obj is alive. Its
  // length is passed on, which keeps embedded zero characters.
  const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
  if (!data) {
    // A str holding code points that UTF-8 cannot encode (lone surrogates).
    PyErr_Clear();
    raiseCannotConvert(source, t);
  }
  return parseScalarText(t, source, std::string_view(data, static_cast<size_t>(size)));
}

// The target's scale wins; without one the value's own is used, so Decimal("1.25") gets scale 2
// and raw value 125. An unknown type becomes DECIMAL128.
ConstantPtr decimalToScalar(py::handle obj, const TypeDescriptor& t) {
  int scale = t.scale;
  if (scale == SCALE_NONE) {
    scale = Converter::decimalScale(obj);
    // A positive exponent (1E+3) is a whole number: scale 0.
    if (scale != SCALE_NONE && scale < 0) scale = 0;
  }
  // Still no scale at this point means that the value has none to offer, and the result is a null
  // of the target type.
  if (scale == SCALE_NONE) return createNullConstant(TypeDescriptor(t.isUnknown() ? vlm::DT_DECIMAL128 : t.type));
  TypeDescriptor target(t.isUnknown() ? vlm::DT_DECIMAL128 : t.type, scale);
  bool hasNull = false;
  switch (target.type) {
    case vlm::DT_DECIMAL128:
    case vlm::DT_DECIMAL64:
    case vlm::DT_DECIMAL32: {
      // The scale is checked before the value is scaled by it.
      checkDecimalScale(target);
      vlm::int128 raw = decimalFromPython(obj, target.type, scale, hasNull);
      IntWidth width = target.type == vlm::DT_DECIMAL32   ? IntWidth::Int32
                       : target.type == vlm::DT_DECIMAL64 ? IntWidth::Int64
                                                          : IntWidth::Int128;
      return convertCheckedInteger(target, "Decimal", width, raw, true);
    }
    default:
      // Targets that are not decimals go through Python's float, so digits beyond a double's
      // precision are lost.
      return convertCheckedDouble(target, "Decimal", py::float_(py::reinterpret_borrow<py::object>(obj)).cast<double>());
  }
}

// A numpy datetime64 value: temporal targets are computed from the value and its unit
// directly (64-bit and unit-correct); other targets cast the scalar of the unit's own
// engine type.
ConstantPtr datetime64ToScalar(py::handle obj, py::handle dtype, const TypeDescriptor& t) {
  // The integer is a count of the dtype's units since 1970, meaningless without the unit read
  // next.
  long long v = obj.attr("astype")("int64").cast<long long>();
  Datetime64Unit unit;
  if (!datetime64UnitOf(dtype, unit))
    throw BindDataException("Cannot convert " + pyText(dtype) + " to Scalar as it is an unsupported numpy dtype.");
  // The unit's own engine type serves twice: as the default target, and as the step between for
  // targets that are not temporal.
  int natural = naturalTemporalType(unit);
  TypeDescriptor target = t.orDefault(natural);
  // NaT is stored as the smallest int64. It must be caught before the unit arithmetic, which would
  // take it for a real count.
  if (v == LLONG_MIN) return createNullConstant(target);
  long long value = 0;
  std::string source = pyText(dtype);
  switch (datetime64ToTemporal(v, unit, target.type, value)) {
    case TemporalValueStatus::Ok: return makeTemporal(target.type, value);
    case TemporalValueStatus::OutOfRange: raiseExceedsRange(source.c_str(), target);
    case TemporalValueStatus::NotTemporal: break;
  }
  // Reached for targets that are not temporal, such as STRING: the value is first computed in the
  // unit's own type and then cast. If it does not fit there, the error names that type, not the
  // requested one.
  if (datetime64ToTemporal(v, unit, natural, value) != TemporalValueStatus::Ok)
    raiseExceedsRange(source.c_str(), TypeDescriptor(natural));
  return castConstant(makeTemporal(natural, value), target);
}

// Each dtype has a default engine type of matching width and its own source name for errors.
// Dtypes without a branch, such as uint64 or float16, reach the exception at the end.
ConstantPtr numpyToScalar(const PythonTypeCache& c, py::handle obj, const TypeDescriptor& t) {
  py::object dtype = Converter::getDtype(obj);
  // Tested by class because a datetime64 dtype carries its unit, so no single dtype could be
  // compared with it.
  if (isInstance(obj, c.npDatetime64Type)) return datetime64ToScalar(obj, dtype, t);
  if (equals(dtype, c.dtypeBool)) return convertCheckedBool(t.orDefault(vlm::DT_BOOL), "bool", obj.cast<bool>());
  if (equals(dtype, c.dtypeInt8))
    return convertCheckedInteger(t.orDefault(vlm::DT_CHAR), "int8", IntWidth::Int8, obj.cast<long long>());
  if (equals(dtype, c.dtypeInt16))
    return convertCheckedInteger(t.orDefault(vlm::DT_SHORT), "int16", IntWidth::Int16, obj.cast<long long>());
  if (equals(dtype, c.dtypeInt32))
    return convertCheckedInteger(t.orDefault(vlm::DT_INT), "int32", IntWidth::Int32, obj.cast<long long>());
  if (equals(dtype, c.dtypeInt64))
    return convertCheckedInteger(t.orDefault(vlm::DT_LONG), "int64", IntWidth::Int64, obj.cast<long long>());
  if (equals(dtype, c.dtypeFloat32)) {
    double v = obj.cast<double>();
    TypeDescriptor target = t.orDefault(vlm::DT_FLOAT);
    // NaN and both infinities become null: a value that came from a float32 can exceed FLT_MAX
    // only by being infinite.
    if (std::isnan(v) || std::fabs(v) > FLT_MAX) return createNullConstant(target);
    return convertCheckedFloat(target, "float32", static_cast<float>(v));
  }
  if (equals(dtype, c.dtypeFloat64)) {
    double v = obj.cast<double>();
    TypeDescriptor target = t.orDefault(vlm::DT_DOUBLE);
    if (!std::isfinite(v)) return createNullConstant(target);
    return convertCheckedDouble(target, "float64", v);
  }
  // A numpy text dtype includes its length, so the dtype's scalar class is compared instead of the
  // dtype.
  if (equals(dtype.attr("type"), c.npStrType)) {
    std::string source = pyText(py::type::of(obj));
    return textToScalar(py::str(obj), t.orDefault(vlm::DT_STRING), source.c_str());
  }
  throw BindDataException("Cannot convert " + pyText(dtype) + " to Scalar as it is an unsupported numpy dtype.");
}

}  // namespace scalar_conversion_detail

// The order of the tests matters, since several Python classes derive from others tested here.
// Each branch fills in its own default when t is unknown, then leaves range and format checks to
// the converter it calls.
ConstantPtr Converter::toScalar(py::handle obj, const TypeDescriptor& t, bool unwrapFirst) {
  using namespace scalar_conversion_detail;
  const PythonTypeCache& c = typeCache();
  if (unwrapFirst) {
    ConstantPtr engineValue;
    if (unwrapConstant(obj, engineValue)) {
      // A wrapped engine value must be a scalar; it is cast in the engine without passing through
      // Python.
      checkDataForm(engineValue, vlm::DF_SCALAR);
      return castConstant(engineValue, t);
    }
  }
  // The common exact classes first, answered as the tests below answer them (each is an
  // instance of its own class only) without isinstance's look-up of __instancecheck__
  // for every class tried before the right one.
  PyObject* p = obj.ptr();
  if (PyUnicode_CheckExact(p)) return textToScalar(obj, t.orDefault(vlm::DT_STRING), "str");
  if (PyFloat_CheckExact(p)) return convertCheckedDouble(t.orDefault(vlm::DT_DOUBLE), "float", PyFloat_AS_DOUBLE(p));
  // The exact check leaves out True and False, whose class derives from int, so they go on to the
  // bool test below.
  if (PyLong_CheckExact(p)) return pythonIntToScalar(obj, t.orDefault(vlm::DT_LONG));
  // None and masked elements carry no type, so no default is filled in: the null is created with t
  // as given.
  if (isInstance(obj, c.noneType) || isMaskedElement(obj)) return createNullConstant(t);
  // Must come before the int test, as bool is a subclass of int and True would otherwise become
  // the LONG 1.
  if (isInstance(obj, c.boolType)) return convertCheckedBool(t.orDefault(vlm::DT_BOOL), "bool", obj.ptr() == Py_True);
  if (isInstance(obj, c.intType)) return pythonIntToScalar(obj, t.orDefault(vlm::DT_LONG));
  // Subclasses of float end here, numpy.float64 among them, so they are handled as "float" before
  // the dtype test is reached.
  if (isInstance(obj, c.floatType))
    return convertCheckedDouble(t.orDefault(vlm::DT_DOUBLE), "float", PyFloat_AsDouble(obj.ptr()));
  if (isInstance(obj, c.strType)) return textToScalar(obj, t.orDefault(vlm::DT_STRING), "str");
  if (isInstance(obj, c.bytesType)) {
    std::string_view bytes(PyBytes_AS_STRING(obj.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(obj.ptr())));
    return parseScalarText(t.orDefault(vlm::DT_BLOB), "bytes", bytes);
  }
  if (isInstance(obj, c.decimalType)) return decimalToScalar(obj, t);
  // pandas NaT also passes as a datetime, so it has to be caught before that test.
  if (isInstance(obj, c.natType)) return createNullConstant(t.orDefault(vlm::DT_NANOTIMESTAMP));
  // datetime derives from date: with the date test first, a datetime would lose its time of day.
  if (isInstance(obj, c.datetimeType))
    return pythonDatetimeToTemporal(obj, t.isUnknown() ? TypeDescriptor(vlm::DT_TIMESTAMP) : t);
  if (isInstance(obj, c.dateType)) return pythonDateToTemporal(obj, t.isUnknown() ? TypeDescriptor(vlm::DT_DATE) : t);
  if (isInstance(obj, c.timeType))
    return pythonTimeToTemporal(obj, t.isUnknown() ? TypeDescriptor(vlm::DT_NANOTIME) : t);
  if (isInstance(obj, c.naType)) return createNullConstant(t);
  if (isInstance(obj, c.timestampType)) {
    // Only objects that pass the Timestamp test but not the datetime test get here.
    long long nanos = obj.attr("value").cast<long long>();
    // Digits below the millisecond are dropped before any cast: 1234567890 ns becomes 1234 ms,
    // also when the target has a finer unit.
    ConstantPtr millis = makeTemporal(vlm::DT_TIMESTAMP, nanos / 1000000);
    if (t.type == vlm::DT_TIMESTAMP) return millis;
    if (typeCategory(t.type) != vlm::TEMPORAL) throw BindDataException("Cannot convert Timestamp to " + dataTypeName(t) + ".");
    return castConstant(millis, t);
  }
  // Last, because having a dtype is the loosest test: it takes numpy scalars that matched none of
  // the classes above.
  if (optionalAttribute(obj, c.dtypeName)) return numpyToScalar(c, obj, t);
  throw BindDataException("Cannot convert " + pyText(py::type::of(obj)) +
                          " to Scalar as it is an unsupported python type.");
}

}  // namespace pybind_velmora::converter

// The Python scalar classes: their constructors, NULL_VALUE and the Void kinds, and
// the wrapper factories through which engine scalars become their objects.
#include <cfloat>
#include <climits>
#include <memory>

#include "convert/wrapper_factory.h"
#include "engine/util/util.h"
#include "module/exceptions.h"
#include "values/direct_slots.h"
#include "values/predefined_values.h"
#include "values/scalar_free_list.h"
#include "values/scalar_classes.h"
#include "values/scalar_construction.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace scalar_registration_detail {

namespace build = scalar_construction;

// float() of a FLOAT, DOUBLE or decimal scalar: its value as a Python float; a null has
// none (NotSupportedError, as int() of a null integral scalar).
py::float_ floatOf(const CorvalithScalar& self) {
  const vlm::ConstantPtr& value = self.checked();
  if (value->isNull()) throw BindNotSupportedException("Cannot convert a null value to python float.");
  // The value passes through a double, so a decimal with more digits than a double holds comes
  // back rounded.
  return py::float_(value->getDouble());
}

// Binds __float__ (floatOf) to a class, and answers float() of its objects through
// the type's slot.
template <class T>
py::class_<T, CorvalithScalar>& addFloat(py::class_<T, CorvalithScalar>& cls) {
  cls.def("__float__", &floatOf);
  // Comes after def() because setting __float__ on a class makes the interpreter rewrite the
  // type's float slot, which would replace a direct answer installed earlier. Both ways end in
  // floatOf, so float(x) and x.__float__() agree.
  direct_slots::answerFloat<T, CorvalithScalar, &floatOf>(cls);
  return cls;
}

// Adds NULL_VALUE (the class's predefined null object, handed out by reference).
template <class T, int TypeCode>
void addNullValue(py::class_<T, CorvalithScalar>& cls) {
  // The predefined value is looked up on each access and not while the class is registered, so it
  // need not exist yet at that time. The getter receives the class and ignores it.
  cls.def_property_readonly_static("NULL_VALUE",
                                   [](const py::object&) { return predefinedObject(predefinedNullValue(TypeCode)); },
                                   "The null of the class's type.");
}

// A scalar class with the common parts: base Scalar, NULL_VALUE, the wrapper factory.
template <class T, int TypeCode>
py::class_<T, CorvalithScalar> scalarClass(py::module_& m, const char* name, WrapperClass wrapper, const char* doc,
                                           bool withNull = true) {
  // pybind11 needs the base CorvalithScalar registered before this line, or creating the class
  // fails. T and TypeCode are separate parameters that nothing here compares: T picks the C++
  // class and its list of kept objects, TypeCode picks the null, so each caller must pass a
  // matching pair.
  py::class_<T, CorvalithScalar> cls(m, name, doc);
  registerWrapperFactory(wrapper, &scalar_free_list::wrapReusing<T>);
  // Needs the finished type, as it saves the type's current dealloc and puts its own in place. Do
  // it once per class: a second time would save deallocKeeping as the function that frees objects,
  // and it would then call itself without end.
  scalar_free_list::keepDeadObjects<T>(cls);
  if (withNull) addNullValue<T, TypeCode>(cls);
  return cls;
}

// The one-value constructor of a temporal class: the raw count.
template <class T, int TypeCode, class Count>
void addCountConstructor(py::class_<T, CorvalithScalar>& cls, Count nullCount) {
  // A call without an argument passes nullCount, which makeTemporal recognises as the null and
  // exempts from its checks. With Count = int, pybind11 refuses a larger Python int with TypeError
  // before the lambda runs; with long long such a value can reach makeTemporal and its DataError.
  cls.def(py::init([](Count count) { return std::make_unique<T>(build::makeTemporal(TypeCode, count)); }),
          py::arg("data") = nullCount);
}

void registerVoid(py::module_& m) {
  // Built by hand and not through scalarClass, since it has three predefined values in place of
  // one typed null.
  py::class_<CorvalithVoid, CorvalithScalar> cls(
      m, "Void",
      "The VOID scalar. Void.VOID_VALUE, Void.NULL_VALUE and Void.DFLT_VALUE (the marker of an\n"
      "argument left at its default) are the predefined ones.");
  // With neither the null nor the default flag set, Void() is the plain void.
  cls.def(py::init([] { return std::make_unique<CorvalithVoid>(false, false); }))
      .def_property_readonly_static(
          "VOID_VALUE", [](const py::object&) { return predefinedObject(predefinedVoid(VoidKind::Void)); },
          "The engine's void value.")
      .def_property_readonly_static(
          "NULL_VALUE", [](const py::object&) { return predefinedObject(predefinedVoid(VoidKind::Null)); },
          "The untyped null.")
      .def_property_readonly_static(
          "DFLT_VALUE", [](const py::object&) { return predefinedObject(predefinedVoid(VoidKind::Default)); },
          "The marker of an argument left at its default.")
      .def("is_nothing", &CorvalithVoid::isNothing, "Whether this is the engine's nothing value (an omitted argument).")
      .def("is_default", &CorvalithVoid::isDefault, "Whether this is the default-argument marker.");
  // keepDeadObjects is not called for Void here, so its list gets no objects and wrapReusing makes
  // a new one for each value.
  registerWrapperFactory(WrapperClass::Void, &scalar_free_list::wrapReusing<CorvalithVoid>);
}

void registerNumbers(py::module_& m) {
  // Two constructors instead of a default argument, because a C++ bool has no value left for the
  // null; Bool() hands the engine CHAR_NULL directly.
  scalarClass<CorvalithBool, vlm::DT_BOOL>(m, "Bool", WrapperClass::Bool, "A BOOL scalar: Bool(True), Bool(False); Bool() is the null.")
      .def(py::init([](bool v) { return std::make_unique<CorvalithBool>(build::makeBool(v)); }))
      .def(py::init([] { return std::make_unique<CorvalithBool>(vlm::Util::createBool(vlm::CHAR_NULL)); }))
      .def("__int__", &CorvalithConstant::OperatorInt);
  // pybind11 picks the overload by argument: a one-character text matches the first, an int the
  // second. Only the first has a default, so Char() uses the byte 0x80, which is -128 as a signed
  // char. Char(300) reaches makeCharFromInt and raises DataError.
  scalarClass<CorvalithChar, vlm::DT_CHAR>(m, "Char", WrapperClass::Char, "A CHAR scalar: Char(\"a\") or an int in -128..127 (DataError outside).")
      .def(py::init([](char c) { return std::make_unique<CorvalithChar>(build::makeChar(c)); }),
           py::arg("data") = '\x80')
      .def(py::init([](const py::int_& v) { return std::make_unique<CorvalithChar>(build::makeCharFromInt(v)); }),
           py::arg("data"))
      .def("__int__", &CorvalithConstant::OperatorInt);
  // The parameter is an int, not a short, so that 40000 gets as far as makeShort and raises
  // DataError; a short parameter would end in pybind11's TypeError.
  scalarClass<CorvalithShort, vlm::DT_SHORT>(m, "Short", WrapperClass::Short, "A SHORT scalar: Short(5); no argument gives the null.")
      .def(py::init([](int v) { return std::make_unique<CorvalithShort>(build::makeShort(v)); }),
           py::arg("data") = SHRT_MIN)
      .def("__int__", &CorvalithConstant::OperatorInt);
  // INT_MIN is the null, so Int(-2147483648) gives the same as Int(). A value that does not fit in
  // an int matches no constructor and raises TypeError.
  scalarClass<CorvalithInt, vlm::DT_INT>(m, "Int", WrapperClass::Int, "An INT scalar: Int(5); no argument gives the null.")
      .def(py::init([](int v) { return std::make_unique<CorvalithInt>(build::makeInt(v)); }), py::arg("data") = INT_MIN)
      .def("__int__", &CorvalithConstant::OperatorInt);
  // As with Int, the minimum of the width is the null, here LLONG_MIN.
  scalarClass<CorvalithLong, vlm::DT_LONG>(m, "Long", WrapperClass::Long, "A LONG scalar: Long(5); no argument gives the null.")
      .def(py::init([](long long v) { return std::make_unique<CorvalithLong>(build::makeLong(v)); }),
           py::arg("data") = LLONG_MIN)
      .def("__int__", &CorvalithConstant::OperatorInt);
  // The def() chain matters to C++ as well: scalarClass returns a temporary, which addFloat's
  // non-const reference could not take, while def() returns a plain reference to it. The temporary
  // lives until the end of the statement. The default -FLT_MAX is exact as a double, so narrowing
  // it in makeFloat gives back the same float.
  addFloat(scalarClass<CorvalithFloat, vlm::DT_FLOAT>(m, "Float", WrapperClass::Float,
                                                      "A FLOAT scalar: Float(1.5); no argument gives the null.")
               .def(py::init([](double v) { return std::make_unique<CorvalithFloat>(build::makeFloat(v)); }),
                    py::arg("data") = -static_cast<double>(FLT_MAX)));
  // The default -DBL_MAX is finite, so makeDouble passes it on unchanged; NaN and the infinities
  // reach the null through its other branch.
  addFloat(scalarClass<CorvalithDouble, vlm::DT_DOUBLE>(m, "Double", WrapperClass::Double,
                                                        "A DOUBLE scalar: Double(1.5); no argument gives the null.")
               .def(py::init([](double v) { return std::make_unique<CorvalithDouble>(build::makeDouble(v)); }),
                    py::arg("data") = -DBL_MAX));
}

void registerTexts(py::module_& m) {
  // pybind11 accepts a str, taken as UTF-8, and also a bytes object, taken as it is.
  scalarClass<CorvalithString, vlm::DT_STRING>(m, "String", WrapperClass::String, "A STRING scalar: String(\"text\").")
      .def(py::init([](const std::string& s) { return std::make_unique<CorvalithString>(build::makeString(s, false)); }),
           py::arg("data") = "");
  // Takes py::bytes and not std::string, so a str is refused with TypeError and no encoding is
  // chosen for the caller.
  scalarClass<CorvalithBlob, vlm::DT_BLOB>(m, "Blob", WrapperClass::Blob, "A BLOB scalar: Blob(b\"bytes\").")
      .def(py::init([](const py::bytes& b) {
             // The conversion copies by length, so zero bytes inside the data are kept.
             return std::make_unique<CorvalithBlob>(build::makeString(static_cast<std::string>(b), true));
           }),
           py::arg("data") = py::bytes(""));
}

void registerTemporals(py::module_& m) {
  // In all the temporal classes the number of arguments picks the constructor: none or one goes to
  // the raw count, the full set of fields to the calendar builder. The fields have no defaults, so
  // Date(2024, 3) raises TypeError.
  auto date = scalarClass<CorvalithDate, vlm::DT_DATE>(m, "Date", WrapperClass::Date, "A DATE: Date(year, month, day), or Date(days since 1970.01.01). DataError for no calendar date.");
  addCountConstructor<CorvalithDate, vlm::DT_DATE, int>(date, INT_MIN);
  date.def(py::init([](int y, int mo, int d) { return std::make_unique<CorvalithDate>(build::makeDate(y, mo, d)); }),
           py::arg("year"), py::arg("month"), py::arg("day"));

  // Month(2024, 3) and Month(24290) are the same value.
  auto month = scalarClass<CorvalithMonth, vlm::DT_MONTH>(m, "Month", WrapperClass::Month, "A MONTH: Month(year, month), or Month(months since year 0).");
  addCountConstructor<CorvalithMonth, vlm::DT_MONTH, int>(month, INT_MIN);
  month.def(py::init([](int y, int mo) { return std::make_unique<CorvalithMonth>(build::makeMonth(y, mo)); }),
            py::arg("year"), py::arg("month"));

  // Time(1, 2, 3, 4) and Time(3723004) are the same value; Time(86400000) is one past the day and
  // raises DataError.
  auto time = scalarClass<CorvalithTime, vlm::DT_TIME>(m, "Time", WrapperClass::Time, "A TIME of day: Time(hour, minute, second, millisecond), or Time(milliseconds).");
  addCountConstructor<CorvalithTime, vlm::DT_TIME, int>(time, INT_MIN);
  time.def(py::init([](int h, int mi, int s, int ms) { return std::make_unique<CorvalithTime>(build::makeTime(h, mi, s, ms)); }),
           py::arg("hour"), py::arg("minute"), py::arg("second"), py::arg("millisecond"));

  // Minute(13, 30) equals Minute(810); the largest count is 1439.
  auto minute = scalarClass<CorvalithMinute, vlm::DT_MINUTE>(m, "Minute", WrapperClass::Minute, "A MINUTE of day: Minute(hour, minute), or Minute(minutes).");
  addCountConstructor<CorvalithMinute, vlm::DT_MINUTE, int>(minute, INT_MIN);
  minute.def(py::init([](int h, int mi) { return std::make_unique<CorvalithMinute>(build::makeMinute(h, mi)); }),
             py::arg("hour"), py::arg("minute"));

  // The largest count is 86399, for 23:59:59.
  auto second = scalarClass<CorvalithSecond, vlm::DT_SECOND>(m, "Second", WrapperClass::Second, "A SECOND of day: Second(hour, minute, second), or Second(seconds).");
  addCountConstructor<CorvalithSecond, vlm::DT_SECOND, int>(second, INT_MIN);
  second.def(py::init([](int h, int mi, int s) { return std::make_unique<CorvalithSecond>(build::makeSecond(h, mi, s)); }),
             py::arg("hour"), py::arg("minute"), py::arg("second"));

  // The count has 32 bits, so moments after 2038.01.19 03:14:07 raise DataError; Timestamp reaches
  // further.
  auto dateTime = scalarClass<CorvalithDateTime, vlm::DT_DATETIME>(m, "DateTime", WrapperClass::DateTime, "A DATETIME: DateTime(year, month, day, hour, minute, second), or DateTime(seconds since 1970).");
  addCountConstructor<CorvalithDateTime, vlm::DT_DATETIME, int>(dateTime, INT_MIN);
  dateTime.def(py::init([](int y, int mo, int d, int h, int mi, int s) {
                 return std::make_unique<CorvalithDateTime>(build::makeDateTime(y, mo, d, h, mi, s));
               }),
               py::arg("year"), py::arg("month"), py::arg("day"), py::arg("hour"), py::arg("minute"), py::arg("second"));

  auto timestamp = scalarClass<CorvalithTimestamp, vlm::DT_TIMESTAMP>(m, "Timestamp", WrapperClass::Timestamp, "A TIMESTAMP: Timestamp(year, month, day, hour, minute, second, millisecond), or Timestamp(ms since 1970).");
  // Eight-byte types take a long long count and LLONG_MIN as the null. INT_MIN would be an
  // ordinary moment here, about 25 days before 1970.
  addCountConstructor<CorvalithTimestamp, vlm::DT_TIMESTAMP, long long>(timestamp, LLONG_MIN);
  timestamp.def(py::init([](int y, int mo, int d, int h, int mi, int s, int ms) {
                  return std::make_unique<CorvalithTimestamp>(build::makeTimestamp(y, mo, d, h, mi, s, ms));
                }),
                py::arg("year"), py::arg("month"), py::arg("day"), py::arg("hour"), py::arg("minute"),
                py::arg("second"), py::arg("millisecond"));

  auto nanoTime = scalarClass<CorvalithNanoTime, vlm::DT_NANOTIME>(m, "NanoTime", WrapperClass::NanoTime, "A NANOTIME of day: NanoTime(hour, minute, second, nanosecond), or NanoTime(nanoseconds).");
  // A day has 86400000000000 nanoseconds, far beyond 32 bits, hence the long long count.
  addCountConstructor<CorvalithNanoTime, vlm::DT_NANOTIME, long long>(nanoTime, LLONG_MIN);
  nanoTime.def(py::init([](int h, int mi, int s, int ns) {
                 return std::make_unique<CorvalithNanoTime>(build::makeNanoTime(h, mi, s, ns));
               }),
               py::arg("hour"), py::arg("minute"), py::arg("second"), py::arg("nanosecond"));

  auto nanoTimestamp =
      scalarClass<CorvalithNanoTimestamp, vlm::DT_NANOTIMESTAMP>(m, "NanoTimestamp", WrapperClass::NanoTimestamp, "A NANOTIMESTAMP: NanoTimestamp(year, month, day, hour, minute, second, nanosecond), or NanoTimestamp(ns since 1970).");
  // Nanoseconds in 64 bits end on 2262.04.11; fields beyond that raise DataError in temporal64.
  addCountConstructor<CorvalithNanoTimestamp, vlm::DT_NANOTIMESTAMP, long long>(nanoTimestamp, LLONG_MIN);
  nanoTimestamp.def(py::init([](int y, int mo, int d, int h, int mi, int s, int ns) {
                      return std::make_unique<CorvalithNanoTimestamp>(build::makeNanoTimestamp(y, mo, d, h, mi, s, ns));
                    }),
                    py::arg("year"), py::arg("month"), py::arg("day"), py::arg("hour"), py::arg("minute"),
                    py::arg("second"), py::arg("nanosecond"));

  auto dateHour = scalarClass<CorvalithDateHour, vlm::DT_DATEHOUR>(m, "DateHour", WrapperClass::DateHour, "A DATEHOUR: DateHour(year, month, day, hour), or DateHour(hours since 1970).");
  // The count parameter is wider than the type, whose null is INT_MIN and not LLONG_MIN. A count
  // beyond 32 bits therefore raises DataError from makeTemporal, where the other 4-byte classes
  // raise TypeError.
  addCountConstructor<CorvalithDateHour, vlm::DT_DATEHOUR, long long>(dateHour, INT_MIN);
  dateHour.def(py::init([](int y, int mo, int d, int h) {
                 return std::make_unique<CorvalithDateHour>(build::makeDateHour(y, mo, d, h));
               }),
               py::arg("year"), py::arg("month"), py::arg("day"), py::arg("hour"));
}

void registerBinaries(py::module_& m) {
  // No constructor is bound, so calling Uuid(...) from Python raises TypeError; objects come from
  // the wrapper factory. Ipaddr below works the same way.
  scalarClass<CorvalithUuid, vlm::DT_UUID>(m, "Uuid", WrapperClass::Uuid, "A UUID value (made by the engine, e.g. uuid(\"...\") in script).");
  scalarClass<CorvalithInt128, vlm::DT_INT128>(m, "Int128", WrapperClass::Int128, "An INT128 scalar: Int128(32 hex digits). DataError for other text.")
      .def(py::init([](const std::string& text) { return std::make_unique<CorvalithInt128>(build::makeInt128(text)); }),
           py::arg("data") = "");
  scalarClass<CorvalithIpaddr, vlm::DT_IP>(m, "Ipaddr", WrapperClass::Ipaddr, "An IPADDR value (made by the engine, e.g. ipaddr(\"...\") in script).");
  // A single text matches the first constructor. An int or None does not and falls to the second,
  // where the unit defaults to "ns": Duration(None) is a null. Duration() matches neither and
  // raises TypeError.
  scalarClass<CorvalithDuration, vlm::DT_DURATION>(m, "Duration", WrapperClass::Duration, "A DURATION: Duration(\"5m\"), or Duration(count, unit=\"ns\"). RuntimeError for an unknown unit.")
      .def(py::init([](const std::string& text) { return std::make_unique<CorvalithDuration>(build::parseDuration(text)); }),
           py::arg("data"))
      .def(py::init([](const py::object& count, const std::string& unit) {
             // `count` is taken as any object so that makeDuration judges it: Duration("5", "m")
             // raises its ValueError, not pybind11's TypeError.
             return std::make_unique<CorvalithDuration>(build::makeDuration(count, unit));
           }),
           py::arg("val"), py::arg("unit") = "ns");
}

void registerSystemScalars(py::module_& m) {
  // The false leaves out NULL_VALUE, and no constructor is bound, so Python code gets such objects
  // from the engine alone. Resource is set up alike.
  scalarClass<CorvalithHandle, vlm::DT_HANDLE>(m, "Handle", WrapperClass::Handle, "A HANDLE: a connection or file the engine holds.", false);
  scalarClass<CorvalithResource, vlm::DT_RESOURCE>(m, "Resource", WrapperClass::Resource, "A RESOURCE value of the engine.", false);
}

// Decimal32, Decimal64 and Decimal128 share four constructors: an int is the unscaled
// value; a float, a text or any other value is converted at the scale.
template <class T, int TypeCode>
void registerDecimal(py::module_& m, const char* name, WrapperClass wrapper) {
  // pybind11 tries the constructors in the order they are bound, so the one taking any object must
  // stay last or it would catch the ints too. Only that one has defaults and keyword names: a call
  // without a scale, even with an int, is converted by makeDecimal and not read as an unscaled
  // value.
  addFloat(scalarClass<T, TypeCode>(m, name, wrapper,
                           "A decimal of a scale: (v, scale) with an int v taken as the unscaled value\n"
                           "(123, 2 is 1.23), or a float, text or decimal.Decimal converted at the scale\n"
                           "(its own scale when none is given). DataError for a value the width cannot hold.")
      .def(py::init([](const py::int_& v, int scale) {
        return std::make_unique<T>(build::makeDecimalFromUnscaled(TypeCode, v, scale));
      }))
      .def(py::init([](const py::float_& v, int scale) { return std::make_unique<T>(build::makeDecimal(TypeCode, v, scale)); }))
      .def(py::init([](const py::str& v, int scale) { return std::make_unique<T>(build::makeDecimal(TypeCode, v, scale)); }))
      .def(py::init([](const py::object& v, int scale) { return std::make_unique<T>(build::makeDecimal(TypeCode, v, scale)); }),
           py::arg("data") = py::none(), py::arg("scale") = INT_MIN));
}

void registerPoint(py::module_& m) {
  // Has no NULL_VALUE, and both coordinates are required. They go into the engine's Point without
  // a check.
  scalarClass<CorvalithPoint, vlm::DT_POINT>(m, "Point", WrapperClass::Point, "A POINT: Point(x, y).", false)
      .def(py::init([](double x, double y) { return std::make_unique<CorvalithPoint>(build::makePoint(x, y)); }),
           py::arg("x"), py::arg("y"));
}

}  // namespace scalar_registration_detail

// Call it after the base class Scalar is registered, and once per module, since pybind11 refuses
// to register a C++ type twice.
void registerScalarClassesBeforeMetaCode(py::module_& m) {
  using namespace scalar_registration_detail;
  registerVoid(m);
  registerNumbers(m);
  registerTexts(m);
  registerTemporals(m);
  registerBinaries(m);
}

void registerScalarClassesAfterMetaCode(py::module_& m) {
  using namespace scalar_registration_detail;
  registerSystemScalars(m);
  // The class and the type code are given separately and must name the same width: the code
  // decides the range check and the engine value built, the class only the Python object around
  // it.
  registerDecimal<CorvalithDecimal32, vlm::DT_DECIMAL32>(m, "Decimal32", WrapperClass::Decimal32);
  registerDecimal<CorvalithDecimal64, vlm::DT_DECIMAL64>(m, "Decimal64", WrapperClass::Decimal64);
  registerDecimal<CorvalithDecimal128, vlm::DT_DECIMAL128>(m, "Decimal128", WrapperClass::Decimal128);
  registerPoint(m);
}

}  // namespace pybind_velmora

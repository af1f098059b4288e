/*
 * Converts between Python or numpy date and time values and the raw integers of the engine's
 * temporal types. Python objects are split into PythonTimeFields, which temporalFromFields
 * combines into one count in the target's unit. Numpy counts instead go through nanoseconds since
 * the epoch and are floored to the target. Both routes compute in 128 bits and check the range
 * before narrowing, with the smallest value of the width kept for null. The way back splits a raw
 * count into calendar and clock fields, or passes it to numpy with a unit. The datetime C API
 * pointer must be set before the Python constructors are used.
 */
#include "convert/temporal_conversion.h"

#include <algorithm>
#include <climits>

// The interpreter's datetime C API (its pointer is set on first use).
#include <datetime.h>

#include "convert/checked_conversion.h"
#include "convert/converter.h"
#include "convert/type_cache.h"
#include "engine/types/calendar.h"
#include "engine/types/text_format.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace temporal_conversion_detail {

constexpr long long MILLIS_PER_DAY = 86400000LL;
constexpr long long NANOS_PER_SECOND = 1000000000LL;
constexpr int FIRST_DAY_OF_YEAR_1 = -719162;  // 0001-01-01
// Engine months count from year 0, numpy months from 1970-01. The difference is 23640.
constexpr int MONTH_OF_1970 = 1970 * 12;

// PyDate_FromDate and its relatives call through this pointer, so using them before the import
// would dereference null. A failed import leaves the pointer null with a Python error set, which
// is rethrown.
void ensureDateTimeApi() {
  if (!PyDateTimeAPI) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw py::error_already_set();
  }
}

// Takes ownership of a new reference. A null result means the C API has set a Python error, so it
// becomes an exception.
py::object checked(PyObject* result) {
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

py::object makeDate(long long days) {
  long long year;
  int month, day;
  vlm::calendar::civilFromDays(days, year, month, day);
  // The year is tested as a 64-bit value, before the cast to int could wrap it into the range that
  // Python accepts.
  if (year < 1 || year > 9999) throw py::value_error("year " + std::to_string(year) + " is out of range");
  return checked(PyDate_FromDate(static_cast<int>(year), month, day));
}

// A naive datetime on day `days` since the epoch, `microsOfDay` into that day.
py::object makeDateTime(long long days, long long microsOfDay) {
  long long year;
  int month, day;
  vlm::calendar::civilFromDays(days, year, month, day);
  if (year < 1 || year > 9999) throw py::value_error("year " + std::to_string(year) + " is out of range");
  // Expects microsOfDay to be at least 0 and below one day. For example 45296000001 gives 45296
  // seconds, hence 12:34:56 with 1 microsecond left.
  long long seconds = microsOfDay / 1000000;
  return checked(PyDateTime_FromDateAndTime(static_cast<int>(year), month, day, static_cast<int>(seconds / 3600),
                                            static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                                            static_cast<int>(microsOfDay % 1000000)));
}

py::object makeTime(long long hour, long long minute, long long second, long long microsecond) {
  // Division truncates toward zero, so a negative time of day shows up as a negative field: -1
  // millisecond arrives as hour 0 and microsecond -1000. A count of 24 hours or more shows up in
  // the hour.
  if (hour < 0 || hour > 23 || minute < 0 || second < 0 || microsecond < 0)
    throw py::value_error("hour must be in 0..23");
  return checked(PyTime_FromTime(static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second),
                                 static_cast<int>(microsecond)));
}

// MONTH is left out because it needs just a year and a month; temporalFromFields has its own null
// test for it.
bool needsDate(int type) {
  return type == vlm::DT_DATE || type == vlm::DT_DATETIME || type == vlm::DT_TIMESTAMP ||
         type == vlm::DT_NANOTIMESTAMP || type == vlm::DT_DATEHOUR;
}

bool is64Bit(int type) {
  return type == vlm::DT_TIMESTAMP || type == vlm::DT_NANOTIME || type == vlm::DT_NANOTIMESTAMP;
}

// The engine value of the fields in the unit of `type`; false for a type that is not
// temporal.
bool fieldsToValue(const PythonTimeFields& f, int type, long long days, vlm::int128& v) {
  // The LL factors lift the int fields to 64 bits before they are multiplied.
  vlm::int128 secondsOfDay = f.hour * 3600LL + f.minute * 60LL + f.second;
  switch (type) {
    case vlm::DT_DATE: v = days; return true;
    // Months are numbered from 0 within the year, so 2024-03 becomes 2024 * 12 + 3 - 1 = 24290.
    case vlm::DT_MONTH: v = f.year * 12LL + f.month - 1; return true;
    case vlm::DT_TIME: v = secondsOfDay * 1000 + f.microsecond / 1000; return true;
    case vlm::DT_MINUTE: v = f.hour * 60LL + f.minute; return true;
    case vlm::DT_SECOND: v = secondsOfDay; return true;
    case vlm::DT_DATETIME: v = vlm::int128(days) * 86400 + secondsOfDay; return true;
    case vlm::DT_TIMESTAMP: v = vlm::int128(days) * MILLIS_PER_DAY + secondsOfDay * 1000 + f.microsecond / 1000; return true;
    case vlm::DT_NANOTIME: v = secondsOfDay * NANOS_PER_SECOND + f.microsecond * 1000LL + f.nanosecond; return true;
    case vlm::DT_NANOTIMESTAMP:
      // The sum is widened before it is scaled: a date in year 9999 is about 2.5e20 nanoseconds,
      // beyond 64 bits. The caller's range check can then see the true value.
      v = (vlm::int128(days) * 86400 + secondsOfDay) * NANOS_PER_SECOND + f.microsecond * 1000LL + f.nanosecond;
      return true;
    case vlm::DT_DATEHOUR: v = vlm::int128(days) * 24 + f.hour; return true;
    default: return false;
  }
}

constexpr long long NANOS_PER_DAY = 86400 * NANOS_PER_SECOND;

// Nanoseconds since the epoch of `v` counts of `unit`, in 128 bits so that no unit
// overflows.
vlm::int128 nanosOf(long long v, Datetime64Unit unit) {
  switch (unit) {
    case Datetime64Unit::Day: return vlm::int128(v) * NANOS_PER_DAY;
    case Datetime64Unit::Month: {
      // Months beyond a billion years lie outside every temporal type; bounded so
      // that the calendar arithmetic below stays within 64 bits.
      constexpr long long kBound = 12'000'000'000LL;
      // Clamping comes before the addition, which could otherwise overflow for an extreme v.
      // Floored division keeps earlier months right: v = -1 gives 23639, which is year 1969 and
      // month 12.
      long long months = std::clamp(v, -kBound, kBound) + MONTH_OF_1970;
      long long year = vlm::calendar::floorDiv(months, 12);
      int month = static_cast<int>(vlm::calendar::floorMod(months, 12)) + 1;
      return vlm::int128(vlm::calendar::daysFromCivil(year, month, 1)) * NANOS_PER_DAY;
    }
    case Datetime64Unit::Hour: return vlm::int128(v) * 3600 * NANOS_PER_SECOND;
    case Datetime64Unit::Minute: return vlm::int128(v) * 60 * NANOS_PER_SECOND;
    case Datetime64Unit::Second: return vlm::int128(v) * NANOS_PER_SECOND;
    case Datetime64Unit::Milli: return vlm::int128(v) * 1000000;
    case Datetime64Unit::Micro: return vlm::int128(v) * 1000;
    default: return v;
  }
}

vlm::int128 floorDiv128(vlm::int128 a, vlm::int128 b) {
  // Integer division truncates toward zero, so an inexact quotient of operands with opposite signs
  // is one too high. For -1 and 24, q is 0 and the result is -1.
  vlm::int128 q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace temporal_conversion_detail

bool datetime64UnitOf(py::handle dtype, Datetime64Unit& unit) {
  const PythonTypeCache& c = typeCache();
  const std::pair<const py::object*, Datetime64Unit> units[] = {
      {&c.dtypeDatetime64Nano, Datetime64Unit::Nano},     {&c.dtypeDatetime64Day, Datetime64Unit::Day},
      {&c.dtypeDatetime64Month, Datetime64Unit::Month},   {&c.dtypeDatetime64Minute, Datetime64Unit::Minute},
      {&c.dtypeDatetime64Second, Datetime64Unit::Second}, {&c.dtypeDatetime64Hour, Datetime64Unit::Hour},
      {&c.dtypeDatetime64Milli, Datetime64Unit::Milli},   {&c.dtypeDatetime64Micro, Datetime64Unit::Micro},
      {&c.dtypeDatetime64, Datetime64Unit::Nano},
  };
  // The first equal dtype decides. When none matches, unit is left as the caller passed it.
  for (const auto& [prototype, u] : units) {
    if (equals(dtype, *prototype)) {
      unit = u;
      return true;
    }
  }
  return false;
}

int naturalTemporalType(Datetime64Unit unit) {
  switch (unit) {
    case Datetime64Unit::Day: return vlm::DT_DATE;
    case Datetime64Unit::Month: return vlm::DT_MONTH;
    case Datetime64Unit::Hour: return vlm::DT_DATEHOUR;
    // Minutes map to DATETIME because the engine's MINUTE is a time within the day and would lose
    // the date.
    case Datetime64Unit::Minute: case Datetime64Unit::Second: return vlm::DT_DATETIME;
    case Datetime64Unit::Milli: return vlm::DT_TIMESTAMP;
    // Microseconds land here along with nanoseconds, since TIMESTAMP counts milliseconds and would
    // drop digits.
    default: return vlm::DT_NANOTIMESTAMP;
  }
}

TemporalValueStatus datetime64ToTemporal(long long v, Datetime64Unit unit, int type, long long& out) {
  using namespace temporal_conversion_detail;
  vlm::int128 nanos = nanosOf(v, unit);
  // The floored day makes this non-negative before the epoch too. One second before 1970 lies on
  // day -1, with 86399 seconds of the day passed, so it reads as 23:59:59.
  vlm::int128 nanosOfDay = nanos - floorDiv128(nanos, NANOS_PER_DAY) * NANOS_PER_DAY;
  vlm::int128 result = 0;
  switch (type) {
    case vlm::DT_DATE: result = floorDiv128(nanos, NANOS_PER_DAY); break;
    case vlm::DT_MONTH: {
      // Days beyond a billion years lie outside MONTH; bounded for the calendar.
      constexpr vlm::int128 kBound = 366'000'000'000LL;
      // A clamped day still gives a month count of about 12 billion in size, far outside 32 bits,
      // so the range check below rejects it and the bound never becomes a wrong month.
      long long days = static_cast<long long>(std::clamp(floorDiv128(nanos, NANOS_PER_DAY), -kBound, kBound));
      long long year;
      int month, day;
      vlm::calendar::civilFromDays(days, year, month, day);
      result = vlm::int128(year) * 12 + month - 1;
      break;
    }
    case vlm::DT_TIME: result = nanosOfDay / 1000000; break;
    case vlm::DT_MINUTE: result = nanosOfDay / (60 * NANOS_PER_SECOND); break;
    case vlm::DT_SECOND: result = nanosOfDay / NANOS_PER_SECOND; break;
    case vlm::DT_DATETIME: result = floorDiv128(nanos, NANOS_PER_SECOND); break;
    case vlm::DT_TIMESTAMP: result = floorDiv128(nanos, 1000000); break;
    case vlm::DT_NANOTIME: result = nanosOfDay; break;
    case vlm::DT_NANOTIMESTAMP: result = nanos; break;
    case vlm::DT_DATEHOUR: result = floorDiv128(nanos, 3600 * NANOS_PER_SECOND); break;
    default: return TemporalValueStatus::NotTemporal;
  }
  // The check must precede the cast, which would silently drop high bits. out is written only when
  // the status is Ok.
  bool fits = is64Bit(type) ? (result > LLONG_MIN && result <= LLONG_MAX) : (result > INT_MIN && result <= INT_MAX);
  if (!fits) return TemporalValueStatus::OutOfRange;
  out = static_cast<long long>(result);
  return TemporalValueStatus::Ok;
}

ConstantPtr temporalFromFields(const PythonTimeFields& f, const TypeDescriptor& t, const char* source) {
  using namespace temporal_conversion_detail;
  // A result of INT_MIN is treated as no usable date. It has to be caught before fieldsToValue,
  // which would take it for a real day number; time-of-day targets do not use days.
  long long days = vlm::text::countDays(f.year, f.month, f.day);
  if (needsDate(t.type) && days == INT_MIN) return createNullConstant(t);
  // Year 0 and month 0 are the defaults a datetime.time leaves in the fields, so converting a time
  // to MONTH gives null.
  if (t.type == vlm::DT_MONTH && f.year == 0 && f.month == 0) return createNullConstant(t);
  vlm::int128 v = 0;
  if (!fieldsToValue(f, t.type, days, v))
    throw BindDataException(std::string("Unsupported conversion from python ") + source + " to " + dataTypeName(t));
  // The smallest value of the width is the null, so it is out of range as well.
  bool fits = is64Bit(t.type) ? (v > LLONG_MIN && v <= LLONG_MAX) : (v > INT_MIN && v <= INT_MAX);
  // A datetime in 2300 exceeds NANOTIMESTAMP, whose 64 bits end in 2262, and one in 2040 exceeds
  // DATETIME, whose 32 bits end in 2038.
  if (!fits) raiseExceedsRange(source, t);
  return makeTemporal(t.type, static_cast<long long>(v));
}

namespace temporal_conversion_detail {

// The date fields of a date or datetime object.
PythonTimeFields dateFields(PyObject* o) {
  ensureDateTimeApi();
  // The clock fields stay zero unless the caller fills them, so a plain date converts as midnight.
  PythonTimeFields f;
  f.year = PyDateTime_GET_YEAR(o);
  f.month = PyDateTime_GET_MONTH(o);
  f.day = PyDateTime_GET_DAY(o);
  return f;
}

}  // namespace temporal_conversion_detail

ConstantPtr pythonDatetimeToTemporal(py::handle obj, const TypeDescriptor& t) {
  PyObject* o = obj.ptr();
  PythonTimeFields f = temporal_conversion_detail::dateFields(o);
  f.hour = PyDateTime_DATE_GET_HOUR(o);
  f.minute = PyDateTime_DATE_GET_MINUTE(o);
  f.second = PyDateTime_DATE_GET_SECOND(o);
  f.microsecond = PyDateTime_DATE_GET_MICROSECOND(o);
  bool nanoTarget = t.type == vlm::DT_NANOTIMESTAMP || t.type == vlm::DT_NANOTIME;
  // The datetime fields stop at microseconds, so the remaining nanoseconds come from the pandas
  // attribute. It is read just for the two targets that can keep them.
  if (nanoTarget && isInstance(obj, typeCache().timestampType)) f.nanosecond = obj.attr("nanosecond").cast<int>();
  return temporalFromFields(f, t, "datetime.datetime");
}

ConstantPtr pythonDateToTemporal(py::handle obj, const TypeDescriptor& t) {
  return temporalFromFields(temporal_conversion_detail::dateFields(obj.ptr()), t, "datetime.date");
}

ConstantPtr pythonTimeToTemporal(py::handle obj, const TypeDescriptor& t) {
  temporal_conversion_detail::ensureDateTimeApi();
  PyObject* o = obj.ptr();
  // The date fields keep their defaults, which temporalFromFields relies on to recognise a value
  // without a date.
  PythonTimeFields f;
  f.hour = PyDateTime_TIME_GET_HOUR(o);
  f.minute = PyDateTime_TIME_GET_MINUTE(o);
  f.second = PyDateTime_TIME_GET_SECOND(o);
  f.microsecond = PyDateTime_TIME_GET_MICROSECOND(o);
  return temporalFromFields(f, t, "datetime.time");
}

py::object temporalToNumpy(const ConstantPtr& value) {
  const PythonTypeCache& c = typeCache();
  const char* unit = nullptr;
  long long offset = 0;
  switch (value->getType()) {
    case vlm::DT_DATE: unit = "D"; break;
    case vlm::DT_MONTH: unit = "M"; offset = temporal_conversion_detail::MONTH_OF_1970; break;
    // A TIME value is passed as milliseconds since the epoch, so it appears as that time on
    // 1970-01-01. The other time-of-day types behave alike.
    case vlm::DT_TIME: case vlm::DT_TIMESTAMP: unit = "ms"; break;
    case vlm::DT_MINUTE: unit = "m"; break;
    case vlm::DT_SECOND: case vlm::DT_DATETIME: unit = "s"; break;
    case vlm::DT_NANOTIME: case vlm::DT_NANOTIMESTAMP: unit = "ns"; break;
    case vlm::DT_DATEHOUR: unit = "h"; break;
    default: return py::none();
  }
  // A null is NaT, not the date its sentinel would spell.
  if (value->isNull()) return c.npDatetime64Type("NaT", unit);
  // For MONTH the offset moves the origin: 24290 - 23640 = 650 months after 1970-01, which is
  // 2024-03.
  return c.npDatetime64Type(value->getLong() - offset, unit);
}

namespace converter {

py::object Converter::toPython_Temporal(const ConstantPtr& value) {
  using namespace temporal_conversion_detail;
  typeCache();
  ensureDateTimeApi();
  int type = value->getType();
  // Nulls are settled first, because their sentinel would otherwise be decoded as a date or time.
  // A null of a type not listed here falls through to the exception at the end.
  if (value->isNull()) {
    switch (type) {
      case vlm::DT_DATE: case vlm::DT_MONTH: case vlm::DT_TIME: case vlm::DT_MINUTE: case vlm::DT_SECOND:
      case vlm::DT_DATETIME: case vlm::DT_TIMESTAMP: case vlm::DT_NANOTIME: case vlm::DT_NANOTIMESTAMP:
      case vlm::DT_DATEHOUR:
        return py::none();
      default:
        break;
    }
  }
  switch (type) {
    case vlm::DT_DATE: {
      int v = value->getInt();
      // Days before year 1 have no Python date and come back as the raw integer, whereas years
      // after 9999 raise ValueError in makeDate.
      if (v < FIRST_DAY_OF_YEAR_1) return py::int_(v);
      return makeDate(v);
    }
    case vlm::DT_MONTH: {
      int v = value->getInt();
      // Values up to 11 lie in year 0 or earlier and are returned raw. The first month with a
      // Python date is 12, which is 0001-01.
      if (v <= 11) return py::int_(v);
      return checked(PyDate_FromDate(v / 12, v % 12 + 1, 1));
    }
    case vlm::DT_TIME: {
      long long v = value->getInt();
      // For example 45296789 splits into 12, 34, 56 and 789 milliseconds, passed on as 789000
      // microseconds.
      return makeTime(v / 3600000, v / 60000 % 60, v / 1000 % 60, v % 1000 * 1000);
    }
    case vlm::DT_MINUTE: {
      long long v = value->getInt();
      return makeTime(v / 60, v % 60, 0, 0);
    }
    case vlm::DT_SECOND: {
      long long v = value->getInt();
      return makeTime(v / 3600, v / 60 % 60, v % 60, 0);
    }
    case vlm::DT_DATETIME: {
      long long v = value->getInt();
      // Floored division keeps the time of day non-negative: -1 becomes day -1 and second 86399,
      // which is 1969-12-31 23:59:59.
      return makeDateTime(vlm::calendar::floorDiv(v, 86400), vlm::calendar::floorMod(v, 86400) * 1000000);
    }
    case vlm::DT_TIMESTAMP: {
      long long v = value->getLong();
      return makeDateTime(vlm::calendar::floorDiv(v, MILLIS_PER_DAY), vlm::calendar::floorMod(v, MILLIS_PER_DAY) * 1000);
    }
    case vlm::DT_NANOTIME: case vlm::DT_NANOTIMESTAMP:
      // Python's datetime resolves microseconds at best, so nanosecond values are returned as raw
      // integers and keep their last digits.
      return py::int_(value->getLong());
    case vlm::DT_DATEHOUR: {
      long long v = value->getInt();
      if (v <= static_cast<long long>(FIRST_DAY_OF_YEAR_1) * 24) return py::int_(v);
      // The remainder is an hour from 0 to 23, scaled to the microseconds makeDateTime expects.
      return makeDateTime(vlm::calendar::floorDiv(v, 24), vlm::calendar::floorMod(v, 24) * 3600000000LL);
    }
    default:
      throw BindDataException("Unsupported conversion from " + dataTypeName(type) +
                              " to python datetime.datetime/time/date.");
  }
}

}  // namespace converter

}  // namespace pybind_velmora

// Python datetime, date and time objects to engine temporal scalars, and engine
// temporal scalars to numpy.datetime64 values.
#pragma once

#include <pybind11/pybind11.h>

#include "convert/constant_factory.h"

namespace pybind_velmora {

// The fields of a Python date or time value; time zones are ignored.
struct PythonTimeFields {
  int year = 0, month = 0, day = 1;
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  int nanosecond = 0;  // below the microsecond (pandas.Timestamp)
};

// The caller has checked the object's class. A pandas.Timestamp keeps its
// nanoseconds. Unsupported targets raise "Unsupported conversion from python
// datetime.datetime to <type>" (date and time alike); values beyond the range of the
// target raise the range message.
ConstantPtr pythonDatetimeToTemporal(pybind11::handle obj, const TypeDescriptor& t);
ConstantPtr pythonDateToTemporal(pybind11::handle obj, const TypeDescriptor& t);
ConstantPtr pythonTimeToTemporal(pybind11::handle obj, const TypeDescriptor& t);

// The engine scalar of type t.type built from the fields, named `source` in messages.
ConstantPtr temporalFromFields(const PythonTimeFields& f, const TypeDescriptor& t, const char* source);

// Units of numpy datetime64 values that have an engine type.
enum class Datetime64Unit { Day, Month, Hour, Minute, Second, Milli, Micro, Nano };

// The unit of a datetime64 dtype (the unit-less datetime64 counts nanoseconds);
// false for units without an engine type (weeks, years ...).
bool datetime64UnitOf(pybind11::handle dtype, Datetime64Unit& unit);
// The engine type that holds values of the unit unchanged.
int naturalTemporalType(Datetime64Unit unit);

enum class TemporalValueStatus { Ok, NotTemporal, OutOfRange };
// Converts `v` (a count of `unit` since the epoch, not NaT) into the raw value of the
// temporal engine type `type` with 64-bit, unit-correct arithmetic: dates and times
// are floored, time-of-day types take the time within the day. OutOfRange when the
// result does not fit the type (32-bit types hold 32 bits; the smallest value of the
// width is the null); NotTemporal when `type` is not a temporal type.
TemporalValueStatus datetime64ToTemporal(long long v, Datetime64Unit unit, int type, long long& out);

// numpy.datetime64 of the value in its type's unit (MONTH counted from 1970-01); a
// null gives NaT of that unit; a type without a unit gives None.
pybind11::object temporalToNumpy(const ConstantPtr& value);

}  // namespace pybind_velmora

// Engine scalars built from the arguments of the Python scalar constructors. Every
// builder checks its fields against the range of the engine type and the calendar
// and raises DataError instead of storing a wrapped or meaningless value.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"

namespace pybind_velmora::scalar_construction {

vlm::ConstantPtr makeBool(bool value);
vlm::ConstantPtr makeChar(char byte);
vlm::ConstantPtr makeCharFromInt(const pybind11::int_& value);
vlm::ConstantPtr makeShort(int value);
vlm::ConstantPtr makeInt(int value);
vlm::ConstantPtr makeLong(long long value);
// FLOAT: the value rounded to single precision, infinite beyond the float range.
vlm::ConstantPtr makeFloat(double value);
vlm::ConstantPtr makeDouble(double value);
vlm::ConstantPtr makeString(const std::string& bytes, bool blob);

// A temporal value from its raw count (days, months, milliseconds of the day ...).
// Times of the day must lie within one day.
vlm::ConstantPtr makeTemporal(int type, long long count);
vlm::ConstantPtr makeDate(int year, int month, int day);
vlm::ConstantPtr makeMonth(int year, int month);
vlm::ConstantPtr makeTime(int hour, int minute, int second, int millisecond);
vlm::ConstantPtr makeMinute(int hour, int minute);
vlm::ConstantPtr makeSecond(int hour, int minute, int second);
vlm::ConstantPtr makeDateTime(int year, int month, int day, int hour, int minute, int second);
vlm::ConstantPtr makeTimestamp(int year, int month, int day, int hour, int minute, int second, int millisecond);
vlm::ConstantPtr makeNanoTime(int hour, int minute, int second, int nanosecond);
vlm::ConstantPtr makeNanoTimestamp(int year, int month, int day, int hour, int minute, int second, int nanosecond);
vlm::ConstantPtr makeDateHour(int year, int month, int day, int hour);

// INT128 from its hex text ("" gives the null); DataError for other text.
vlm::ConstantPtr makeInt128(const std::string& text);
// DURATION from text such as "5m"; DataError for other text.
vlm::ConstantPtr parseDuration(const std::string& text);
// DURATION of `count` (None for the null) units; ValueError when `count` is not an int.
vlm::ConstantPtr makeDuration(const pybind11::object& count, const std::string& unit);

// A decimal of `type` whose unscaled value is the Python int `unscaled`.
vlm::ConstantPtr makeDecimalFromUnscaled(int type, const pybind11::int_& unscaled, int scale);
// A decimal of `type` converted from any Python value (a float, text, a Decimal ...).
vlm::ConstantPtr makeDecimal(int type, const pybind11::object& value, int scale);

vlm::ConstantPtr makePoint(double x, double y);

}  // namespace pybind_velmora::scalar_construction

/*
 * Builds engine scalars from the plain values and calendar fields given to the Python
 * constructors, raising DataError for what the engine type cannot hold. A temporal builder checks
 * its fields, combines them into one count and ends in createTemporal. Where the count could
 * outgrow its width it is combined in 128 bits and passes through temporal32 or temporal64, which
 * keep the width's minimum free for the null. Raw counts go through makeTemporal instead, which
 * lets that minimum through as the null. Texts of INT128 and DURATION go to the engine's parsers,
 * and decimals given as values to the converter.
 */
#include "values/scalar_construction.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "convert/checked_conversion.h"
#include "convert/converter.h"
#include "convert/type_descriptor.h"
#include "engine/types/calendar.h"
#include "engine/util/util.h"
#include "engine/values/binary_scalar.h"
#include "engine/values/scalar.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::scalar_construction {

namespace scalar_construction_detail {

constexpr long long MILLIS_PER_DAY = 86400000LL;
constexpr long long NANOS_PER_DAY = 86400000000000LL;

std::string int128Text(vlm::int128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  // The minimum has no positive counterpart in 128 signed bits, so the value moves one towards
  // zero before it is negated: -2^127 becomes 2^127 - 1, and the + 1 in unsigned arithmetic then
  // gives 2^127.
  vlm::uint128 u = negative ? static_cast<vlm::uint128>(-(v + 1)) + 1 : static_cast<vlm::uint128>(v);
  std::string digits;
  while (u) {
    // The lowest digit comes out first, so each one goes in at the front: 120 grows as "0", "20",
    // "120".
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + digits : digits;
}

[[noreturn]] void raiseExceeds(const std::string& valueText, int type) {
  throw BindDataException(valueText + " cannot be converted because it exceeds the range of " +
                          vlm::Util::getDataTypeString(type) + ".");
}

// Both bounds belong to the range. Callers must check here before they narrow the value, since the
// cast that follows would wrap silently.
void checkRange(vlm::int128 value, vlm::int128 low, vlm::int128 high, int type) {
  if (value < low || value > high) raiseExceeds(int128Text(value), type);
}

[[noreturn]] void raiseInvalidFields(int type, const std::string& fields, const char* what) {
  throw BindDataException("Cannot create a " + vlm::Util::getDataTypeString(type) + " from " + fields + ": " + what +
                          ".");
}

std::string dateFields(int year, int month, int day) {
  return "year " + std::to_string(year) + ", month " + std::to_string(month) + ", day " + std::to_string(day);
}

// Days since 1970.01.01 of a calendar date, DataError when it is none.
long long checkedDays(int type, int year, int month, int day, const std::string& fields) {
  if (!vlm::calendar::isValidDate(year, month, day)) raiseInvalidFields(type, fields, "it is not a calendar date");
  return vlm::calendar::daysFromCivil(year, month, day);
}

// Seconds of the day of a time, DataError when a field is outside its range.
long long checkedSecondOfDay(int type, int hour, int minute, int second, const std::string& fields) {
  // Second 60 is refused, so a leap second cannot be entered and the result lies in 0..86399.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    raiseInvalidFields(type, fields, "it is not a time of the day");
  return hour * 3600LL + minute * 60LL + second;
}

void checkFraction(int type, long long fraction, long long limit, const std::string& fields) {
  // The limit is exclusive: with 1000 units a second, 999 passes and 1000 is refused instead of
  // carrying into the next second.
  if (fraction < 0 || fraction >= limit) raiseInvalidFields(type, fields, "it is not a time of the day");
}

std::string timeFields(int hour, int minute, int second) {
  return "hour " + std::to_string(hour) + ", minute " + std::to_string(minute) + ", second " + std::to_string(second);
}

// A 32-bit temporal count; the width's minimum is the null and is never produced from fields.
vlm::ConstantPtr temporal32(int type, vlm::int128 count) {
  // For a DATETIME the upper bound is 2038.01.19 03:14:07 (24855 days * 86400 + 11647 = INT_MAX);
  // one second later raises DataError.
  checkRange(count, static_cast<vlm::int128>(INT_MIN) + 1, INT_MAX, type);
  return vlm::Util::createTemporal(type, static_cast<long long>(count));
}

vlm::ConstantPtr temporal64(int type, vlm::int128 count) {
  checkRange(count, static_cast<vlm::int128>(LLONG_MIN) + 1, LLONG_MAX, type);
  return vlm::Util::createTemporal(type, static_cast<long long>(count));
}

// The exclusive upper bound of a time-of-day count; 0 for other temporal types.
long long dayLength(int type) {
  // makeTemporal takes 0 as "no bound", so a time-of-day type without a case here would have its
  // raw counts accepted unchecked.
  switch (type) {
    case vlm::DT_TIME: return MILLIS_PER_DAY;
    case vlm::DT_MINUTE: return 1440;
    case vlm::DT_SECOND: return 86400;
    case vlm::DT_NANOTIME: return NANOS_PER_DAY;
    default: return 0;
  }
}

vlm::int128 readInt128(const py::int_& value, int type) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  // -1 is both a legal value and the error mark, so the pending Python error decides. A value
  // beyond 64 bits also gives -1, but sets `overflow` and no error, and goes on below.
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (!overflow) return v;
  // Beyond 64 bits: read the low 128 bits and check that they are the whole value.
  unsigned char bytes[16];
  py::object pyValue = py::reinterpret_borrow<py::object>(value);
  py::object bitLength = pyValue.attr("bit_length")();
  // bit_length leaves the sign out: 2^127 - 1 has 127 bits and passes, while 2^127 and -2^127 have
  // 128 and are refused. Without this check to_bytes would raise Python's OverflowError for larger
  // values instead of DataError.
  if (bitLength.cast<long long>() > 127) raiseExceeds(py::str(pyValue).cast<std::string>(), type);
  // Signed little-endian bytes are the in-memory form of an int128 on a little-endian machine,
  // which is what the memcpy into `out` relies on.
  py::bytes raw = pyValue.attr("to_bytes")(16, "little", py::arg("signed") = true);
  std::string s = raw;
  std::memcpy(bytes, s.data(), 16);
  vlm::int128 out;
  std::memcpy(&out, bytes, 16);
  return out;
}

// A time of the day with a fraction of a second counted in `perSecond` units.
vlm::ConstantPtr timeOfDay(int type, int hour, int minute, int second, const char* fractionName, int fraction,
                           long long perSecond) {
  std::string fields = timeFields(hour, minute, second) + ", " + fractionName + " " + std::to_string(fraction);
  long long seconds = checkedSecondOfDay(type, hour, minute, second, fields);
  checkFraction(type, fraction, perSecond, fields);
  // 01:02:03.004 as a TIME is 3723 * 1000 + 4 = 3723004. The checks above keep the count below one
  // day, so no further range check is needed; a day of nanoseconds fits easily in long long.
  return vlm::Util::createTemporal(type, seconds * perSecond + fraction);
}

// A 64-bit moment: the date and time fields and a fraction of a second counted in
// `perSecond` units.
vlm::ConstantPtr moment(int type, int year, int month, int day, int hour, int minute, int second,
                        const char* fractionName, int fraction, long long perSecond) {
  std::string fields = dateFields(year, month, day) + ", " + timeFields(hour, minute, second) + ", " + fractionName +
                       " " + std::to_string(fraction);
  // `days` is 128 bits wide so that the product below cannot overflow before temporal64 checks it:
  // a NANOTIMESTAMP in the year 3000 exceeds 64 bits and must end in DataError, not in a wrapped
  // moment.
  vlm::int128 days = checkedDays(type, year, month, day, fields);
  long long seconds = checkedSecondOfDay(type, hour, minute, second, fields);
  checkFraction(type, fraction, perSecond, fields);
  // Days before 1970 are negative while the time still counts forward: 1969.12.31 23:59:59.999
  // gives (-86400 + 86399) * 1000 + 999 = -1.
  return temporal64(type, (days * 86400 + seconds) * perSecond + fraction);
}

}  // namespace scalar_construction_detail

using namespace scalar_construction_detail;

// Yields true or false, not the null, which has no bool to stand for it; the argumentless Bool
// constructor makes that one itself.
vlm::ConstantPtr makeBool(bool value) { return vlm::Util::createBool(value ? 1 : 0); }

vlm::ConstantPtr makeChar(char byte) { return vlm::Util::createChar(byte); }

vlm::ConstantPtr makeCharFromInt(const py::int_& value) {
  vlm::int128 v = readInt128(value, vlm::DT_CHAR);
  // The whole range of char is accepted, its minimum included, which is also the byte that Char()
  // defaults to.
  checkRange(v, CHAR_MIN, CHAR_MAX, vlm::DT_CHAR);
  return vlm::Util::createChar(static_cast<char>(v));
}

vlm::ConstantPtr makeShort(int value) {
  checkRange(value, SHRT_MIN, SHRT_MAX, vlm::DT_SHORT);
  return vlm::Util::createShort(static_cast<short>(value));
}

vlm::ConstantPtr makeInt(int value) { return vlm::Util::createInt(value); }

vlm::ConstantPtr makeLong(long long value) { return vlm::Util::createLong(value); }

// The value rounded to single precision: beyond the float range, and from an infinity,
// an infinite FLOAT; a NaN stays a NaN (a null).
vlm::ConstantPtr makeFloat(double value) { return vlm::Util::createFloat(narrowToFloat(value)); }

vlm::ConstantPtr makeDouble(double value) {
  // Infinities become the null here as NaN does, unlike in makeFloat, where an infinity stays
  // infinite.
  if (std::isnan(value) || std::isinf(value)) return vlm::Util::createDouble(vlm::DOUBLE_NULL);
  return vlm::Util::createDouble(value);
}

vlm::ConstantPtr makeString(const std::string& bytes, bool blob) {
  return blob ? vlm::Util::createBlob(bytes) : vlm::Util::createString(bytes);
}

vlm::ConstantPtr makeTemporal(int type, long long count) {
  // The null depends on the width: LLONG_MIN for an 8-byte type, INT_MIN for the others. It skips
  // the checks below, as it would fail the time-of-day bounds.
  bool null = count == (vlm::getTypeWidth(type) == 8 ? LLONG_MIN : static_cast<long long>(INT_MIN));
  if (!null) {
    // Matters for callers that pass a long long count for a 4-byte type, as DateHour's constructor
    // does: 3000000000 is refused here.
    if (vlm::getTypeWidth(type) == 4) checkRange(count, INT_MIN, INT_MAX, type);
    long long day = dayLength(type);
    // A TIME of 86399999 passes and 86400000 is refused, as is any negative count other than the
    // null.
    if (day && (count < 0 || count >= day))
      throw BindDataException(std::to_string(count) + " is not a " + vlm::Util::getDataTypeString(type) +
                              " of the day: it must lie between 0 and " + std::to_string(day - 1) + ".");
  }
  return vlm::Util::createTemporal(type, count);
}

vlm::ConstantPtr makeDate(int year, int month, int day) {
  return temporal32(vlm::DT_DATE, checkedDays(vlm::DT_DATE, year, month, day, dateFields(year, month, day)));
}

vlm::ConstantPtr makeMonth(int year, int month) {
  if (month < 1 || month > 12)
    raiseInvalidFields(vlm::DT_MONTH, "year " + std::to_string(year) + ", month " + std::to_string(month),
                       "the month must lie between 1 and 12");
  // Months are counted from year 0 with January as 0: 2024 and 3 give 24288 + 2 = 24290. The year
  // is widened first, so a huge one reaches the range check without overflowing int.
  return temporal32(vlm::DT_MONTH, static_cast<vlm::int128>(year) * 12 + month - 1);
}

vlm::ConstantPtr makeTime(int hour, int minute, int second, int millisecond) {
  return timeOfDay(vlm::DT_TIME, hour, minute, second, "millisecond", millisecond, 1000);
}

vlm::ConstantPtr makeMinute(int hour, int minute) {
  // Second 0 is passed so that the shared check serves hour and minute: 13:30 gives 48600 seconds,
  // and 810 minutes below.
  long long seconds = checkedSecondOfDay(vlm::DT_MINUTE, hour, minute, 0,
                                         "hour " + std::to_string(hour) + ", minute " + std::to_string(minute));
  return temporal32(vlm::DT_MINUTE, seconds / 60);
}

vlm::ConstantPtr makeSecond(int hour, int minute, int second) {
  return temporal32(vlm::DT_SECOND,
                    checkedSecondOfDay(vlm::DT_SECOND, hour, minute, second, timeFields(hour, minute, second)));
}

vlm::ConstantPtr makeDateTime(int year, int month, int day, int hour, int minute, int second) {
  std::string fields = dateFields(year, month, day) + ", " + timeFields(hour, minute, second);
  vlm::int128 days = checkedDays(vlm::DT_DATETIME, year, month, day, fields);
  long long seconds = checkedSecondOfDay(vlm::DT_DATETIME, hour, minute, second, fields);
  return temporal32(vlm::DT_DATETIME, days * 86400 + seconds);
}

vlm::ConstantPtr makeTimestamp(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  return moment(vlm::DT_TIMESTAMP, year, month, day, hour, minute, second, "millisecond", millisecond, 1000);
}

vlm::ConstantPtr makeNanoTime(int hour, int minute, int second, int nanosecond) {
  return timeOfDay(vlm::DT_NANOTIME, hour, minute, second, "nanosecond", nanosecond, 1000000000);
}

vlm::ConstantPtr makeNanoTimestamp(int year, int month, int day, int hour, int minute, int second, int nanosecond) {
  return moment(vlm::DT_NANOTIMESTAMP, year, month, day, hour, minute, second, "nanosecond", nanosecond, 1000000000);
}

vlm::ConstantPtr makeDateHour(int year, int month, int day, int hour) {
  std::string fields = dateFields(year, month, day) + ", hour " + std::to_string(hour);
  vlm::int128 days = checkedDays(vlm::DT_DATEHOUR, year, month, day, fields);
  if (hour < 0 || hour > 23) raiseInvalidFields(vlm::DT_DATEHOUR, fields, "it is not a time of the day");
  // Hours since 1970: 1970.01.02 with hour 5 gives 24 + 5 = 29.
  return temporal32(vlm::DT_DATEHOUR, days * 24 + hour);
}

vlm::ConstantPtr makeInt128(const std::string& text) {
  if (text.empty()) return vlm::ConstantPtr(new vlm::Int128());
  vlm::ConstantPtr value = vlm::Int128::parseInt128(text.data(), static_cast<int>(text.size()));
  if (!value) throw BindDataException("Cannot convert str to INT128.");
  return value;
}

vlm::ConstantPtr parseDuration(const std::string& text) {
  vlm::ConstantPtr value = vlm::Duration::parseDuration(text);
  if (!value) throw BindDataException("Cannot convert str to DURATION.");
  return value;
}

vlm::ConstantPtr makeDuration(const py::object& count, const std::string& unit) {
  // None gives a null that still carries a unit, so the unit text is looked up in this case too.
  if (count.is_none()) return vlm::Util::createDuration(INT_MIN, vlm::Duration::getDuration(unit));
  // pybind11 turns std::invalid_argument into ValueError. A Python bool passes, being an int: True
  // counts as 1.
  if (!PyLong_Check(count.ptr())) throw std::invalid_argument("Value must be an int.");
  vlm::int128 v = readInt128(py::reinterpret_borrow<py::int_>(count), vlm::DT_DURATION);
  checkRange(v, INT_MIN, INT_MAX, vlm::DT_DURATION);
  return vlm::Util::createDuration(static_cast<int>(v), vlm::Duration::getDuration(unit));
}

vlm::ConstantPtr makeDecimalFromUnscaled(int type, const py::int_& unscaled, int scale) {
  checkDecimalScale(TypeDescriptor(type, scale));
  // An int given without a scale counts whole units. The check above sees the scale as given,
  // before this replacement.
  int s = scale == vlm::DECIMAL_SCALE_NONE ? 0 : scale;
  vlm::int128 v = readInt128(unscaled, type);
  switch (type) {
    case vlm::DT_DECIMAL32:
      checkRange(v, INT_MIN, INT_MAX, type);
      return vlm::Util::createDecimal32(static_cast<int>(v), s);
    case vlm::DT_DECIMAL64:
      checkRange(v, LLONG_MIN, LLONG_MAX, type);
      return vlm::Util::createDecimal64(static_cast<long long>(v), s);
    // No range check follows for DECIMAL128, because readInt128 has already refused what does not
    // fit in 128 bits.
    default: return vlm::Util::createDecimal128(v, s);
  }
}

vlm::ConstantPtr makeDecimal(int type, const py::object& value, int scale) {
  TypeDescriptor target(type, scale);
  checkDecimalScale(target);
  return converter::Converter::toScalar(value, target, true);
}

vlm::ConstantPtr makePoint(double x, double y) { return vlm::ConstantPtr(new vlm::Point(x, y)); }

}  // namespace pybind_velmora::scalar_construction

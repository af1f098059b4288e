/*
 * Builds, parses, prints and compares single temporal values, and supplies the null scalar and
 * durations. A calendar constructor turns its date into a day count and scales it to the type's
 * unit, while parsing goes through a 64-bit value that createTemporalScalar hands to the class for
 * the type code. Nulls travel as reserved numbers, so each change of width has to translate them.
 * The void scalar answers bulk reads by filling the caller's buffer with the null of the type
 * asked for.
 */
#include <cstring>

#include "engine/types/text_format.h"
#include "engine/values/scalar.h"

namespace vlm {

namespace temporal_detail {

constexpr long long kSecondsPerDay = 86400;

// Days of a calendar date as a 64-bit count, or LONG_NULL for an invalid date.
inline long long daysOf(int year, int month, int day) {
  // The null is translated here because INT_NULL merely widened to 64 bits would pass for an
  // ordinary day count. The wide result also makes the callers' multiplications 64-bit.
  int days = text::countDays(year, month, day);
  return days == INT_NULL ? LONG_NULL : days;
}

// Values that don't fit become null instead of wrapping round: 2147483648 gives INT_NULL, and so
// does the 64-bit null.
inline int narrowOrNull(long long v) {
  return v == LONG_NULL || v <= INT_MIN || v > INT_MAX ? INT_NULL : static_cast<int>(v);
}

// A parsed value as a new scalar of `type`, or an empty pointer for unparseable text.
inline ConstantPtr parsed(int type, std::string_view text) {
  long long v = text::parseTemporal(type, text);
  // INT_NULL means null only for the four-byte types; in an eight-byte type the same number is an
  // ordinary value.
  bool isNull = v == LONG_NULL || (getTypeWidth(type) == 4 && v == INT_NULL);
  if (isNull) return ConstantPtr();
  return createTemporalScalar(type, v);
}

}  // namespace temporal_detail

// The types must match exactly, so a DATE never equals a DATETIME, even for the same moment.
bool TemporalScalar::equal(const ConstantPtr& other) const {
  if (!other || other->getType() != getType()) return false;
  return val_ == other->getInt();
}

bool LongTemporalScalar::equal(const ConstantPtr& other) const {
  if (!other || other->getType() != getType()) return false;
  return val_ == other->getLong();
}

Date::Date(int year, int month, int day) : ScalarCopies(DT_DATE, text::countDays(year, month, day)) {}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second)
    : ScalarCopies(DT_DATETIME, INT_NULL) {
  // The value starts as null and stays so for an invalid date. Otherwise day 1 at 01:00:00 gives
  // 86400 + 3600 = 90000. The last second that fits is day 24855 at 03:14:07, which is 2147483647;
  // one second more gives null.
  long long days = temporal_detail::daysOf(year, month, day);
  if (days != LONG_NULL)
    val_ = temporal_detail::narrowOrNull(days * temporal_detail::kSecondsPerDay + hour * 3600LL + minute * 60LL + second);
}

DateHour::DateHour(int year, int month, int day, int hour) : ScalarCopies(DT_DATEHOUR, INT_NULL) {
  long long days = temporal_detail::daysOf(year, month, day);
  // Hours are counted through the days: day 2 at hour 5 is 53.
  if (days != LONG_NULL) val_ = temporal_detail::narrowOrNull(days * 24 + hour);
}

Timestamp::Timestamp(int year, int month, int day, int hour, int minute, int second, int millisecond)
    : ScalarCopies(DT_TIMESTAMP, LONG_NULL) {
  long long days = temporal_detail::daysOf(year, month, day);
  // Seconds are summed first and then scaled, so day 1 at 00:00:01.005 is 86401 * 1000 + 5 =
  // 86401005.
  if (days != LONG_NULL)
    val_ = (days * temporal_detail::kSecondsPerDay + hour * 3600LL + minute * 60LL + second) * 1000LL + millisecond;
}

NanoTimestamp::NanoTimestamp(int year, int month, int day, int hour, int minute, int second, int nanosecond)
    : ScalarCopies(DT_NANOTIMESTAMP, LONG_NULL) {
  long long days = temporal_detail::daysOf(year, month, day);
  // A single day is already 86400000000000 nanoseconds, far beyond an int, hence the 64-bit
  // factors.
  if (days != LONG_NULL)
    val_ = (days * temporal_detail::kSecondsPerDay + hour * 3600LL + minute * 60LL + second) * 1000000000LL + nanosecond;
}

// These take the raw stored number, so a value can be printed without making a scalar for it.
std::string Date::toString(int days) { return text::formatDate(days); }
std::string Month::toString(int months) { return text::formatMonth(months); }
std::string Time::toString(int millis) { return text::formatTime(millis); }
std::string Minute::toString(int minutes) { return text::formatMinute(minutes); }
std::string Second::toString(int seconds) { return text::formatSecond(seconds); }
std::string DateTime::toString(int seconds) { return text::formatDateTime(seconds); }
std::string DateHour::toString(int hours) { return text::formatDateHour(hours); }
std::string Timestamp::toString(long long millis) { return text::formatTimestamp(millis); }
std::string NanoTime::toString(long long nanos) { return text::formatNanoTime(nanos); }
std::string NanoTimestamp::toString(long long nanos) { return text::formatNanoTimestamp(nanos); }

// The parsers differ only in the type code they pass on. Text that stands for a null also gives an
// empty pointer, not a null scalar, so callers must test the result before using it.
ConstantPtr Date::parseDate(const std::string& text) { return temporal_detail::parsed(DT_DATE, text); }
ConstantPtr Month::parseMonth(const std::string& text) { return temporal_detail::parsed(DT_MONTH, text); }
ConstantPtr Time::parseTime(const std::string& text) { return temporal_detail::parsed(DT_TIME, text); }
ConstantPtr Minute::parseMinute(const std::string& text) { return temporal_detail::parsed(DT_MINUTE, text); }
ConstantPtr Second::parseSecond(const std::string& text) { return temporal_detail::parsed(DT_SECOND, text); }
ConstantPtr DateTime::parseDateTime(const std::string& text) { return temporal_detail::parsed(DT_DATETIME, text); }
ConstantPtr DateHour::parseDateHour(const std::string& text) { return temporal_detail::parsed(DT_DATEHOUR, text); }
ConstantPtr Timestamp::parseTimestamp(const std::string& text) { return temporal_detail::parsed(DT_TIMESTAMP, text); }
ConstantPtr NanoTime::parseNanoTime(const std::string& text) { return temporal_detail::parsed(DT_NANOTIME, text); }
ConstantPtr NanoTimestamp::parseNanoTimestamp(const std::string& text) {
  return temporal_detail::parsed(DT_NANOTIMESTAMP, text);
}

ConstantPtr createTemporalScalar(int type, long long value) {
  // Narrowed once for the four-byte types; the eight-byte ones below take the full value. A DATE
  // asked for with 3000000000 therefore comes out null. A type code that is not temporal gives an
  // empty pointer.
  int v32 = temporal_detail::narrowOrNull(value);
  switch (type) {
    case DT_DATE: return new Date(v32);
    case DT_MONTH: return new Month(v32);
    case DT_TIME: return new Time(v32);
    case DT_MINUTE: return new Minute(v32);
    case DT_SECOND: return new Second(v32);
    case DT_DATETIME: return new DateTime(v32);
    case DT_DATEHOUR: return new DateHour(v32);
    case DT_TIMESTAMP: return new Timestamp(value);
    case DT_NANOTIME: return new NanoTime(value);
    case DT_NANOTIMESTAMP: return new NanoTimestamp(value);
    default: return ConstantPtr();
  }
}

// ---- VOID ------------------------------------------------------------------------------------
Void::Void(bool explicitNull, bool isDefault) : Constant(DF_SCALAR, DT_VOID, NOTHING), default_(isDefault) {
  // Three states share this class: an explicit null, a default marker, and "nothing" when neither
  // flag is given.
  setNothing(!explicitNull && !isDefault);
}

ConstantPtr Void::getValue() const {
  // The explicit-null flag is not stored, so it is worked out again as neither nothing nor
  // default, which keeps the copy in the same state.
  Void* v = new Void(!isNothing() && !default_, default_);
  return v;
}

// The three states are not told apart here: one void equals another.
bool Void::equal(const ConstantPtr& other) const { return other && other->getType() == DT_VOID; }

const unsigned char* Void::getBinary() const {
  // One shared block of 16 zero bytes, so a caller must not read past 16 or free it.
  static const unsigned char zeros[16] = {};
  return zeros;
}

namespace temporal_detail {
// The start position plays no part, since the value is the same everywhere. A length of zero or
// less writes nothing and still succeeds.
template <class B>
inline bool fillNulls(int len, B* buf, B value) {
  for (int i = 0; i < len; ++i) buf[i] = value;
  return true;
}
}  // namespace temporal_detail

// The element type is spelled out because the literal 1 is an int, which would clash with the char
// buffer in deduction.
bool Void::isNull(INDEX, int len, char* buf) const { return temporal_detail::fillNulls<char>(len, buf, 1); }
bool Void::isValid(INDEX, int len, char* buf) const { return temporal_detail::fillNulls<char>(len, buf, 0); }
bool Void::getBool(INDEX, int len, char* buf) const { return temporal_detail::fillNulls(len, buf, CHAR_NULL); }
bool Void::getChar(INDEX, int len, char* buf) const { return temporal_detail::fillNulls(len, buf, CHAR_NULL); }
bool Void::getShort(INDEX, int len, short* buf) const { return temporal_detail::fillNulls(len, buf, SHORT_NULL); }
bool Void::getInt(INDEX, int len, int* buf) const { return temporal_detail::fillNulls(len, buf, INT_NULL); }
bool Void::getLong(INDEX, int len, long long* buf) const { return temporal_detail::fillNulls(len, buf, LONG_NULL); }
bool Void::getIndex(INDEX, int len, INDEX* buf) const { return temporal_detail::fillNulls(len, buf, INT_NULL); }
bool Void::getFloat(INDEX, int len, float* buf) const { return temporal_detail::fillNulls(len, buf, FLOAT_NULL); }
bool Void::getDouble(INDEX, int len, double* buf) const { return temporal_detail::fillNulls(len, buf, DOUBLE_NULL); }
bool Void::getString(INDEX, int len, std::string* buf) const {
  return temporal_detail::fillNulls(len, buf, std::string());
}
bool Void::getBinary(INDEX, int len, int unitLength, unsigned char* buf) const {
  // The test keeps a negative length from turning into a huge size_t, and the cast makes the
  // product size_t arithmetic instead of int.
  if (len > 0) std::memset(buf, 0, static_cast<size_t>(len) * unitLength);
  return true;
}
// The scale is ignored in the decimal reads, as the null is the same number at every scale.
bool Void::getDecimal32(INDEX, int len, int, int* buf) const { return temporal_detail::fillNulls(len, buf, INT_NULL); }
bool Void::getDecimal64(INDEX, int len, int, long long* buf) const {
  return temporal_detail::fillNulls(len, buf, LONG_NULL);
}
bool Void::getDecimal128(INDEX, int len, int, int128* buf) const {
  return temporal_detail::fillNulls(len, buf, DECIMAL128_NULL);
}

// ---- DURATION --------------------------------------------------------------------------------
std::string Duration::getString() const {
  if (isNull()) return "";
  return text::formatDuration(count_, unit_);
}

uint64_t Duration::hash() const {
  // The unit fills the upper 32 bits and the count the lower: unit 2 with count 3 mixes
  // 8589934595. Going through unsigned stops a negative count from spreading its sign over the
  // unit's bits.
  return mixHash((static_cast<uint64_t>(static_cast<unsigned>(unit_)) << 32) ^ static_cast<unsigned>(count_));
}

bool Duration::equal(const ConstantPtr& other) const {
  if (!other || other->getType() != DT_DURATION || !other->isScalar()) return false;
  auto* d = dynamic_cast<const Duration*>(other.get());
  // Units are not converted, so 60 seconds differ from 1 minute. This agrees with the hash, which
  // also takes unit and count as they are.
  return d && d->unit_ == unit_ && d->count_ == count_;
}

ConstantPtr Duration::parseDuration(const std::string& text) {
  int count = 0, unit = text::DU_INVALID;
  if (!text::parseDuration(text, count, unit)) return ConstantPtr();
  // The constructor takes the unit first, whereas the parser fills the count first; both are ints,
  // so a swap would compile unnoticed.
  return new Duration(unit, count);
}

int Duration::getDuration(const std::string& unitName) {
  int unit = text::parseDurationUnit(unitName);
  // An unknown unit name throws here, unlike parseDuration, which answers bad text with an empty
  // pointer.
  if (unit == text::DU_INVALID)
    throw RuntimeException("Unrecognized duration unit \"" + unitName +
                           "\". Valid units are ns, us, ms, s, m, H, d, w, M, y and B.");
  return unit;
}

}  // namespace vlm

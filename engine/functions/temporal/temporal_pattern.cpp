/*
 * Turns a pattern into a list of tokens once, then walks that list to write temporal values as
 * text or to read them back. The constructor also records which fields occur, and parsedType
 * derives from them the type, and so the unit, of what parse returns. Formatting goes from units
 * to a day and nanoseconds and on to civil fields; parsing collects the fields first and then goes
 * the other way. A bad pattern throws, while text that does not match gives LONG_NULL.
 */
#include "engine/functions/temporal/temporal_pattern.h"

#include <cctype>

#include "engine/functions/temporal/temporal_kernels.h"
#include "engine/types/calendar.h"
#include "engine_support/exceptions.h"

namespace vlm::kernels {

namespace temporal_pattern_detail {
constexpr long long NANOS_PER_SECOND = 1000000000LL;
constexpr long long NANOS_PER_DAY = 86400LL * NANOS_PER_SECOND;
const char* const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Each result divides a day exactly, which the units-per-day divisions rely on. A month has no
// fixed length, so callers branch off DT_MONTH before they get here.
long long unitNanos(int type) {
  switch (type) {
    case DT_DATE: return NANOS_PER_DAY;
    case DT_DATEHOUR: return 3600 * NANOS_PER_SECOND;
    case DT_MINUTE: return 60 * NANOS_PER_SECOND;
    case DT_SECOND:
    case DT_DATETIME: return NANOS_PER_SECOND;
    case DT_TIME:
    case DT_TIMESTAMP: return 1000000;
    default: return 1;
  }
}

// The sign is not counted in the width, and longer numbers are not cut: -5 at width 4 gives
// "-0005", 12345 gives "12345".
void appendNumber(std::string& out, long long v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out += '-';
  for (int k = static_cast<int>(digits.size()); k < width; ++k) out += '0';
  out += digits;
}

// Reads exactly `width` digits, or one to two when `width` is 1.
bool readNumber(std::string_view text, size_t& pos, int width, long long& value) {
  // A single letter takes a second digit whenever there is one: "Hmm" on "930" reads 93 for the
  // hour and then fails on the lone "0".
  size_t maxDigits = width == 1 ? 2 : static_cast<size_t>(width), start = pos;
  value = 0;
  while (pos < text.size() && pos - start < maxDigits && std::isdigit(static_cast<unsigned char>(text[pos])))
    value = value * 10 + (text[pos++] - '0');
  size_t read = pos - start;
  return width == 1 ? read >= 1 : read == maxDigits;
}
}  // namespace temporal_pattern_detail

TemporalPattern::TemporalPattern(std::string_view pattern) {
  if (pattern.empty()) throw RuntimeException("A temporal pattern must not be empty.");
  for (size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    // Quoted letters become plain text and set none of the has-flags, so they do not affect
    // parsedType.
    if (c == '\'') {
      size_t end = pattern.find('\'', i + 1);
      if (end == std::string_view::npos) throw RuntimeException("The temporal pattern has an unclosed quote: " + std::string(pattern));
      tokens_.push_back({Field::LITERAL, 0, std::string(pattern.substr(i + 1, end - i - 1))});
      i = end + 1;
      continue;
    }
    // A run of one repeated character makes one token, so "yyyyMMdd" splits into three fields
    // without separators.
    size_t run = i;
    while (run < pattern.size() && pattern[run] == c) ++run;
    int width = static_cast<int>(run - i);
    Field field = Field::LITERAL;
    switch (c) {
      case 'y': field = Field::YEAR, hasYear_ = true; break;
      case 'M': field = width >= 3 ? Field::MONTH_NAME : Field::MONTH, hasMonth_ = true; break;
      case 'd': field = Field::DAY, hasDay_ = true; break;
      case 'H': field = Field::HOUR, hasHour_ = true; break;
      case 'h': field = Field::HOUR12, hasHour_ = true; break;
      case 'a': field = Field::AMPM; break;
      case 'm': field = Field::MINUTE, hasMinute_ = true; break;
      case 's': field = Field::SECOND, hasSecond_ = true; break;
      case 'S': field = Field::FRACTION, fractionDigits_ = width; break;
      default: break;
    }
    if (field == Field::LITERAL) {
      tokens_.push_back({Field::LITERAL, 0, std::string(pattern.substr(i, run - i))});
    } else {
      // Later code relies on these limits: the fraction is scaled to nine digits, and short digit
      // runs cannot overflow in readNumber. Month names and AM/PM are exempt because their width
      // is not used.
      if ((field == Field::YEAR && width != 2 && width != 4) || (field == Field::FRACTION && width > 9) ||
          (field != Field::YEAR && field != Field::MONTH_NAME && field != Field::FRACTION && field != Field::AMPM && width > 2))
        throw RuntimeException("The temporal pattern '" + std::string(pattern) + "' has an invalid field '" +
                               std::string(pattern.substr(i, run - i)) + "'.");
      tokens_.push_back({field, width, {}});
    }
    i = run;
  }
}

// The coarsest type that holds the fields: "yyyy-MM" gives MONTH, "yyyy-MM-dd HH:mm" DATETIME,
// with SSS TIMESTAMP and with six S NANOTIMESTAMP. "HH" alone gives MINUTE.
int TemporalPattern::parsedType() const noexcept {
  if (hasDate()) {
    if (!hasDay_ && !hasTime()) return DT_MONTH;
    if (!hasTime()) return DT_DATE;
    return fractionDigits_ == 0 ? DT_DATETIME : fractionDigits_ <= 3 ? DT_TIMESTAMP : DT_NANOTIMESTAMP;
  }
  if (fractionDigits_ > 3) return DT_NANOTIME;
  if (fractionDigits_ > 0) return DT_TIME;
  return hasSecond_ ? DT_SECOND : DT_MINUTE;
}

std::string TemporalPattern::format(int type, long long value) const {
  using namespace temporal_pattern_detail;
  // A null of a four-byte type may arrive widened as INT_NULL. The width test keeps that same
  // number an ordinary value for eight-byte types.
  if (isNullValue(value) || (getTypeWidth(type) == 4 && value == INT_NULL)) return std::string();
  if (hasDate() && !temporalHasDate(type))
    throw RuntimeException("A " + getDataTypeName(type) + " value has no date to format.");
  long long year = 1970, days = 0, nanos = 0;
  int month = 1, day = 1;
  if (type == DT_MONTH) {
    if (hasDay_) throw RuntimeException("A MONTH value has no day to format.");
    year = calendar::floorDiv(value, 12);
    month = static_cast<int>(calendar::floorMod(value, 12) + 1);
  } else {
    long long unit = unitNanos(type);
    long long perDay = NANOS_PER_DAY / unit;
    // Floor division handles values before 1970: DATEHOUR -1 with 24 units per day is day -1 at
    // hour 23, 1969.12.31 23:00.
    days = temporalHasDate(type) ? calendar::floorDiv(value, perDay) : 0;
    nanos = calendar::floorMod(value, perDay) * unit;
    calendar::civilFromDays(days, year, month, day);
  }
  long long hour = nanos / (3600 * NANOS_PER_SECOND), minute = nanos / (60 * NANOS_PER_SECOND) % 60,
            second = nanos / NANOS_PER_SECOND % 60, fraction = nanos % NANOS_PER_SECOND;
  std::string out;
  for (const Token& t : tokens_) {
    switch (t.field) {
      case Field::LITERAL: out += t.text; break;
      // Two digits lose the century: 1999 is written "99", which parse reads as 2099.
      case Field::YEAR: appendNumber(out, t.width == 2 ? calendar::floorMod(year, 100) : year, t.width); break;
      case Field::MONTH: appendNumber(out, month, t.width); break;
      case Field::MONTH_NAME: out += MONTH_NAMES[month - 1]; break;
      case Field::DAY: appendNumber(out, day, t.width); break;
      case Field::HOUR: appendNumber(out, hour, t.width); break;
      // Hours 0 and 12 both print as 12, and 13 prints as 1.
      case Field::HOUR12: appendNumber(out, hour % 12 == 0 ? 12 : hour % 12, t.width); break;
      case Field::AMPM: out += hour < 12 ? "AM" : "PM"; break;
      case Field::MINUTE: appendNumber(out, minute, t.width); break;
      case Field::SECOND: appendNumber(out, second, t.width); break;
      case Field::FRACTION: {
        // Surplus digits are cut, not rounded, so nothing carries into the second: 123456789 at
        // width 3 gives 123.
        long long digits = fraction;
        for (int k = t.width; k < 9; ++k) digits /= 10;
        appendNumber(out, digits, t.width);
        break;
      }
    }
  }
  return out;
}

long long TemporalPattern::parse(std::string_view text) const {
  using namespace temporal_pattern_detail;
  // Fields the pattern lacks keep these values. "MM-dd" therefore reads dates of 1970, and "02-29"
  // is null because that was no leap year.
  long long year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, fraction = 0;
  int pm = -1;  // -1: no AM/PM field
  size_t pos = 0;
  for (const Token& t : tokens_) {
    long long v = 0;
    switch (t.field) {
      case Field::LITERAL:
        // pos moves only over matched characters, so it never passes the end and substr cannot
        // throw. Text that ends early yields a shorter piece, which differs.
        if (text.substr(pos, t.text.size()) != t.text) return LONG_NULL;
        pos += t.text.size();
        continue;
      case Field::MONTH_NAME: {
        bool found = false;
        for (int k = 0; k < 12 && !found; ++k) {
          std::string_view name = MONTH_NAMES[k];
          // The length test comes first so that the comparison stays inside the text. Case is
          // ignored.
          if (text.size() - pos >= 3 && std::equal(name.begin(), name.end(), text.begin() + pos, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
              })) {
            month = k + 1;
            pos += 3;
            found = true;
          }
        }
        if (!found) return LONG_NULL;
        continue;
      }
      case Field::AMPM: {
        std::string_view mark = text.substr(pos, 2);
        if (mark == "AM" || mark == "am") pm = 0;
        else if (mark == "PM" || mark == "pm") pm = 1;
        else return LONG_NULL;
        pos += 2;
        continue;
      }
      default: break;
    }
    // Literals, names and AM/PM marks have already continued the loop, so only numeric fields get
    // here.
    if (!readNumber(text, pos, t.width, v)) return LONG_NULL;
    switch (t.field) {
      case Field::YEAR: year = t.width == 2 ? 2000 + v : v; break;
      case Field::MONTH: month = v; break;
      case Field::DAY: day = v; break;
      case Field::HOUR:
      case Field::HOUR12: hour = v; break;
      case Field::MINUTE: minute = v; break;
      case Field::SECOND: second = v; break;
      case Field::FRACTION:
        // Scaled to nanoseconds: "250" read by SSS becomes 250000000.
        fraction = v;
        for (int k = t.width; k < 9; ++k) fraction *= 10;
        break;
      default: break;
    }
  }
  if (pos != text.size()) return LONG_NULL;
  // Settled after the loop because the mark may precede the hour. 12 AM becomes 0, 12 PM stays 12
  // and 3 PM becomes 15.
  if (pm >= 0) {
    if (hour < 1 || hour > 12) return LONG_NULL;
    hour = hour % 12 + (pm ? 12 : 0);
  }
  // The digits read carry no sign, so hour, minute and second need no lower bound. The month is
  // checked before the MONTH return below uses it.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return LONG_NULL;
  int type = parsedType();
  if (type == DT_MONTH) return year * 12 + month - 1;
  if (hasDate() && !calendar::isValidDate(year, static_cast<int>(month), static_cast<int>(day))) return LONG_NULL;
  long long nanosOfDay = ((hour * 60 + minute) * 60 + second) * NANOS_PER_SECOND + fraction;
  long long unit = unitNanos(type);
  if (!hasDate()) return nanosOfDay / unit;
  long long days = calendar::daysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
  long long perDay = NANOS_PER_DAY / unit, total;
  // Nanoseconds in a long long reach about 292 years either side of 1970, so a date in 2300 with
  // six fraction digits gives null instead of a wrapped value.
  if (__builtin_mul_overflow(days, perDay, &total) || __builtin_add_overflow(total, nanosOfDay / unit, &total)) return LONG_NULL;
  return total;
}

}  // namespace vlm::kernels

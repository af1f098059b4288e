// Temporal values to and from text by a pattern such as "yyyy-MM-dd HH:mm:ss.SSS".
//
// Pattern letters: yyyy (year), yy (two-digit year, 2000-2099 when read), MM or M
// (month), MMM (Jan ... Dec), dd or d (day), HH or H (hour 0-23), hh or h (hour 1-12),
// a (AM or PM), mm or m (minute), ss or s (second), S ... (one to nine digits of the
// second's fraction). A doubled letter means exactly that many digits; a single letter
// one or two digits when reading and no padding when writing. Any other character
// stands for itself; text in single quotes is literal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/types/data_type.h"

namespace vlm::kernels {

class TemporalPattern {
 public:
  // Throws RuntimeException for an empty or malformed pattern.
  explicit TemporalPattern(std::string_view pattern);

  bool hasDate() const noexcept { return hasYear_ || hasMonth_ || hasDay_; }
  bool hasTime() const noexcept { return hasHour_ || hasMinute_ || hasSecond_ || fractionDigits_ > 0; }
  // The type a text read by this pattern has: MONTH, DATE, DATETIME, TIMESTAMP or
  // NANOTIMESTAMP with a date; MINUTE, SECOND, TIME or NANOTIME without one.
  int parsedType() const noexcept;

  // The text of a value of temporal `type` (empty for null). Throws when the pattern
  // asks for a part the type does not have.
  std::string format(int type, long long value) const;
  // The value (in the units of parsedType()) of a text, or LONG_NULL when the text does
  // not match or names no valid date or time.
  long long parse(std::string_view text) const;

 private:
  enum class Field { LITERAL, YEAR, MONTH, MONTH_NAME, DAY, HOUR, HOUR12, AMPM, MINUTE, SECOND, FRACTION };
  struct Token {
    Field field;
    int width;          // letters in the pattern (digits of a fraction)
    std::string text;   // a literal
  };
  std::vector<Token> tokens_;
  bool hasYear_ = false, hasMonth_ = false, hasDay_ = false, hasHour_ = false, hasMinute_ = false, hasSecond_ = false;
  int fractionDigits_ = 0;
};

}  // namespace vlm::kernels

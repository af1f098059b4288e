// Durations: a signed count followed by a unit name ("5m", "-3d", "2B").
#include "engine/types/text_format.h"

namespace vlm::text::duration_detail {

// Indexed by DURATION_UNIT.
constexpr const char* kUnitNames[] = {"ns", "us", "ms", "s", "m", "H", "d", "w", "M", "y", "B"};
constexpr int kUnitCount = sizeof(kUnitNames) / sizeof(kUnitNames[0]);

}  // namespace vlm::text::duration_detail

namespace vlm::text {

// The position in the table is the unit code. Matching is case-sensitive because "m" (4) and "M"
// (8) are different units.
int parseDurationUnit(std::string_view unit) {
  for (int i = 0; i < duration_detail::kUnitCount; ++i) {
    if (unit == duration_detail::kUnitNames[i]) return i;
  }
  return DU_INVALID;
}

std::string durationUnitName(int unit) {
  return unit >= 0 && unit < duration_detail::kUnitCount ? duration_detail::kUnitNames[unit] : "";
}

// Writes count and unit only after the whole text is accepted, so a failure leaves both unchanged.
// "-3d" gives count -3 and unit 6; blanks and a leading '+' are refused.
bool parseDuration(std::string_view text, int& count, int& unit) {
  size_t i = 0;
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  size_t digitsStart = i;
  long long value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    // Checking after each digit also keeps the next multiplication by ten well inside 64 bits.
    if (value > INT_MAX) return false;  // the null count (INT_MIN) is never produced either
    ++i;
  }
  if (i == digitsStart) return false;
  // The entire remainder must be a unit name, so both "5" and "5mx" fail.
  int parsedUnit = parseDurationUnit(text.substr(i));
  if (parsedUnit == DU_INVALID) return false;
  count = static_cast<int>(negative ? -value : value);
  unit = parsedUnit;
  return true;
}

std::string formatDuration(int count, int unit) {
  if (count == INT_NULL || unit < 0 || unit >= duration_detail::kUnitCount) return "";
  return std::to_string(count) + duration_detail::kUnitNames[unit];
}

}  // namespace vlm::text

/*
 * Narrows the 64-bit calendar arithmetic to 32-bit day counts, returning INT_NULL for an
 * impossible date.
 */
#include "engine/types/calendar.h"

#include "engine/types/text_format.h"

namespace vlm::text {

int countDays(int year, int month, int day) {
  if (!calendar::isValidDate(year, month, day)) return INT_NULL;
  long long days = calendar::daysFromCivil(year, month, day);
  // INT_MIN is refused although it fits an int, because that value already means null.
  if (days <= INT_MIN || days > INT_MAX) return INT_NULL;
  return static_cast<int>(days);
}

bool parseDays(int days, int& year, int& month, int& day) {
  if (days == INT_NULL) return false;
  long long y;
  calendar::civilFromDays(days, y, month, day);
  year = static_cast<int>(y);
  return true;
}

bool isLeapYear(int year) { return calendar::isLeap(year); }

}  // namespace vlm::text

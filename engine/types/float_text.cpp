// Shortest round-trip text of floating-point values.
#include <charconv>
#include <cmath>

#include "engine/types/text_format.h"

namespace vlm::text::float_detail {

// T selects the to_chars overload, so a float 0.1 prints as "0.1" rather than with the digits of
// its double value.
template <class T>
std::string shortestText(T value, T nullValue) {
  // The null is a finite number, so plain equality finds it.
  if (value == nullValue) return "";
  if (std::isnan(value)) return "nan";
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof(buf), value);
  // to_chars writes no terminator; result.ptr marks the end.
  return std::string(buf, result.ptr);
}

}  // namespace vlm::text::float_detail

namespace vlm::text {

std::string formatDouble(double value) { return float_detail::shortestText(value, DOUBLE_NULL); }
std::string formatFloat(float value) { return float_detail::shortestText(value, FLOAT_NULL); }

}  // namespace vlm::text

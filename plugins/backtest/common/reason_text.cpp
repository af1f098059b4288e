/*
 * Formats a double with std::to_chars, which ignores the locale.
 */
#include "plugins/backtest/common/reason_text.h"

#include <charconv>

namespace vlm::BacktestPlugin {

std::string fixedSix(double value) {
  // The longest finite value takes 317 characters: sign, 309 digits, point and six decimals.
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (error != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

}  // namespace vlm::BacktestPlugin

// Every backtest failure text begins "[PLUGIN::BACKTEST] ".
#pragma once

#include <string>

namespace vlm::BacktestPlugin {

// "[PLUGIN::BACKTEST] " + text.
std::string backtestMessage(const std::string& text);
// Throws RuntimeException(backtestMessage(text)).
[[noreturn]] void throwBacktestError(const std::string& text);
// Throws IllegalArgumentException(function, backtestMessage(text)).
[[noreturn]] void throwBacktestArgumentError(const std::string& function, const std::string& text);

}  // namespace vlm::BacktestPlugin

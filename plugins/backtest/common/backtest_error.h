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
// The refusal of quotation rows out of time order (a time going back within a day, or a
// row earlier than one already routed): "[PLUGIN::BACKTEST] Invalid cache quotation data,
// may due to the inserted quotation was not sorted by timestamp.".
[[noreturn]] void throwUnsortedQuotation();
// The refusal of a quotation row stamped at time 0 (1970.01.01T00:00:00.000), which the
// simulators read as "no quotation yet": "[PLUGIN::BACKTEST] Quotation timestamp can'te
// be zero.".
[[noreturn]] void throwZeroQuotationTime();

}  // namespace vlm::BacktestPlugin

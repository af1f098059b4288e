/*
 * Builds the failure texts in one place: each throwing function goes through backtestMessage,
 * directly or by way of throwBacktestError, so callers pass their text without the prefix, which
 * would otherwise appear twice.
 */
#include "plugins/backtest/common/backtest_error.h"

#include "engine_support/exceptions.h"

namespace vlm::BacktestPlugin {

std::string backtestMessage(const std::string& text) { return "[PLUGIN::BACKTEST] " + text; }

void throwBacktestError(const std::string& text) { throw RuntimeException(backtestMessage(text)); }

void throwBacktestArgumentError(const std::string& function, const std::string& text) {
  throw IllegalArgumentException(function, backtestMessage(text));
}

void throwUnsortedQuotation() {
  throwBacktestError("Invalid cache quotation data, may due to the inserted quotation was not sorted by timestamp.");
}

void throwZeroQuotationTime() { throwBacktestError("Quotation timestamp can'te be zero."); }

}  // namespace vlm::BacktestPlugin

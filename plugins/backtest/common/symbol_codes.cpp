/*
 * Sorts security codes by the text around their dot. The market test throws on a symbol it cannot
 * place, while the fund test answers false for whatever does not fit.
 */
#include "plugins/backtest/common/symbol_codes.h"

#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

bool isXSHGSymbol(std::string_view symbol, bool onlyXSHGOrXSHE) {
  // Codes are short: a plain scan finds the '.' sooner than a library search.
  size_t dot = 0;
  while (dot < symbol.size() && symbol[dot] != '.') ++dot;
  if (dot == symbol.size()) throwBacktestError("Invalid symbol format, it should be like 'xxxxxx.XSHG'.");
  std::string_view suffix = symbol.substr(dot);
  if (suffix == ".XSHG") return true;
  if (suffix == ".XSHE") return false;
  if (onlyXSHGOrXSHE) throwBacktestError("Invalid symbol source, must be 'XSHG' or 'XSHE'.");
  if (suffix == ".XBJE") return false;
  throwBacktestError("Invalid symbol source, must be 'XSHG', 'XSHE' or 'XBJE'.");
}

bool isFundSymbol(const std::string& symbol) {
  // Below 5 characters size() - 5 would wrap and substr would throw; 8 also leaves a character
  // between the two-character prefix and the five-character suffix.
  if (symbol.size() < 8) return false;
  std::string_view s(symbol), prefix = s.substr(0, 2), suffix = s.substr(s.size() - 5);
  return (prefix == "51" && suffix == ".XSHG") || (prefix == "15" && suffix == ".XSHE");
}

}  // namespace vlm::BacktestPlugin

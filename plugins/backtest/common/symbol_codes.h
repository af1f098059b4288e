// Tests of security codes: "600000.XSHG" is a code, a "." and its market suffix.
#pragma once

#include <string>
#include <string_view>

namespace vlm::BacktestPlugin {

// Whether the symbol trades in Shanghai (".XSHG"), from the suffix after its first ".".
// ".XSHE" is false; ".XBJE" is false, or refused with `onlyXSHGOrXSHE`; any other suffix
// and a symbol without "." are refused.
bool isXSHGSymbol(std::string_view symbol, bool onlyXSHGOrXSHE);
// Whether the symbol is an exchange-traded fund code ("51….XSHG" or "15….XSHE", at least
// 8 characters), which the margin-trading engine leaves out of its concentration checks.
bool isFundSymbol(const std::string& symbol);

}  // namespace vlm::BacktestPlugin

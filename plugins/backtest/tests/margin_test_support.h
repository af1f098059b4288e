// Margin-trading information for the margin books' tests: symbol -> (INT day number ->
// that date's ratios).
#pragma once

#include <initializer_list>

#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::backtest_test {

// Filled by position from braced lists: the three ratios are plain doubles, so a changed field
// order would still compile and shift the numbers.
struct MarginDay {
  const char* date;
  double conversionRatio;
  double tradingMargin;
  double lendingMargin;
};

// A date left out of the list gets no entry, which is how the tests reach the missing-information
// errors.
inline DictionaryPtr marginInfo(const char* symbol, std::initializer_list<MarginDay> days) {
  DictionaryPtr byDate = Util::createDictionary(DT_INT, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
  for (const MarginDay& d : days)
    byDate->set(Util::createInt(day(d.date)), dict({{"conversionRatio", Util::createDouble(d.conversionRatio)},
                                                    {"tradingMargin", Util::createDouble(d.tradingMargin)},
                                                    {"lendingMargin", Util::createDouble(d.lendingMargin)}}));
  return dict({{symbol, byDate}});
}

}  // namespace vlm::backtest_test

// The symbols that traded in a frequency interval: each listed once per interval, listed
// again after the interval ends, whatever the order and number of symbols noted.
#include "plugins/backtest/stock/interval_symbols.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vlm::BacktestPlugin {
namespace {

std::set<std::string> listedOf(const IntervalSymbols& symbols) {
  return {symbols.listed().begin(), symbols.listed().end()};
}

TEST(IntervalSymbols, EachSymbolIsListedOncePerIntervalAndAgainInTheNext) {
  // More symbols than the table of recent ones has slots, so that some share a slot.
  std::vector<std::string> codes;
  for (int i = 0; i < 600; ++i) codes.push_back(std::to_string(600000 + i) + (i % 2 ? ".XSHG" : ".XSHE"));
  codes.push_back("X");  // shorter than the eight characters that pick a slot
  codes.push_back("");
  IntervalSymbols symbols;
  for (int round = 0; round < 3; ++round)
    for (const std::string& code : codes) symbols.note(code);
  EXPECT_EQ(symbols.listed().size(), codes.size());
  EXPECT_EQ(listedOf(symbols), std::set<std::string>(codes.begin(), codes.end()));
  symbols.clear();
  EXPECT_TRUE(symbols.listed().empty());
  // The next interval: the symbols noted before are listed again when noted again.
  const std::vector<std::string> next = {codes[7], codes[300], codes[7], "X"};
  for (const std::string& code : next) symbols.note(code);
  EXPECT_EQ(listedOf(symbols), (std::set<std::string>{codes[7], codes[300], "X"}));
}

}  // namespace
}  // namespace vlm::BacktestPlugin

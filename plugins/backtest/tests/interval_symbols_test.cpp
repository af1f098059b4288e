// The symbols that traded in a frequency interval: each listed once per interval, listed
// again after the interval ends, whatever the order and number of symbols noted.
#include "plugins/backtest/stock/interval_symbols.h"

#include "plugins/backtest/stock/replay_symbols.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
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

TEST(SymbolText, TextsOfEveryLengthDifferingAtAnyPlaceAreToldApart) {
  for (size_t size = 0; size <= 20; ++size) {
    const std::string text = std::string("600000.XSHG600001.XSHE").substr(0, size);
    EXPECT_TRUE(sameSymbolText(text.data(), std::string(text).data(), size)) << size;
    for (size_t at = 0; at < size; ++at) {
      std::string other = text;
      other[at] = '#';
      EXPECT_FALSE(sameSymbolText(text.data(), other.data(), size)) << size << " " << at;
    }
  }
}

TEST(ReplaySymbols, EachSymbolKeepsItsExchangeAndItsNoteOfTheIntervalAsSymbolsShareSlots) {
  std::vector<std::string> codes;
  for (int i = 0; i < 600; ++i) codes.push_back(std::to_string(600000 + i) + (i % 3 ? ".XSHG" : ".XSHE"));
  ReplaySymbols table;
  IntervalSymbols shanghai, shenzhen;
  for (int interval = 0; interval < 2; ++interval) {
    for (int round = 0; round < 3; ++round) {
      for (const std::string& code : codes) {
        ReplaySymbols::Symbol& symbol = table.of(code);
        ASSERT_EQ(symbol.text, code);
        EXPECT_EQ(symbol.shanghai, code.ends_with(".XSHG")) << code;
        (symbol.shanghai ? shanghai : shenzhen).note(code, symbol.notedIn);
      }
    }
    std::set<std::string> sh, sz;
    for (const std::string& code : codes) (code.ends_with(".XSHG") ? sh : sz).insert(code);
    EXPECT_EQ(shanghai.listed().size(), sh.size());
    EXPECT_EQ(listedOf(shanghai), sh);
    EXPECT_EQ(listedOf(shenzhen), sz);
    shanghai.clear();
    shenzhen.clear();
  }
  // A symbol of neither exchange is refused and leaves its slot to the symbol there.
  ReplaySymbols::Symbol& kept = table.of(codes[1]);
  EXPECT_THROW(table.of(codes[1].substr(0, 7) + "XBJE"), std::exception);
  EXPECT_THROW(table.of("600001"), std::exception);
  EXPECT_EQ(&table.of(codes[1]), &kept);
  EXPECT_EQ(kept.text, codes[1]);
}

}  // namespace
}  // namespace vlm::BacktestPlugin

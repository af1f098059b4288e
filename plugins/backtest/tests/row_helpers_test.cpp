// Symbol codes, dictionary helpers and row selections.
#include <gtest/gtest.h>

#include "engine/tables/sub_table.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/row_selection.h"
#include "plugins/backtest/common/symbol_codes.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::row_helpers_test {

using namespace backtest_test;

// The second argument narrows the accepted markets to two, which also changes the failure text. A
// symbol with no suffix fails on its format in both modes.
TEST(BacktestSymbolCodes, MarketSuffixesAndFundCodes) {
  const std::string format = "[PLUGIN::BACKTEST] Invalid symbol format, it should be like 'xxxxxx.XSHG'.";
  const std::string twoMarkets = "[PLUGIN::BACKTEST] Invalid symbol source, must be 'XSHG' or 'XSHE'.";
  const std::string threeMarkets = "[PLUGIN::BACKTEST] Invalid symbol source, must be 'XSHG', 'XSHE' or 'XBJE'.";
  struct Case {
    const char* symbol;
    bool onlyTwo;
    std::string want;  // "true", "false" or the failure
  };
  // The 830799.XBJE pair shows the difference: with three markets it is valid and merely not XSHG,
  // with two it is a failure.
  const Case cases[] = {
      {"600000.XSHG", false, "true"},  {"600000.XSHG", true, "true"},  {"000001.XSHE", true, "false"},
      {"830799.XBJE", false, "false"}, {"830799.XBJE", true, twoMarkets}, {"600000", false, format},
      {"600000", true, format},        {"600000.XSHF", false, threeMarkets},
      // The suffix starts at the first ".".
      {"600000.A.XSHG", true, twoMarkets}, {"600000.A.XSHG", false, threeMarkets},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      // Answers and failures are both turned into text, so one table can hold either outcome.
      got = isXSHGSymbol(c.symbol, c.onlyTwo) ? "true" : "false";
    } catch (const RuntimeException& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.want) << c.symbol << " " << c.onlyTwo;
  }
  EXPECT_TRUE(isFundSymbol("510300.XSHG"));
  EXPECT_TRUE(isFundSymbol("159915.XSHE"));
  EXPECT_FALSE(isFundSymbol("51.XSHG"));       // seven characters
  EXPECT_FALSE(isFundSymbol("510300.xshg"));   // case-sensitive
  EXPECT_FALSE(isFundSymbol("159915.XSHG"));
  EXPECT_FALSE(isFundSymbol("600000.XSHG"));
}

TEST(BacktestDictionaryHelpers, ItemsRowsAndCopies) {
  DictionaryPtr d = createStringAnyDictionary();
  // The sizes are compared before anything is inserted, so the dictionary is still empty after the
  // failure.
  EXPECT_EQ(failure([&] { setDictionaryItems(d, {str("a"), str("b")}, {str("1"), str("2"), str("3")}); }),
            "[PLUGIN::BACKTEST] The sizes of dictionary keys and values are not consistent.");
  EXPECT_EQ(d->size(), 0);
  setDictionaryItems(d, {}, {});
  setDictionaryStringItems(d, {"a", "b"}, {"x", "y"});
  EXPECT_EQ(lookupKey(d, "b")->getString(), "y");
  // A missing key gives a null constant that can be called, not an empty pointer.
  EXPECT_TRUE(lookupKey(d, "missing")->isNull());

  TablePtr quotes = table({"symbol", "price"}, {strings({"A", "B", "A"}), doubles({1, 2, 3})});
  ConstantPtr bySymbol = tableRowsToSymbolDict(quotes);
  ASSERT_TRUE(bySymbol->isDictionary());
  EXPECT_EQ(bySymbol->size(), 2);
  EXPECT_EQ(bySymbol->getMember(str("A"))->getMember(str("price"))->getDouble(), 3);  // the later row
  // No table at all gives a void constant, while a table without rows gives an empty dictionary. A
  // caller has to tell the two apart before using the result as a dictionary.
  EXPECT_EQ(tableRowsToSymbolDict(TablePtr())->getType(), DT_VOID);
  EXPECT_EQ(tableRowsToSymbolDict(table({"symbol"}, {strings({})}))->size(), 0);
  // Adds to the dictionary it is given: A and B stay and C makes three.
  addTableRowsToSymbolDict(table({"symbol", "price"}, {strings({"C"}), doubles({4})}), bySymbol.as<Dictionary>());
  EXPECT_EQ(bySymbol->size(), 3);

  DictionaryPtr original = dict({{"n", Util::createInt(1)}});
  DictionaryPtr copy = copyDictionary(original);
  // setInt changes the value object in place, so the original would read 5 if the copy shared its
  // values.
  lookupKey(copy, "n")->setInt(5);
  EXPECT_EQ(lookupKey(original, "n")->getInt(), 1);
  EXPECT_EQ(copy->getKeyType(), DT_STRING);
  EXPECT_EQ(copy->getValueType(), DT_ANY);
}

// Maps each row of a selection back to its row number in the source table. The selection must be a
// SubTable, since the numbers come from that view.
std::vector<int> sourceRows(const TablePtr& selection) {
  auto* view = dynamic_cast<SubTable*>(selection.get());
  std::vector<int> rows;
  for (INDEX i = 0; i < selection->rows(); ++i) rows.push_back(view->getSourceRow(i));
  return rows;
}

TEST(BacktestRowSelection, RowsOfOneKeyAcrossReadBlocks) {
  // 2500 rows read in blocks of 1024, 1024 and 452; every 500th row is "X".
  std::vector<std::string> keys(2500, "Y");
  for (int i = 0; i < 2500; i += 500) keys[i] = "X";
  // 1024 and 2048 are the first rows of the second and third blocks and 2499 is the table's last
  // row, where an offset wrong by one would lose a match or misplace it.
  keys[1024] = keys[2048] = keys[2499] = "X";
  VectorPtr column = Util::createVector(DT_STRING, 0, 2500);
  column->appendString(keys.data(), 2500);
  TablePtr t = table({"symbol"}, {column});
  EXPECT_EQ(sourceRows(selectRowsByKey(t, column, "X")), (std::vector<int>{0, 500, 1000, 1024, 1500, 2000, 2048, 2499}));
  // "XX" starts with an existing key but equals none, so nothing is selected.
  EXPECT_TRUE(sourceRows(selectRowsByKey(t, column, "XX")).empty());
}

TEST(BacktestRowSelection, LastTwoRowsOfEverySymbolInSymbolOrder) {
  TablePtr t = table({"symbol", "price"}, {strings({"B", "A", "B"}), doubles({1, 2, 3})});
  ConstantPtr index;
  TablePtr previous;
  TablePtr last = selectLastTwoRowsBySymbol(t, index, true, previous);
  // Rows come in symbol order, A before B, not in order of appearance. A's last row is 1 and B's
  // is 2.
  EXPECT_EQ(sourceRows(last), (std::vector<int>{1, 2}));
  // B's row before the last is 0. A has a single row, which stands in as its own previous row, so
  // both selections keep the same length and line up by symbol.
  EXPECT_EQ(sourceRows(previous), (std::vector<int>{1, 0}));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->size(), 2);
  // The index holds the source row of each symbol's last row: position 1 is B, at row 2.
  EXPECT_EQ(index->getInt(1), 2);
  EXPECT_EQ(last->getColumn(1)->getDouble(1), 3);

  // With the flag false the index argument is left as it was.
  ConstantPtr untouched = Util::createInt(7);
  selectLastTwoRowsBySymbol(t, untouched, false, previous);
  EXPECT_EQ(untouched->getInt(), 7);
}

TEST(BacktestRowSelection, SymbolRowPositionsFollowTheTimeKey) {
  SymbolRowTracker off;
  // A default tracker records nothing; the one built with 1 below does.
  updateSymbolRowPositions(off, 10, 0, "A");
  EXPECT_TRUE(off.positions.empty());
  SymbolRowTracker tracker{1, {}};
  for (auto [time, row] : {std::pair{10, 0}, {10, 1}, {20, 2}, {20, 3}}) updateSymbolRowPositions(tracker, time, row, "A");
  const SymbolRowPositions& p = tracker.positions.at("A");
  EXPECT_EQ(p.time, 20);
  // When time 20 arrives at row 2, the last row of time 10, which is 1, becomes the previous row
  // and 2 the first. Row 3 has the same time and moves just the last row.
  EXPECT_EQ(p.previousRow, 1);
  EXPECT_EQ(p.lastRow, 3);
  EXPECT_EQ(p.firstRow, 2);
}

}  // namespace vlm::BacktestPlugin::row_helpers_test

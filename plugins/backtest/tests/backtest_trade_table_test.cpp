/*
 * Exercises a table that hands rows on instead of storing them. Each append passes its column
 * values to the callback given at construction, which also fills in the row count and the error
 * text. The tests record batches in such a callback and check that the table's size stays 0.
 */
#include <gtest/gtest.h>

#include <functional>

#include "plugins/backtest/accounts/backtest_trade_table.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::backtest_trade_table_test {

using namespace backtest_test;

const std::vector<std::pair<std::string, int>> kColumns = {
    {"orderId", DT_LONG}, {"symbol", DT_STRING}, {"tradePrice", DT_DECIMAL128}, {"tradeQty", DT_DECIMAL128}};

TEST(BacktestTradeTable, HasTheGivenColumnsAndStaysEmpty) {
  std::vector<std::vector<ConstantPtr>> batches;
  ObjectPtr<BacktestTradeTable> table(new BacktestTradeTable(
      kColumns, [&](std::vector<ConstantPtr>& values, INDEX& rows, std::string&) {
        // Copies the vector of pointers, since the caller builds a new one for each batch.
        batches.push_back(values);
        rows = values[0]->size();
      }));
  ASSERT_EQ(table->columns(), 4);
  EXPECT_EQ(table->getColumnName(2), "tradePrice");
  EXPECT_EQ(table->getColumnType(2), DT_DECIMAL128);
  // The scale of 8 comes from the table, because kColumns gives only names and types.
  EXPECT_EQ(table->getColumnScale(2), 8);
  EXPECT_EQ(table->getColumnScale(0), 0);
  EXPECT_EQ(table->size(), 0);

  for (long long id : {1LL, 2LL, 3LL}) {
    std::vector<ConstantPtr> values = {longs(DT_LONG, {id, id}), strings({"BTC", "ETH"}), Util::nullConstant(),
                                       Util::nullConstant()};
    INDEX rows = 0;
    std::string error;
    EXPECT_TRUE(table->append(values, rows, error));
    EXPECT_EQ(rows, 2);
  }
  EXPECT_EQ(table->size(), 0);
  ASSERT_EQ(batches.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(batches[i][0]->getLong(), i + 1) << "each batch once, in order";
}

TEST(BacktestTradeTable, AppendAnswersTrueWhateverTheCallbackSays) {
  ObjectPtr<BacktestTradeTable> table(new BacktestTradeTable(
      kColumns, [](std::vector<ConstantPtr>&, INDEX&, std::string& error) { error = "refused"; }));
  // No columns are needed, as this callback never reads them.
  std::vector<ConstantPtr> values;
  INDEX rows = 0;
  std::string error;
  EXPECT_TRUE(table->append(values, rows, error));
  EXPECT_EQ(error, "refused");

  // An empty std::function throws when called, so a missing callback surfaces at the first append,
  // not at construction.
  ObjectPtr<BacktestTradeTable> noCallback(new BacktestTradeTable(kColumns, TradeRowsCallback()));
  EXPECT_THROW(noCallback->append(values, rows, error), std::bad_function_call);
}

}  // namespace vlm::BacktestPlugin::backtest_trade_table_test

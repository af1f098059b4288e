#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tables/table.h"
#include "engine_support/memory_budget.h"
#include "plugins/backtest/accounts/trade_details_table.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::trade_details_table_test {

using namespace backtest_test;

const std::vector<std::string> kNames = {"orderId", "symbol", "direction", "tradeTime", "tradePrice"};
const std::vector<int> kTypes = {DT_LONG, DT_STRING, DT_INT, DT_TIMESTAMP, DT_DOUBLE};

// Row i: id i, a symbol by i, direction 1 or 2, time 1000 + i, price i / 4 (a null every
// seventh row).
void writeRow(TradeDetailsTable& t, long long i, const TablePtr& realTime = TablePtr()) {
  t.beginRow(realTime);
  t.putLong(i);
  t.putText("S" + std::to_string(i % 13));
  t.putInt(i % 2 ? 1 : 2);
  t.putLong(1000 + i);
  t.putDouble(i % 7 == 0 ? DOUBLE_NULL : static_cast<double>(i) / 4);
  t.endRow(false, std::string());
}

void expectRows(const TablePtr& table, long long count) {
  ASSERT_EQ(table->size(), count);
  for (long long i = 0; i < count; ++i) {
    const INDEX r = static_cast<INDEX>(i);
    ASSERT_EQ(table->getColumn(0)->getLong(r), i) << "row " << i;
    EXPECT_EQ(table->getColumn(1)->getString(r), "S" + std::to_string(i % 13));
    EXPECT_EQ(table->getColumn(2)->getInt(r), i % 2 ? 1 : 2);
    EXPECT_EQ(table->getColumn(3)->getLong(r), 1000 + i);
    if (i % 7 == 0) EXPECT_TRUE(table->getColumn(4)->isNull(r));
    else EXPECT_EQ(table->getColumn(4)->getDouble(r), static_cast<double>(i) / 4);
  }
}

TEST(TradeDetailsTable, EveryReadSeesEveryRowInOrderAcrossBatches) {
  TradeDetailsTable t;
  t.create(kNames, kTypes);
  EXPECT_EQ(t.table()->getColumnType(3), DT_TIMESTAMP);
  // Rows past one batch (1024) go in unasked; the rest when the table is read.
  for (long long i = 0; i < 1500; ++i) writeRow(t, i);
  EXPECT_EQ(t.keptRows(), 1500 - 1024);
  expectRows(t.table(), 1500);
  EXPECT_EQ(t.keptRows(), 0);
  for (long long i = 1500; i < 1510; ++i) writeRow(t, i);
  expectRows(t.table(), 1510);
  // A new table starts empty, without the rows kept for the old one.
  writeRow(t, 0);
  t.create(kNames, kTypes);
  EXPECT_EQ(t.table()->size(), 0);
}

TEST(TradeDetailsTable, AHeldTableAndABoundRealTimeTableGetEachRowAsItEnds) {
  TradeDetailsTable t;
  t.create(kNames, kTypes);
  writeRow(t, 0);
  writeRow(t, 1);
  TablePtr held = t.table();
  for (long long i = 2; i < 5; ++i) {
    writeRow(t, i);
    EXPECT_EQ(held->size(), i + 1);
  }
  expectRows(held, 5);
  held = TablePtr();
  writeRow(t, 5);
  EXPECT_EQ(t.keptRows(), 1);

  // The real-time table gets only the rows written while it is bound, each at once; the
  // engine's table keeps its order (the kept row first).
  TablePtr realTime = Util::createTable(kNames, kTypes, 0, 0);
  writeRow(t, 6, realTime);
  EXPECT_EQ(t.keptRows(), 0);
  ASSERT_EQ(realTime->size(), 1);
  EXPECT_EQ(realTime->getColumn(0)->getLong(0), 6);
  writeRow(t, 7, realTime);
  EXPECT_EQ(realTime->size(), 2);
  expectRows(t.table(), 8);
}

TEST(TradeDetailsTable, ARowThatDoesNotFitLeavesNothingBehindAndCellsAreConverted) {
  TradeDetailsTable t;
  t.create(kNames, kTypes);
  writeRow(t, 0);
  // Too few values, too many, or a text that is no number: refused, nothing of the row stays.
  t.beginRow(TablePtr());
  t.putLong(1);
  t.putText("S1");
  EXPECT_THROW(t.endRow(false, std::string()), RuntimeException);
  t.beginRow(TablePtr());
  t.putLong(1);
  t.putText("S1");
  t.putInt(1);
  t.putLong(1001);
  t.putDouble(0.25);
  EXPECT_THROW(t.putLong(1), RuntimeException);
  t.beginRow(TablePtr());
  EXPECT_THROW(t.putCell(Util::createString("x")), RuntimeException);
  // A row left unfinished is dropped when the next one begins.
  t.beginRow(TablePtr());
  t.putLong(99);
  writeRow(t, 1);
  // Cells of another type go in as a table append converts them.
  t.beginRow(TablePtr());
  t.putCell(Util::createInt(2));
  t.putCell(Util::createString("S2"));
  t.putCell(longs(DT_LONG, {1}));
  t.putCell(Util::createTemporal(DT_TIMESTAMP, 1002));
  t.putCell(Util::createInt(2));
  t.endRow(false, std::string());
  const TablePtr& table = t.table();
  ASSERT_EQ(table->size(), 3);
  EXPECT_EQ(table->getColumn(0)->getLong(1), 1);
  EXPECT_EQ(table->getColumn(0)->getLong(2), 2);
  EXPECT_EQ(table->getColumn(2)->getInt(2), 1);
  EXPECT_EQ(table->getColumn(4)->getDouble(2), 2.0);
}

class TradeDetailsTableOutOfMemory : public ::testing::Test {
 protected:
  void TearDown() override { memory_budget::setLimit(0); }
};

// A batch the table can't take for want of memory raises, and its rows (the one just
// ended included) stay kept for the next write: none is lost, none is written twice.
TEST_F(TradeDetailsTableOutOfMemory, AFailedBatchKeepsItsRows) {
  TradeDetailsTable t;
  t.create(kNames, kTypes);
  long long written = 0;
  for (; written < (1 << 17); ++written) writeRow(t, written);
  ASSERT_EQ(t.keptRows(), 0);
  memory_budget::releaseRetained();
  // Room for a batch's vectors, not for the table's columns to grow.
  memory_budget::setLimit(memory_budget::used() + (256 << 10));
  bool failed = false;
  for (; !failed && written < (1 << 19); ++written) {
    try {
      writeRow(t, written);
    } catch (const std::exception&) {
      failed = true;
    }
  }
  memory_budget::setLimit(0);
  ASSERT_TRUE(failed) << "the table never ran out of room";
  EXPECT_GT(t.keptRows(), 0);
  for (long long end = written + 10; written < end; ++written) writeRow(t, written);
  expectRows(t.table(), written);
}

}  // namespace vlm::BacktestPlugin::trade_details_table_test

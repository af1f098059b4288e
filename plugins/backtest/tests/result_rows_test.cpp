// Result layouts built from the configuration, and the rows written into them.
#include <gtest/gtest.h>
#include <cmath>

#include "engine/tables/table.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/common/result_rows.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::result_rows_test {

using namespace backtest_test;

// Settings other than the strategy group and the sub-engine flag keep their defaults, so a column
// that shows up in a test comes from the one setting the test then switches on.
BacktestConfig configOf(int group, bool subEngine = false) {
  BacktestConfig c;
  c.strategyGroup = group;
  c.multiAssetSubEngine = subEngine;
  return c;
}

// Names come in column order, so a test can check a column's place by index or with back() as well
// as its presence.
std::vector<std::string> namesOf(const TablePtr& t) {
  std::vector<std::string> names;
  for (INDEX i = 0; i < t->columns(); ++i) names.push_back(t->getColumnName(i));
  return names;
}

TEST(BacktestResultSchemas, ColumnsFollowGroupAndSettings) {
  PositionRowWriter positions;
  // Both stock tables have 12 columns, but not the same ones: a sub-engine's position table ends
  // in assetType, while the daily table has tradeDate at index 1 instead. From index 1 on, a value
  // therefore sits one place further right in the daily table.
  initPositionTableSchema(positions, configOf(STOCK_GROUP, true));
  EXPECT_EQ(positions.positionTable->columns(), 12);
  EXPECT_EQ(namesOf(positions.positionTable).back(), "assetType");
  EXPECT_EQ(positions.dailyPositionTable->columns(), 12);
  EXPECT_EQ(namesOf(positions.dailyPositionTable)[1], "tradeDate");
  EXPECT_EQ(positions.rowValues.size(), 12u);
  EXPECT_EQ(positions.accountName, "stock");

  TradingStatisticsRowWriter statistics;
  // Here the sub-engine's assetType goes in at index 1, not at the end as in the position table,
  // so every statistics column after it moves by one.
  initTradingStatisticsSchema(statistics, configOf(STOCK_GROUP, true));
  EXPECT_EQ(statistics.statisticsTable->columns(), 15);
  EXPECT_EQ(statistics.names[1], "assetType");

  PositionRowWriter margin;
  // The margin group gets a daily table only. positionTable stays null and rowColumns empty, so
  // code that handles this group must not reach for either.
  initPositionTableSchema(margin, configOf(MARGIN_GROUP));
  EXPECT_EQ(margin.dailyPositionTable->columns(), 18);
  EXPECT_FALSE(margin.positionTable);
  EXPECT_TRUE(margin.rowColumns.empty());

  PositionRowWriter bond;
  // The daily bond table is the position table plus tradeDate: 17 + 1 = 18.
  initPositionTableSchema(bond, configOf(BOND_GROUP));
  EXPECT_EQ(bond.positionTable->columns(), 17);
  EXPECT_EQ(bond.dailyPositionTable->columns(), 18);

  BacktestConfig withBenchmark = configOf(STOCK_GROUP);
  withBenchmark.benchmark = "000300.XSHG";
  ResultRecord stock;
  // Two layouts come out of one call: the portfolio table has 15 columns, while the answer row
  // (names and rowColumns) has 13. The benchmark's two columns belong to the portfolio table
  // alone.
  initPortfolioTableSchema(stock, STOCK_GROUP, withBenchmark);
  EXPECT_EQ(stock.portfolioTable->columns(), 15);
  EXPECT_EQ(namesOf(stock.portfolioTable).back(), "benchmarkNetValue");
  EXPECT_EQ(stock.portfolioRowColumns.size(), 15u);
  EXPECT_EQ(stock.names.size(), 13u);
  EXPECT_EQ(stock.rowColumns.size(), 13u);
  EXPECT_EQ(stock.totalEquityIndex, 6);
  // The benchmark is still set here, yet a sub-engine's portfolio table goes back to 13 columns.
  withBenchmark.multiAssetSubEngine = true;
  ResultRecord subEngine;
  initPortfolioTableSchema(subEngine, STOCK_GROUP, withBenchmark);
  EXPECT_EQ(subEngine.portfolioTable->columns(), 13);

  BacktestConfig marginConfig = configOf(MARGIN_GROUP);
  ResultRecord marginRecord;
  initPortfolioTableSchema(marginRecord, MARGIN_GROUP, marginConfig);
  EXPECT_EQ(marginRecord.portfolioTable->columns(), 21);
  // Without initial positions the table's last index is 20, so 21 points one past the end. It is
  // the place bottomNetValue takes once the setting below adds it, and it must not be used as a
  // column index before that.
  EXPECT_EQ(marginRecord.bottomNetValueIndex, 21);
  marginConfig.hasInitialPositions = true;
  // The same record is initialized a second time: the layout is rebuilt rather than added to,
  // giving 22 columns and not 21 + 22.
  initPortfolioTableSchema(marginRecord, MARGIN_GROUP, marginConfig);
  EXPECT_EQ(marginRecord.portfolioTable->columns(), 22);
  EXPECT_EQ(namesOf(marginRecord.portfolioTable).back(), "bottomNetValue");

  ResultRecord multi;
  // A multi-asset record keeps one portfolio table per account, keyed by strategy group, and each
  // has the width of its own group, such as 16 for options.
  initPortfolioTableSchema(multi, MULTI_ASSET_GROUP, configOf(MULTI_ASSET_GROUP));
  EXPECT_EQ(multi.accountPortfolioTables.size(), 4u);
  EXPECT_EQ(multi.accountPortfolioTables.at(OPTION_GROUP)->columns(), 16);

  ResultRecord crypto;
  initPortfolioTableSchema(crypto, CRYPTO_GROUP, configOf(CRYPTO_GROUP));
  EXPECT_FALSE(crypto.portfolioTable);
  EXPECT_TRUE(crypto.names.empty());

  // The margin group is refused as a sub-engine with an exception, so no half-built layout is
  // handed back.
  EXPECT_EQ(failure([] {
              PositionRowWriter w;
              initPositionTableSchema(w, configOf(MARGIN_GROUP, true));
            }),
            "[PLUGIN::BACKTEST] Invalid account strategy.");
}

TEST(BacktestResultSchemas, OrdersOutputColumnsAndListBuilders) {
  BacktestConfig bond = configOf(BOND_GROUP);
  bond.outputOrderInfo = bond.outputSeqNum = bond.outputTradeSeqNum = true;
  OrderRowWriter xshg(bond, true, true);
  std::vector<std::string> names;
  for (const Field& c : xshg.spec.fields) names.push_back(c.name);
  EXPECT_EQ(names.size(), 16u);
  // Optional columns follow the first eleven in a fixed order, whatever order the settings were
  // made in: 11, then yield and quoteParty, then the three switched on above, 16 in all.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 11, names.end()),
            (std::vector<std::string>{"yield", "quoteParty", "outputOrderInfo", "seqNum", "tradeSeqNum"}));
  // The field list, the writer's columns and the compiled class describe the same row and must
  // agree in number, because values are matched to columns by position.
  EXPECT_EQ(xshg.writer.columns.size(), 16u);
  EXPECT_EQ(xshg.spec.compiledClass->getAttributeCount(), 16);
  EXPECT_EQ(xshg.spec.compiledClass->getModule(), "Backtest");

  BacktestConfig queue = configOf(STOCK_GROUP);
  queue.outputQueuePosition = 1;
  // A stock order row has eleven columns before its optional ones (seqNum lands at index 11 in the
  // order row test below), so the queue position setting adds five.
  EXPECT_EQ(OrderRowWriter(queue, false, false).spec.fields.size(), 16u);

  auto [openNames, openTypes] = getOpenOrderFields(true);
  EXPECT_EQ(openNames.size(), 15u);
  EXPECT_EQ(openTypes.size(), 15u);
  EXPECT_EQ(openNames[13], "updateTime");
  EXPECT_EQ(openNames[14], "label");
  EXPECT_EQ(getOpenOrderFields(false).first.size(), 10u);

  ColumnNames barNames = {"symbol"};
  ColumnTypes barTypes = {DT_STRING};
  // Columns are appended to what the lists already hold: 0 adds nothing, and 3 adds five names
  // behind "symbol". A caller that reuses its lists has to empty them first.
  getBarColumnNames(0, barNames, barTypes);
  EXPECT_EQ(barNames.size(), 1u);
  getBarColumnNames(3, barNames, barTypes);
  EXPECT_EQ(barNames, (ColumnNames{"symbol", "open", "close", "low", "high", "volume"}));
  EXPECT_EQ(barTypes.back(), DT_LONG);

  ColumnNames adjusted;
  ColumnTypes adjustedTypes;
  // Of the input table's columns only exDate is carried over, not symbol. The two adjustment names
  // are added even though the table has neither of them.
  addOptionAdjustmentColumns(table({"symbol", "exDate"}, {strings({}), dates({})}), adjusted, adjustedTypes);
  EXPECT_EQ(adjusted, (ColumnNames{"exDate", "adjStrikePrice", "adjMultiplier"}));
}

TEST(BacktestResultRows, PositionsAsAnswersAndTables) {
  PositionRowWriter writer;
  initPositionTableSchema(writer, configOf(STOCK_GROUP, true));
  PositionRow flat;
  initPositionValues(flat, false, "A.XSHG", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  // A flat position is still answered, all zero, but left out of the table.
  ConstantPtr answer = appendPositionRow(writer, flat, false);
  // The answer is the writer's own table, not a copy, which is why the pointers are compared.
  EXPECT_EQ(answer.get(), writer.oneRowTable.get());
  EXPECT_EQ(answer->getColumn(0)->getString(0), "A.XSHG");
  EXPECT_EQ(answer->getColumn(11)->getString(0), "stock");

  PositionRow held;
  initPositionValues(held, true, "B.XSHE", 100, 0, 300, 10.5, 0, 0, 200, 2100, 0, 0);
  // This position was set up with true as its second argument and is answered through the writer's
  // own dictionary, where values are found by name instead of by column index.
  ConstantPtr asDictionary = appendPositionRow(writer, held, false);
  EXPECT_EQ(asDictionary.get(), writer.rowDictionary.get());
  EXPECT_EQ(lookupKey(writer.rowDictionary, "longPosition")->getLong(), 300);
  EXPECT_EQ(lookupKey(writer.rowDictionary, "assetType")->getString(), "stock");

  std::vector<VectorPtr> columns = createPositionColumnVectors(writer, 4, false);
  // Two positions go in but one row comes out: the flat one is skipped in every column, so the
  // columns stay equally long.
  appendPositionRowValues(writer, columns, flat, false, NO_TRADE_DATE);
  appendPositionRowValues(writer, columns, held, false, NO_TRADE_DATE);
  TablePtr t = refreshPositionTable(writer, columns);
  EXPECT_EQ(t.get(), writer.positionTable.get());
  ASSERT_EQ(t->rows(), 1);
  EXPECT_EQ(t->getColumn(4)->getDouble(0), 10.5);
  EXPECT_EQ(t->getColumn(11)->getString(0), "stock");
  // Refreshing again replaces the rows.
  EXPECT_EQ(refreshPositionTable(writer, columns)->rows(), 1);

  // A daily row has the trade date and no account column.
  std::vector<VectorPtr> daily;
  for (int type : dailyPositionColumnTypes) daily.push_back(Util::createVector(type, 0, 1));
  // With a real date in place of NO_TRADE_DATE the values after the symbol shift right by one.
  // Index 11 then holds the row's last number, 0, where the position table has "stock".
  appendPositionRowValues(writer, daily, held, false, day("2024.01.02"));
  EXPECT_EQ(daily[1]->getInt(0), day("2024.01.02"));
  EXPECT_EQ(daily[11]->getDouble(0), 0);
  EXPECT_EQ(daily[0]->size(), 1);

  PositionRowWriter bondWriter;
  initPositionTableSchema(bondWriter, configOf(BOND_GROUP));
  PositionRow lastDayOnly;
  // Nothing is held any more, but 50 remain from the last day. Such a row does not count as flat
  // and is written.
  initBondPositionValues(lastDayOnly, false, "B1", 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.01);
  std::vector<VectorPtr> bondColumns = createPositionColumnVectors(bondWriter, 1, true);
  appendPositionRowValues(bondWriter, bondColumns, lastDayOnly, true, NO_TRADE_DATE);
  EXPECT_EQ(bondColumns[1]->getLong(0), 50);
  EXPECT_EQ(bondColumns[16]->getDouble(0), 0.01);
  EXPECT_EQ(selectPositionReturn(writer, true).get(), writer.emptyDictionary.get());
}

// Rows appended onto kept columns land after what they hold, each null (the DOUBLE null
// or NaN) noted in the column's null flag and a clean column left without one; a column
// of another type takes the converting append; kept symbols are left as they are.
TEST(BacktestResultRows, ManyPositionRowsAppendOntoKeptColumns) {
  PositionRowWriter writer;
  initPositionTableSchema(writer, configOf(BOND_GROUP));
  std::vector<VectorPtr> columns;
  for (int type : bondDailyPositionColumnTypes) columns.push_back(Util::createVector(type, 0, 1));
  columns[3] = Util::createVector(DT_DOUBLE, 0, 1);  // longPosition held as DOUBLE: no direct write
  std::vector<PositionRow> rows(3);
  initBondPositionValues(rows[0], false, "B1", 10, 10, 99, 0, 0, 990, 0.1, 100.1, 99, 3, 0, 0, 0, 1.5, 2.5, 0.01);
  // In a daily row the n-th number after the symbol lands in column n + 1, since the date takes
  // column 1. The two DOUBLE_NULLs are the 8th and 10th numbers and the NaN is the 14th, hence
  // columns 9, 11 and 15 below.
  initBondPositionValues(rows[1], false, "B2", 20, 20, 98, 0, 0, 1960, 0.2, DOUBLE_NULL, 98, DOUBLE_NULL, 0, 0, 0,
                         std::nan(""), 3.5, 0.02);
  initBondPositionValues(rows[2], false, "B3", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);  // flat: left out
  appendPositionRowsValues(writer, columns, {rows[0]}, true, day("2024.01.02"));
  // The second call adds B1 and B2 and skips flat B3, so the columns hold B1 of the first day,
  // then B1 and B2 of the second. Index 2 below is B2.
  appendPositionRowsValues(writer, columns, rows, true, day("2024.01.03"));
  ASSERT_EQ(columns[0]->size(), 3);
  EXPECT_EQ(columns[0]->getString(2), "B2");
  EXPECT_EQ(columns[1]->getInt(2), day("2024.01.03"));
  EXPECT_EQ(columns[3]->getDouble(2), 20);  // converted
  EXPECT_EQ(columns[2]->getLong(1), 10);
  EXPECT_EQ(columns[9]->getDouble(1), 100.1);
  for (int c : {9, 11, 15}) {  // fullBondPrice, yield, duration
    EXPECT_TRUE(columns[c]->getNullFlag()) << c;
    EXPECT_TRUE(columns[c]->isNull(2)) << c;
    EXPECT_FALSE(columns[c]->isNull(1)) << c;
  }
  for (int c : {2, 8, 16, 17}) EXPECT_FALSE(columns[c]->getNullFlag()) << c;
  EXPECT_EQ(columns[16]->getDouble(2), 3.5);
  // Kept symbols: the first column is not written again.
  for (size_t c = 1; c < columns.size(); ++c) columns[c]->clear();
  // The last argument says the symbols are kept. The symbol column still has three entries while
  // the others receive two, a mismatch made on purpose to show it was not touched; in use, kept
  // symbols must be those of the rows passed.
  appendPositionRowsValues(writer, columns, rows, true, day("2024.01.04"), false, true);
  EXPECT_EQ(columns[0]->size(), 3);
  EXPECT_EQ(columns[1]->size(), 2);
  EXPECT_EQ(columns[17]->getDouble(1), 0.02);
}

// The same days of rows written straight into a daily position table and appended through
// kept columns give the same table (values, nulls and null flags); a table that gives no
// room for a column takes nothing and leaves the caller to append.
TEST(BacktestResultRows, PositionRowsWrittenInPlaceMatchAppendedOnes) {
  PositionRowWriter writer;
  initPositionTableSchema(writer, configOf(BOND_GROUP));
  std::vector<PositionRow> rows(3);
  initBondPositionValues(rows[0], false, "B1", 10, 10, 99, 0, 0, 990, 0.1, 100.1, 99, 3, 0, 0, 0, 1.5, 2.5, 0.01);
  initBondPositionValues(rows[1], false, "B2", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);  // flat: left out
  initBondPositionValues(rows[2], false, "B3", 20, 20, 98, 0, 0, 1960, 0.2, DOUBLE_NULL, 98, DOUBLE_NULL, 0, 0, 0,
                         DOUBLE_NULL, 3.5, 0.02);
  // The flat row sits between two held ones, so the rows to write are not contiguous. The days
  // give 1 + 2 + 2 + 1 = 6 rows, and index 2 is B3 on the second day.
  const std::vector<std::vector<PositionRow>> days = {{rows[0]}, rows, rows, {rows[0]}};
  auto freshColumns = [] {
    std::vector<VectorPtr> columns;
    for (int type : bondDailyPositionColumnTypes) columns.push_back(Util::createVector(type, 0, 1));
    return columns;
  };
  auto freshTable = [] { return Util::createTable(bondDailyPositionColumnNames, bondDailyPositionColumnTypes, 0, 1); };
  TablePtr appended = freshTable(), inPlace = freshTable();
  std::vector<VectorPtr> columns = freshColumns(), kept = freshColumns();
  std::vector<ConstantPtr> list;
  RowsInPlace io;
  for (size_t d = 0; d < days.size(); ++d) {
    const int date = day("2024.01.02") + static_cast<int>(d);
    // These columns are reused from day to day; without clearing them, earlier days would be
    // appended to the table again.
    for (const VectorPtr& c : columns) c->clear();
    appendPositionRowsValues(writer, columns, days[d], true, date);
    appendLentColumns(appended, columns, list);
    // Day 2 holds the books of day 1: its symbols are kept.
    const bool symbolsKept = d == 2;
    Vector* symbols = kept[0].get();
    LentColumns lent(kept, list);
    EXPECT_TRUE(appendPositionRowsInPlace(inPlace, io, lent.list(), days[d], true, date, false, symbolsKept)) << d;
    // The symbol vector stays the caller's own: the table must not take it over, or the next day
    // could not reuse its contents.
    EXPECT_EQ(lent.list()[0].get(), symbols) << d;
  }
  EXPECT_EQ(kept[0]->size(), 1);  // the last day's symbols
  ASSERT_EQ(inPlace->size(), 6);
  ASSERT_EQ(appended->size(), 6);
  for (INDEX c = 0; c < inPlace->columns(); ++c) {
    const VectorPtr got = inPlace->getColumn(c).as<Vector>(), want = appended->getColumn(c).as<Vector>();
    // Flags are compared apart from the values, because a flag set on a column without nulls would
    // not show in the strings.
    EXPECT_EQ(got->getNullFlag(), want->getNullFlag()) << c;
    for (INDEX r = 0; r < 6; ++r) EXPECT_EQ(got->getString(r), want->getString(r)) << c << " " << r;
  }
  EXPECT_TRUE(inPlace->getColumn(15)->isNull(2));  // duration of B3
  EXPECT_FALSE(inPlace->getColumn(2)->getNullFlag());

  // longPosition stored as DOUBLE: no room for it, nothing taken, the symbols written.
  std::vector<int> types = bondDailyPositionColumnTypes;
  types[3] = DT_DOUBLE;
  TablePtr other = Util::createTable(bondDailyPositionColumnNames, types, 0, 1);
  std::vector<VectorPtr> mine = freshColumns();
  LentColumns lent(mine, list);
  // A refusal takes no rows, so the caller can append the whole day without duplicating any. The
  // symbols are ready for that: B1 and B3, with flat B2 skipped.
  EXPECT_FALSE(appendPositionRowsInPlace(other, io, lent.list(), rows, true, day("2024.01.02"), false, false));
  EXPECT_EQ(other->size(), 0);
  EXPECT_EQ(static_cast<Vector&>(*lent.list()[0]).size(), 2);
}

TEST(BacktestResultRows, TradingStatistics) {
  TradingStatisticsRowWriter writer;
  initTradingStatisticsSchema(writer, configOf(FUTURES_GROUP));
  TradingStatisticsRow buyClose;
  initTradingStatisticsRow(buyClose, "IF2401", day("2024.01.02"), 0, 0, 0, 0, 0, 0, 4, 14000);
  ConstantPtr answer = appendTradingStatisticsRow(writer, buyClose);
  // The average is amount over quantity, 14000 / 4 = 3500. Where the quantity is zero the average
  // is 0.0, not the NaN that 0 / 0 would give.
  EXPECT_EQ(lookupKey(writer.rowDictionary, "todayBuyCloseAvgPrice")->getDouble(), 3500);
  EXPECT_EQ(lookupKey(writer.rowDictionary, "todayBuyOpenAvgPrice")->getDouble(), 0.0);
  EXPECT_EQ(lookupKey(writer.rowDictionary, "tradeDate")->getInt(), day("2024.01.02"));
  EXPECT_EQ(answer.get(), writer.rowDictionary.get());

  TradingStatisticsRow idle;
  initTradingStatisticsRow(idle, "IF2402", day("2024.01.02"), 0, 0, 0, 0, 0, 0, 0, 0);
  std::vector<VectorPtr> columns = createColumnVectors(writer, 2);
  appendTradingStatisticsValues(writer, columns, buyClose);
  // A row without any trades is left out of the table, so one row remains of the two.
  appendTradingStatisticsValues(writer, columns, idle);
  TablePtr t = refreshTradingStatisticsTable(writer, columns);
  ASSERT_EQ(t->rows(), 1);
  EXPECT_EQ(t->getColumn(13)->getDouble(0), 3500);
  EXPECT_EQ(t->getColumn(4)->getDouble(0), 0.0);
}

TEST(BacktestResultRows, PortfolioRowsAndOrderRows) {
  BacktestConfig config = configOf(STOCK_GROUP);
  config.benchmark = "000300.XSHG";
  ResultRecord record;
  initPortfolioTableSchema(record, STOCK_GROUP, config);
  record.setDouble(6, 1.5e6, false, false);
  // Index 13 lies past the 13 answer columns (0 to 12), so the value reaches portfolioRowColumns
  // alone, and the table made below still has 13 columns.
  record.setDouble(13, 0.98, false, false);  // benchmarkNetValue, in the portfolio row only
  EXPECT_EQ(record.rowColumns[6]->getDouble(0), 1.5e6);
  EXPECT_EQ(record.portfolioRowColumns[13]->getDouble(0), 0.98);
  TablePtr realTime = createResultTable(record).as<Table>();
  EXPECT_EQ(realTime->columns(), 13);
  EXPECT_EQ(realTime->getColumn(6)->getDouble(0), 1.5e6);

  // With this setting createResultTable answers with a dictionary instead of a table.
  config.createdByBacktester = true;
  ResultRecord dictionaryRecord;
  initPortfolioTableSchema(dictionaryRecord, STOCK_GROUP, config);
  dictionaryRecord.setInt(0, day("2024.01.02"), true, true);
  dictionaryRecord.setDouble(4, 100.0, true, true);
  ConstantPtr answer = createResultTable(dictionaryRecord);
  // Holding the scalar itself, not just the dictionary, is what makes the next write to "cash"
  // replace it instead of changing it in place.
  ConstantPtr heldCash = lookupKey(answer.as<Dictionary>(), "cash");
  // A value someone still holds keeps its reading; the next answer gets a fresh scalar.
  dictionaryRecord.setDouble(4, 200.0, true, true);
  EXPECT_EQ(heldCash->getDouble(), 100.0);
  // The earlier answer shows the new value without another createResultTable call: it is the
  // record's live dictionary, not a snapshot.
  EXPECT_EQ(lookupKey(answer.as<Dictionary>(), "cash")->getDouble(), 200.0);
  EXPECT_EQ(lookupKey(answer.as<Dictionary>(), "tradeDate")->getInt(), day("2024.01.02"));

  BacktestConfig orders = configOf(STOCK_GROUP);
  orders.outputSeqNum = true;
  orders.enableAlgoOrder = true;
  OrderRowWriter writer(orders, false, false);
  long long seq = 7;
  for (int i = 0; i < 2; ++i) {
    // Both append calls write at the cursor and move it on, so the algo columns continue where the
    // order row stopped. Each row has to start from 0 again, or its values would go to the wrong
    // columns.
    writer.writer.cursor = 0;
    writer.appendOrderRow(10 + i, "A.XSHG", 1, 1000, 9.5, 100, 2000, 0, 0, "entry", seq);
    writer.appendAlgoOrderColumns(5, 3, 1, LONG_NULL);
  }
  // The sequence number is passed by reference: a row stores the current value and then advances
  // it, so two rows store 7 and 8 and leave 9 for the next.
  EXPECT_EQ(seq, 9);
  TablePtr t = buildTableFromColumns(writer.writer);
  ASSERT_EQ(t->rows(), 2);
  EXPECT_EQ(t->getColumn(9)->getInt(1), -3);
  EXPECT_EQ(t->getColumn(11)->getLong(0), 7);
  EXPECT_EQ(t->getColumn(11)->getLong(1), 8);
  EXPECT_EQ(t->getColumn(12)->getInt(1), 5);
  EXPECT_EQ(t->getColumnName(14), "timeInForce");
}

}  // namespace vlm::BacktestPlugin::result_rows_test

// Quotation layouts and sources: table checks by name, extend columns, the schema of
// later appends, batches of at most 1024 rows and the order-book level iterators.
#include <gtest/gtest.h>

#include "engine/tables/table.h"
#include "plugins/backtest/quotation/quotation_columns.h"
#include "plugins/backtest/quotation/quotation_source.h"
#include "plugins/backtest/tests/quotation_test_tables.h"

namespace vlm::BacktestPlugin::quotation_sources_test {

using namespace backtest_test;

// Sets just the three fields that these layouts and loads are tested with; the rest of
// BacktestConfig keeps its defaults. The two arguments must agree: the cases below show 5 refused
// with tickWithSnapshots true and 6 refused with it false.
BacktestConfig stockConfig(int dataType, bool tickWithSnapshots = false) {
  BacktestConfig c;
  c.strategyGroup = STOCK_GROUP;
  c.dataType = dataType;
  c.tickWithSnapshots = tickWithSnapshots;
  return c;
}

// Returns a data type 1 layout that is not yet bound; each test must call bindTable on it before
// passing it to load or getQuotationKeyColumns. With callbackForSnapshot 1 the layout also asks
// for bar columns such as open, which stockSnapshotTable doesn't have.
QuotationColumns stockSnapshotLayout(int callbackForSnapshot = 0) {
  QuotationColumns columns;
  setStockQuotationColumns(columns, stockConfig(1), callbackForSnapshot);
  return columns;
}

TEST(BacktestQuotationColumns, TablesAreMatchedByName) {
  TablePtr base = stockSnapshotTable(4, 2);
  // The symbol column as SYMBOL, the others reordered, extra columns at the end.
  VectorPtr symbols = Util::createVector(DT_SYMBOL, 0, 4);
  for (int i = 0; i < 4; ++i) symbols->append(Util::createString("S" + std::to_string(i)));
  // Entry k is the base position that lands in column k. Base column 2, timestamp, therefore moves
  // to position 1, while symbolSource moves to position 2.
  std::vector<int> order = {0, 2, 1, 5, 4, 3, 7, 6, 11, 10, 9, 8};
  std::vector<std::string> names{"symbol"};
  std::vector<ConstantPtr> columns{symbols};
  // Starts at 1 because column 0 is already taken by the SYMBOL vector, which replaces the base
  // table's STRING symbols.
  for (size_t k = 1; k < order.size(); ++k) {
    names.push_back(base->getColumnName(order[k]));
    columns.push_back(base->getColumn(order[k]));
  }
  names.push_back("note");
  columns.push_back(strings({"a", "b", "c", "d"}));
  TablePtr shuffled = table(names, columns);
  QuotationColumns layout = stockSnapshotLayout();
  layout.bindTable(shuffled);
  // The layout lists timestamp third, so getting 1 here shows that the position comes from the
  // bound table and not from the layout's own order.
  EXPECT_EQ(layout.positionOf("timestamp"), 1);
  QuotationKeyColumns keys = getQuotationKeyColumns(shuffled, STOCK_GROUP, layout, true, false, false, 0);
  // Comparing raw pointers proves that the key columns are the table's own column objects, not
  // copies or conversions of them.
  EXPECT_EQ(keys.symbol.get(), shuffled->getColumn(0).get());
  EXPECT_EQ(keys.time.get(), shuffled->getColumn(1).get());
  // The stock snapshot layout has no separate trading day, so that key stays null and has to be
  // tested before use. The futures test below gets one.
  EXPECT_FALSE(keys.tradingDay);

  // The symbol column elsewhere passes the name check but not the key columns.
  TablePtr symbolSecond = reordered(base, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  // Swaps symbol and symbolSource. The bind runs outside failure(), so an exception here would
  // fail the test: matching by name accepts this table, and only the key column lookup insists on
  // position 0.
  layout.bindTable(symbolSecond);
  EXPECT_EQ(failure([&] { getQuotationKeyColumns(symbolSecond, STOCK_GROUP, layout, true, false, false, 0); }),
            "[PLUGIN::BACKTEST] Symbol column must be placed in column idx 0 now.");
}

TEST(BacktestQuotationColumns, RefusedTablesAndLayouts) {
  TablePtr snapshot = stockSnapshotTable(2, 1);
  QuotationColumns withBars = stockSnapshotLayout(1);
  // open is the first name the layout wants that the snapshot table lacks, and the message names
  // that single column.
  EXPECT_EQ(failure([&] { withBars.bindTable(snapshot); }),
            "[PLUGIN::BACKTEST] Can't get quotation column: open.");
  QuotationColumns layout = stockSnapshotLayout();
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX i = 0; i < snapshot->columns(); ++i) {
    names.push_back(snapshot->getColumnName(i));
    columns.push_back(snapshot->getColumn(i));
  }
  names.push_back("nothing");
  columns.push_back(Util::nullConstant());
  // The snapshot table has 12 columns, so the void one sits at index 12, past the whole layout. It
  // is still refused, which means that bindTable checks the types of extra columns too.
  TablePtr voidColumn(new LooseTable(names, columns));
  EXPECT_EQ(failure([&] { layout.bindTable(voidColumn); }),
            "[PLUGIN::BACKTEST] The column from quotation table with index 12 can't be void type.");
  QuotationColumns tick;
  setStockQuotationColumns(tick, stockConfig(5), 0);
  // Each name is present and in place; only symbolSource has the wrong type, STRING instead of
  // INT. This isolates the type check from the name check.
  TablePtr textSource = table(stockTickQuotationColumnNames,
                              {strings({"a"}), strings({"XSHG"}), longs(DT_TIMESTAMP, {0}), ints(DT_INT, {0}),
                               ints(DT_INT, {0}), doubles({1}), longs(DT_LONG, {1}), longs(DT_LONG, {1}),
                               longs(DT_LONG, {1}), ints(DT_INT, {1}), ints(DT_INT, {1}), longs(DT_LONG, {1})});
  EXPECT_EQ(failure([&] { tick.bindTable(textSource); }),
            "[PLUGIN::BACKTEST] Invalid data type of column symbolSource, should be INT. Received STRING; convert the "
            "column first, e.g. with pandas' .astype(\"int32\") or with convert_table(table, {\"symbolSource\": "
            "\"INT\"}).");

  // One layout object is shared by all the cases and the loop after them. The lambdas hold it by
  // reference, so it must be declared before them and outlive them.
  QuotationColumns any;
  struct Case {
    std::function<void()> set;
    const char* message;
  };
  std::vector<Case> cases = {
      {[&] { setStockQuotationColumns(any, stockConfig(5, true), 0); },
       "[PLUGIN::BACKTEST] Invalid mode of data type 5, frequency should be set."},
      {[&] { setStockQuotationColumns(any, stockConfig(6, false), 0); },
       "[PLUGIN::BACKTEST] Invalid mode of data type 6, frequency shouldn't be set."},
      {[&] { setFutureQuotationColumns(2, 0, any); },
       "[PLUGIN::BACKTEST] Only support snapshot(1), minute(3) and day(4) data type on futures engine."},
      {[&] { setOptionQuotationColumns(5, false, 0, any); },
       "[PLUGIN::BACKTEST] Only support snapshot(1), minute(3) and day(4) data type on option engine."},
      {[&] { setBondQuotationColumns(3, any, 1); },
       "[PLUGIN::BACKTEST] Only support data type 2 for XSHG bond or 2, 3, 4 for CFETS bond."},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.set), c.message);
  // failure() yields "no exception" when the call goes through. Type 3 is refused above with a
  // last argument of 1 but accepted here with 0, so the permitted bond data types depend on that
  // argument.
  for (int dataType : {2, 3, 4}) EXPECT_EQ(failure([&] { setBondQuotationColumns(dataType, any, 0); }), "no exception");
  // An option engine in compiled mode wants the extended layout: signal is missing first.
  QuotationColumns option;
  setOptionQuotationColumns(1, true, 0, option);
  // Positions count from 0, so signal is the sixteenth of the 25 expected columns.
  EXPECT_EQ(option.expectedCount, 25);
  EXPECT_EQ(option.expectedNames[15], "signal");
}

TEST(BacktestQuotationColumns, KeyColumnsByAssetKind) {
  QuotationColumns futures;
  setFutureQuotationColumns(3, 0, futures);
  std::vector<ConstantPtr> columns;
  // Builds a one-row table from the layout's own type list, so that the values line up with
  // futuresBarColumnNames by position. A type without a branch of its own falls through to a
  // DOUBLE column.
  for (int t : futuresBarColumnTypes) {
    if (t == DT_STRING) columns.push_back(strings({"IF2401"}));
    else if (t == DT_DATE) columns.push_back(ints(DT_DATE, {day("2024.01.02")}));
    else if (t == DT_TIMESTAMP) columns.push_back(longs(DT_TIMESTAMP, {DAY_2024_01_02_MS}));
    else if (t == DT_LONG) columns.push_back(longs(DT_LONG, {5}));
    else columns.push_back(doubles({1.5}));
  }
  TablePtr bars = table(futuresBarColumnNames, columns);
  futures.bindTable(bars);
  QuotationKeyColumns keys = getQuotationKeyColumns(bars, FUTURES_GROUP, futures, false, true, false, 0);
  EXPECT_EQ(keys.time.get(), bars->getColumn("tradeTime").get());
  // Unlike stock snapshots, futures bars yield both a time key and a trading day key.
  EXPECT_EQ(keys.tradingDay.get(), bars->getColumn("tradingDay").get());
}

TEST(BacktestQuotationSource, ExtendColumnsAndTheSchemaOfLaterAppends) {
  TablePtr base = stockSnapshotTable(3, 1);
  TablePtr extended =
      withColumns(base, {"score", "tag"}, {doubles({1.5, 2.5, 3.5}), strings({"x", "y", "z"})});
  QuotationColumns layout = stockSnapshotLayout();
  layout.bindTable(extended);
  StockQuotationSource source;
  BacktestConfig config = stockConfig(1);
  int callbackForSnapshot = 0;
  // The first load on a source records the names and types of the extend columns; later loads on
  // the same source are compared with them.
  source.load(config, callbackForSnapshot, extended, layout);
  EXPECT_EQ(source.extend.count, 2);
  // The key is the extend column's number, counted from 0 after the 12 layout columns. The value
  // is its type and its slot among the extend columns of that type, so score and tag both get slot
  // 0, one in doubleValues and one in stringValues.
  EXPECT_EQ(source.extend.slotByIndex.at(0), (std::pair<int, long long>{DT_DOUBLE, 0}));
  EXPECT_EQ(source.extend.slotByIndex.at(1), (std::pair<int, long long>{DT_STRING, 0}));
  EXPECT_EQ(layout.extendNames, (std::vector<std::string>{"score", "tag"}));
  // Indexed by slot first and row second: slot 0, third row.
  EXPECT_EQ(source.extend.doubleValues[0][2], 3.5);
  EXPECT_EQ(source.extend.stringValues[0][1], "y");

  // Later appends repeat the first one's columns in the same order.
  TablePtr swapped = reordered(extended, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 12});
  // The layout has to be bound again for each table before load. Binding accepts the swapped
  // order; it is load that refuses it, reporting the table position 12 where score stood the first
  // time.
  layout.bindTable(swapped);
  EXPECT_EQ(failure([&] { source.load(config, callbackForSnapshot, swapped, layout); }),
            "[PLUGIN::BACKTEST] Quotation schema is not the same as the last time append, column 12, should be "
            "score with DOUBLE type.");
  // The first 14 columns match the earlier append exactly, so the count of 15 is the only
  // difference.
  TablePtr wider = withColumns(extended, {"more"}, {doubles({1, 2, 3})});
  layout.bindTable(wider);
  EXPECT_EQ(failure([&] { source.load(config, callbackForSnapshot, wider, layout); }),
            "[PLUGIN::BACKTEST] Quotation columns num is not the same as the last time append.");

  struct Case {
    const char* name;
    ConstantPtr column;
    const char* message;
  };
  std::vector<Case> refused = {
      {"volume2", longs(DT_LONG, {1, 2, 3}), "[PLUGIN::BACKTEST] Not support LONG in extend columns."},
      {"levels", arrayColumn<double>(DT_DOUBLE, {{1}, {2}, {3}}),
       "[PLUGIN::BACKTEST] Only signal column support double array vector."},
  };
  // Each case gets a new layout and source; otherwise the schema kept from an earlier load could
  // be what refuses the table.
  for (const Case& c : refused) {
    QuotationColumns fresh = stockSnapshotLayout();
    TablePtr t = withColumns(base, {c.name}, {c.column});
    fresh.bindTable(t);
    StockQuotationSource s;
    EXPECT_EQ(failure([&] { s.load(config, callbackForSnapshot, t, fresh); }), c.message);
  }
  QuotationColumns fresh = stockSnapshotLayout();
  // A double array column is accepted under the name signal, and its rows may differ in length or
  // be empty: here they hold 1, 2 and 0 values.
  TablePtr signal = withColumns(base, {"signal"}, {arrayColumn<double>(DT_DOUBLE, {{1}, {2, 3}, {}})});
  fresh.bindTable(signal);
  StockQuotationSource s;
  s.load(config, callbackForSnapshot, signal, fresh);
  // The array column is kept as the table's own object in slot 0 rather than being unpacked into
  // per-row values.
  EXPECT_EQ(s.extend.arrayColumns[0].get(), signal->getColumn(12).get());
}

TEST(BacktestQuotationSource, ADuplicatedLayoutNameBindsItsFirstColumn) {
  QuotationColumns layout;
  setStockQuotationColumns(layout, stockConfig(5), 0);
  std::vector<ConstantPtr> columns = {strings({"a"}), ints(DT_INT, {1}), longs(DT_TIMESTAMP, {5}), ints(DT_INT, {0}),
                                      ints(DT_INT, {0}), doubles({9.5}), longs(DT_LONG, {1}), longs(DT_LONG, {1}),
                                      longs(DT_LONG, {1}), ints(DT_INT, {1}), ints(DT_INT, {1}), longs(DT_LONG, {1}),
                                      doubles({7.25})};
  std::vector<std::string> names = stockTickQuotationColumnNames;
  names.push_back("price");
  // LooseTable is needed because it takes the repeated name. The first price, at position 5, holds
  // 9.5 and the second, at position 12, holds 7.25, so the two values tell which column was bound.
  TablePtr t(new LooseTable(names, columns));
  layout.bindTable(t);
  StockQuotationSource source;
  BacktestConfig config = stockConfig(5);
  int callbackForSnapshot = 0;
  source.load(config, callbackForSnapshot, t, layout);
  EXPECT_EQ(source.price[0], 9.5);
  // The second price isn't dropped: it becomes an ordinary extend column under the same name.
  EXPECT_EQ(layout.extendNames, std::vector<std::string>{"price"});
  EXPECT_EQ(source.extend.doubleValues[0][0], 7.25);
}

TEST(BacktestQuotationSource, BatchesOfAtMost1024Rows) {
  // Covers a short last batch (2500 = 1024 + 1024 + 452), a table that ends exactly on a batch
  // boundary, and an empty table.
  for (int rows : {2500, 1024, 0}) {
    SCOPED_TRACE(rows);
    // With a single symbol each row has its own timestamp, so a value read from the wrong row
    // would be noticed.
    TablePtr t = stockSnapshotTable(rows, 1, 1);
    QuotationColumns layout = stockSnapshotLayout();
    layout.bindTable(t);
    StockQuotationSource source;
    BacktestConfig config = stockConfig(1);
    int callbackForSnapshot = 0;
    source.load(config, callbackForSnapshot, t, layout);
    std::vector<std::pair<int, int>> batches;
    // load has already fetched the first batch, so the loop looks at a batch before asking for the
    // next. An empty batch marks the end; for 0 rows that is the state right after load.
    while (source.batchSize() > 0) {
      batches.emplace_back(source.batchStart, source.batchEnd);
      // Slot element i is the value of table row batchStart + i.
      int last = source.batchSize() - 1;
      // In the third batch, for instance, the last slot is 451 and stands for table row 2048 + 451
      // = 2499.
      EXPECT_EQ(source.timestamp[last], t->getColumn(2)->getLong(source.batchStart + last));
      source.fetchNextBatch(config, callbackForSnapshot);
    }
    EXPECT_EQ(source.batchStart, rows);
    EXPECT_EQ(source.batchEnd, rows);
    std::vector<std::pair<int, int>> expected;
    if (rows == 2500) expected = {{0, 1024}, {1024, 2048}, {2048, 2500}};
    if (rows == 1024) expected = {{0, 1024}};
    EXPECT_EQ(batches, expected);
  }
}

TEST(BacktestQuotationSource, TradesOfSnapshotsAcrossBatches) {
  // Data type 2: each row's trades lie between the end offsets of its row and the one
  // before; an empty batch after the last one reads no offset.
  const int rows = 1024;
  TablePtr snapshots = stockSnapshotTable(rows, 1, 1);
  std::vector<std::vector<double>> prices;
  std::vector<std::vector<long long>> qtys;
  for (int i = 0; i < rows; ++i) {
    // Rows hold 0, 1 and 2 trades in turn, priced 10 + row, so rows without trades are covered as
    // well.
    prices.push_back(std::vector<double>(static_cast<size_t>(i % 3), 10.0 + i));
    qtys.push_back(std::vector<long long>(static_cast<size_t>(i % 3), i));
  }
  TablePtr t = withColumns(snapshots, {"tradePrice", "tradeQty"},
                           {arrayColumn(DT_DOUBLE, prices), arrayColumn(DT_LONG, qtys)});
  QuotationColumns layout;
  setStockQuotationColumns(layout, stockConfig(2), 0);
  layout.bindTable(t);
  StockQuotationSource source;
  BacktestConfig config = stockConfig(2);
  int callbackForSnapshot = 0;
  source.load(config, callbackForSnapshot, t, layout);
  EXPECT_EQ(source.tradeStart(0), 0);
  // Row 0 has no trades and row 1 has one, so row 2 covers offsets 1 and 2 and its first price is
  // 10 + 2 = 12.
  EXPECT_EQ(source.tradeEndOffsets[2] - source.tradeStart(2), 2);
  EXPECT_EQ(source.tradePriceValues->getDouble(source.tradeStart(2)), 12.0);
  int last = source.lastTradeOffset;
  // The 1,024 rows fill exactly one batch, so this fetch comes back empty. It must still carry the
  // last offset over into previousLastTradeOffset.
  source.fetchNextBatch(config, callbackForSnapshot);
  EXPECT_EQ(source.batchSize(), 0);
  EXPECT_EQ(source.previousLastTradeOffset, last);
}

TEST(BacktestQuotationSource, LevelIteratorsCheckEveryRow) {
  // 1,100 rows of 50 bid prices are read across blocks.
  TablePtr full = stockSnapshotTable(1100, 50, 1);
  QuotationColumns layout = stockSnapshotLayout();
  layout.bindTable(full);
  StockQuotationSource source;
  BacktestConfig config = stockConfig(1);
  int callbackForSnapshot = 0;
  source.load(config, callbackForSnapshot, full, layout);
  // Rows may be skipped, and they are table rows, not batch slots: the loop runs past 1024 without
  // any fetchNextBatch. The last row it visits is 1098.
  for (int row = 0; row < 1100; row += 3) source.advanceLevelIterators(row);
  EXPECT_EQ(source.bidPriceLevels.count(), 50);
  EXPECT_DOUBLE_EQ(source.bidPriceLevels.values()[49], 10 - 49 * 0.01);
  // Row 1098 was the last one visited, so asking for it again is refused: the iterators have to be
  // moved to a later row each time.
  EXPECT_EQ(failure([&] { source.advanceLevelIterators(1098); }),
            "[PLUGIN::MatchingEngineSimulator]: set VLMArrayVectorIter idx wrong");

  // One row of 51 levels fails, even though its block holds fewer than 50 per row.
  std::vector<std::vector<double>> bids(10, std::vector<double>{10.0});
  // Nine rows of one level and one of 51 make 60 values in 10 rows, an average of 6, so a check on
  // the block's average would miss row 4. Exactly 50 levels passed above.
  bids[4] = std::vector<double>(51, 10.0);
  TablePtr base = stockSnapshotTable(10, 1, 1);
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX i = 0; i < base->columns(); ++i) {
    names.push_back(base->getColumnName(i));
    // Position 8 is the bid price column of the stock snapshot layout. The explicit ConstantPtr
    // gives both branches of the conditional the same type.
    columns.push_back(i == 8 ? ConstantPtr(arrayColumn(DT_DOUBLE, bids)) : base->getColumn(i));
  }
  TablePtr wide = table(names, columns);
  QuotationColumns layout2 = stockSnapshotLayout();
  layout2.bindTable(wide);
  StockQuotationSource source2;
  // load accepts the table although row 4 is too wide; the limit is applied when the level
  // iterators reach that row, and rows 0 and 3 still pass.
  source2.load(config, callbackForSnapshot, wide, layout2);
  source2.advanceLevelIterators(0);  // the first row loads the block
  source2.advanceLevelIterators(3);
  EXPECT_EQ(failure([&] { source2.advanceLevelIterators(4); }),
            "[PLUGIN::MatchingEngineSimulator]: bid price value size exceed limit size 50");
}

TEST(BacktestQuotationSource, DroppingCachedColumnsKeepsTheirPlaces) {
  StockQuotationSource unbound;
  // Clearing a source that was never loaded must be harmless and leave the column list empty.
  unbound.clearCachedColumns();
  EXPECT_TRUE(unbound.columns.empty());
  TablePtr t = stockSnapshotTable(2, 1);
  QuotationColumns layout = stockSnapshotLayout();
  layout.bindTable(t);
  BacktestConfig config = stockConfig(1);
  int callbackForSnapshot = 0;
  StockQuotationSource source;
  source.load(config, callbackForSnapshot, t, layout);
  source.clearCachedColumns();
  // Clearing releases the column pointers but keeps the 12 entries, so positions taken from the
  // layout remain valid indexes. Code that reads an entry afterwards gets a null pointer.
  ASSERT_EQ(source.columns.size(), 12u);
  for (const ConstantPtr& c : source.columns) EXPECT_FALSE(c);
}

}  // namespace vlm::BacktestPlugin::quotation_sources_test

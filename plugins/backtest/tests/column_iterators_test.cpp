// Column iterators, table specs and table rows read into compiled instances.
#include <gtest/gtest.h>

#include <set>

#include "engine/tables/table.h"
#include "plugins/backtest/quotation/table_rows_to_jit.h"
#include "plugins/backtest/tests/quotation_test_tables.h"

namespace vlm::BacktestPlugin::column_iterators_test {

using namespace backtest_test;

// Row i holds i * 0.5, which a double stores exactly, so the tests can compare with == (row 700 is
// 350.0). The vector starts at size 0 with room for n; a starting size of n would put the appended
// values behind n existing rows.
VectorPtr doubleRange(int n) {
  VectorPtr v = Util::createVector(DT_DOUBLE, 0, n);
  for (int i = 0; i < n; ++i) {
    double x = i * 0.5;
    v->appendDouble(&x, 1);
  }
  return v;
}

// Reading 1200 rows in ascending order takes three blocks: rows 0-511, 512-1023 and 1024-1199. The
// typed view and the untyped iterator are the same object, so each seek through `it` moves
// `doubles.position` too.
TEST(BacktestColumnIterators, PlainColumnsAreReadABlockAtATime) {
  ColumnIteratorPtr it = createColumnIterator(doubleRange(1200), DT_DOUBLE, 0);
  auto& doubles = static_cast<VectorIterator<double>&>(*it);
  std::set<uint64_t> blockStarts;
  for (uint64_t row = 0; row < 1200; ++row) {
    it->seek(row);
    ASSERT_EQ(*doubles.position, row * 0.5);
    // The set folds the repeated starts of one block into a single entry. Together with the count
    // of three reads it shows that no block was fetched twice.
    blockStarts.insert(it->blockStart);
  }
  EXPECT_EQ(it->blockReads, 3u);
  EXPECT_EQ(blockStarts, (std::set<uint64_t>{0, 512, 1024}));
  // Going back behind the block reads a new block starting there.
  it->seek(700);
  EXPECT_EQ(it->blockStart, 700u);
  EXPECT_EQ(*doubles.position, 350.0);
  // Past the end there is no current value; row 0 comes back afterwards.
  it->seek(1200);
  EXPECT_EQ(it->current, nullptr);
  it->seek(0);
  EXPECT_EQ(*static_cast<const double*>(it->current), 0.0);

  // Creation normally leaves the iterator on row 0. With no rows there is nothing to read, so
  // `current` is null at once and no block read is counted.
  ColumnIteratorPtr empty = createColumnIterator(Util::createVector(DT_DOUBLE, 0), DT_DOUBLE, 0);
  EXPECT_EQ(empty->current, nullptr);
  EXPECT_EQ(empty->blockReads, 0u);
}

// The column type decides the C++ element type: int128 for DECIMAL128, int for DATE, long long for
// NANOTIMESTAMP, string_view for SYMBOL. A dynamic_cast that succeeds proves the choice.
// Unsupported combinations give an empty pointer and a line on stderr instead of an exception.
TEST(BacktestColumnIterators, ElementTypesByColumnType) {
  VectorPtr decimals = Util::createVector(DT_DECIMAL128, 0, 1, true, 8);
  // Raw 150000000 at scale 8 is 1.5. The iterator hands out the raw integer, not the scaled value.
  decimals->append(Util::createDecimal128(150000000, 8));
  ColumnIteratorPtr decimalColumn = createColumnIterator(decimals, DT_DECIMAL128, 0);
  auto* decimal = dynamic_cast<VectorIterator<int128>*>(decimalColumn.get());
  ASSERT_NE(decimal, nullptr);
  EXPECT_TRUE(*decimal->position == 150000000);
  // The temporary iterator lives until the end of the full expression, long enough for the cast;
  // only the null check uses the pointer.
  EXPECT_NE(dynamic_cast<VectorIterator<int>*>(createColumnIterator(ints(DT_DATE, {5}), DT_DATE, 0).get()), nullptr);
  EXPECT_NE(dynamic_cast<VectorIterator<long long>*>(
                createColumnIterator(longs(DT_NANOTIMESTAMP, {5}), DT_NANOTIMESTAMP, 0).get()),
            nullptr);
  auto text = createColumnIterator(strings({"a", "b"}, DT_SYMBOL), DT_SYMBOL, 0);
  text->seek(1);
  EXPECT_EQ(*static_cast<const std::string_view*>(text->current), "b");
  testing::internal::CaptureStderr();
  // The three refusals run in the order of the expected lines: an unsupported scalar type, an
  // unsupported array element type, then a form that is neither 0 nor 1.
  EXPECT_FALSE(createColumnIterator(Util::createVector(DT_BOOL, 1), DT_BOOL, 0));
  EXPECT_FALSE(createColumnIterator(arrayColumn<int>(DT_INT, {{1}}), DT_INT, 1));
  EXPECT_FALSE(createColumnIterator(doubleRange(1), DT_DOUBLE, 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unknown data type 1\nunknown data type with form=DF_VECTOR: 4\nunknown data form 2\n");
}

TEST(BacktestColumnIterators, ArrayRowsKeepTheirLengths) {
  // The empty row sits between two filled ones, so a length left over from the row before would
  // show as 10 instead of 0.
  std::vector<std::vector<double>> rows = {std::vector<double>(10, 1.0), {}, {3, 4, 5}};
  ColumnIteratorPtr it = createColumnIterator(arrayColumn(DT_DOUBLE, rows), DT_DOUBLE, 1);
  auto& array = static_cast<VectorIterator<std::vector<double>>&>(*it);
  std::vector<int64_t> lengths;
  for (uint64_t r = 0; r < 3; ++r) {
    it->seek(r);
    lengths.push_back(it->rowLength);
  }
  EXPECT_EQ(lengths, (std::vector<int64_t>{10, 0, 3}));
  // The loop ended on row 2, {3, 4, 5}, and `position` points at that row's first element. Valid
  // indexes run from 0 to rowLength - 1, here 2.
  EXPECT_EQ(array.position[2], 5.0);
  // Blocks hold rows whatever their length; columns of empty rows, or none, still work.
  EXPECT_GE(createColumnIterator(arrayColumn<double>(DT_DOUBLE, {{}, {}}), DT_DOUBLE, 1)->blockRows, 1u);
  ColumnIteratorPtr none = createColumnIterator(arrayColumn<double>(DT_DOUBLE, {}), DT_DOUBLE, 1);
  EXPECT_GE(none->blockRows, 1u);
  EXPECT_EQ(none->blockReads, 0u);
}

// The third value of a field is its form: 0 for a plain column, 1 for an array vector. The class
// name "quote" turns up in the binding errors.
TableSpec quoteSpec() {
  TableSpec spec;
  spec.createClass({{"symbol", DT_SYMBOL, 0}, {"price", DT_DOUBLE, 0}, {"qty", DT_LONG, 0}}, "quote");
  return spec;
}

TEST(BacktestTableSpecs, BindingFindsConvertsAndRefuses) {
  TableSpec spec = quoteSpec();
  // Columns in another order, an INT column for a DOUBLE field, an extra column.
  TablePtr t = table({"qty", "extra", "price", "symbol"},
                     {longs(DT_LONG, {1, 2}), doubles({0, 0}), ints(DT_INT, {3, 4}), strings({"a", "b"})});
  spec.bindTable(t);
  // The table has four columns, but iterators are made for the fields of the class, so "extra"
  // gets none.
  EXPECT_EQ(spec.iterators.size(), 3u);
  EXPECT_EQ(spec.rows, 2);
  // Iterators follow the order of the fields, not of the table: price is index 1 although it is
  // the third column. The INT 3 is already readable as a double, and no seek is needed after
  // binding.
  EXPECT_EQ(*static_cast<const double*>(spec.iterators[1]->current), 3.0);

  TableSpec missing = quoteSpec();
  EXPECT_EQ(failure([&] { missing.bindTable(table({"symbol", "price"}, {strings({"a"}), doubles({1})})); }),
            "[PLUGIN::BACKTEST] Invalid table for quote: column [qty] is missing.");
  // Fields are bound in order, so symbol and price already have iterators when qty fails. A failed
  // binding is not rolled back.
  EXPECT_EQ(missing.iterators.size(), 2u);
  TableSpec levels;
  levels.createClass({{"bids", DT_DOUBLE, 1}}, "levels");
  EXPECT_EQ(failure([&] { levels.bindTable(table({"bids"}, {doubles({1})})); }),
            "[PLUGIN::BACKTEST] Invalid table for levels: column [bids] must be array vector.");
  TableSpec dates;
  dates.createClass({{"day", DT_DATE, 0}}, "dates");
  VectorPtr flags = Util::createVector(DT_BOOL, 1);
  // Conversion has limits: INT was accepted for a DOUBLE field above, but BOOL is refused for
  // DATE.
  EXPECT_EQ(failure([&] { dates.bindTable(table({"day"}, {flags})); }),
            "[PLUGIN::BACKTEST] Invalid table for dates: column [day] has invalid type, should be DATE.");
}

TEST(BacktestTableSpecs, StreamingReadsRowByRow) {
  TableSpec spec;
  spec.createClass({{"symbol", DT_STRING, 0}, {"qty", DT_LONG, 0}, {"cash", DT_DECIMAL128, 0}}, "rows");
  testing::internal::CaptureStderr();
  long long unset = 9;
  // Reading before a table is bound does not throw. It reports on stderr and overwrites the target
  // with 0.
  spec >> unset;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Table is not set\n");
  EXPECT_EQ(unset, 0);
  // Raw 150 and -25 at scale 2 are 1.50 and -0.25. Rescaling to 8 multiplies them by 1,000,000,
  // giving 150000000 and -25000000.
  VectorPtr cash = Util::createVector(DT_DECIMAL128, 0, 2, true, 2);
  cash->append(Util::createDecimal128(150, 2));
  cash->append(Util::createDecimal128(-25, 2));
  spec.bindTable(table({"symbol", "qty", "cash"}, {strings({"a", "b"}), longs(DT_LONG, {1, 2}), cash}));
  std::vector<std::string> read;
  while (spec.currentRow < spec.rows) {
    // The caller drives the rows: rewindCursor goes back to the first field and currentRow is
    // advanced by hand. The targets of >> must come in field order with matching types.
    spec.rewindCursor();
    std::string symbol;
    long long qty = 0;
    int128 amount = 0;
    spec >> symbol >> qty >> amount;
    read.push_back(symbol + ":" + std::to_string(qty) + ":" + std::to_string(static_cast<long long>(amount)));
    long long beyond = 7;
    // A read past the last field gives 0 and does not run on into the next row.
    spec >> beyond;
    EXPECT_EQ(beyond, 0);
    ++spec.currentRow;
  }
  // The decimals arrive at scale 8 whatever the column's scale.
  EXPECT_EQ(read, (std::vector<std::string>{"a:1:150000000", "b:2:-25000000"}));
  // Binding again starts over.
  spec.bindTable(table({"symbol", "qty", "cash"}, {strings({"z", "y"}), longs(DT_LONG, {5, 6}), cash}));
  std::string symbol;
  spec >> symbol;
  EXPECT_EQ(symbol, "z");
  EXPECT_EQ(spec.currentRow, 0);
}

TEST(BacktestTableRowsToJIT, RowsFillThePoolFromAnOffset) {
  TableSpec spec;
  spec.createClass({{"symbol", DT_STRING, 0},
                    {"price", DT_DOUBLE, 0},
                    {"day", DT_DATE, 0},
                    {"stamp", DT_NANOTIMESTAMP, 0},
                    {"cash", DT_DECIMAL128, 0},
                    {"bids", DT_DOUBLE, 1}},
                   "bar");
  VectorPtr cash = Util::createVector(DT_DECIMAL128, 0, 4, true, 8);
  for (int i = 0; i < 4; ++i) cash->append(Util::createDecimal128(150000000LL * (i + 1), 8));
  TablePtr t = table({"symbol", "price", "day", "stamp", "cash", "bids"},
                     {strings({"a", "b", "c", "d"}, DT_SYMBOL), doubles({1, 2, 3, 4}),
                      ints(DT_DATE, {10, 11, 12, 13}), longs(DT_NANOTIMESTAMP, {1, 2, 3, 4}), cash,
                      arrayColumn<double>(DT_DOUBLE, {std::vector<double>(10, 1.0), std::vector<double>(10, 2.0),
                                                      std::vector<double>(5, 3.0), {}})});
  spec.bindTable(t);
  InstancePool pool;
  // Table row rows[i] goes to pool[offset + i], and the pool is sized to offset plus row count: 5
  // + 3 = 8. Slots 0 to 4 exist, but their fields stay null.
  readTableRowsToJIT(spec, pool, 5, longs(DT_LONG, {0, 1, 2}));
  ASSERT_EQ(pool.size(), 8u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(pool[static_cast<size_t>(i)]->getMember("price")->isNull()) << i;
  Falcore::JITOstrelInstance& row2 = *pool[7];
  EXPECT_EQ(row2.getMember("symbol")->getString(), "c");
  EXPECT_EQ(row2.getMember("price")->getDouble(), 3.0);
  EXPECT_EQ(row2.getMember("day")->getInt(), 12);
  EXPECT_TRUE(row2.getMember("stamp")->isNull());  // no reader for NANOTIMESTAMP
  // Row 2 was appended as 150000000 * 3 at scale 8, which is 4.5.
  EXPECT_EQ(row2.getMember("cash")->getString(), "4.50000000");
  EXPECT_EQ(row2.getMember("bids")->size(), 5);
  EXPECT_EQ(pool[5]->getMember("bids")->size(), 10);

  // A later call reuses and trims the pool; an empty row list empties it.
  Falcore::JITOstrelInstance* reused = pool[0].get();
  // The pool follows the order of the list, not of the table: row 3 ("d") lands in slot 0 and row
  // 0 (cash 1.5) in slot 1.
  readTableRowsToJIT(spec, pool, 0, longs(DT_LONG, {3, 0}));
  ASSERT_EQ(pool.size(), 2u);
  EXPECT_EQ(pool[0].get(), reused);
  EXPECT_EQ(pool[0]->getMember("symbol")->getString(), "d");
  EXPECT_EQ(pool[1]->getMember("cash")->getString(), "1.50000000");
  readTableRowsToJIT(spec, pool, 0, longs(DT_LONG, {}));
  EXPECT_TRUE(pool.empty());
}

TEST(BacktestTableRowsToJIT, ArrayFieldsAreConvertedToTheirTypeAndScale) {
  TableSpec spec;
  spec.createClass({{"symbol", DT_STRING, 0}, {"prices", DT_DECIMAL128, 1}, {"bids", DT_DOUBLE, 1}}, "levels");
  // Decimals at scale 4 (1.5, 2.25 | 3.125) and a LONG array bound to a DOUBLE field.
  VectorPtr decimals = Util::createVector(DT_DECIMAL128, 0, 3, true, 4);
  for (long long raw : {15000LL, 22500LL, 31250LL}) decimals->append(Util::createDecimal128(raw, 4));
  // An array vector stores where each row ends in the flat values. Ends 2 and 3 give row 0 the
  // elements 0 and 1, and row 1 element 2.
  VectorPtr ends = Util::createVector(DT_INT, 0, 2);
  for (int end : {2, 3}) ends->appendInt(&end, 1);
  TablePtr t = table({"symbol", "prices", "bids"},
                     {strings({"a", "b"}), VectorPtr(new ArrayVector(ends, decimals)),
                      arrayColumn<long long>(DT_LONG, {{7, 8}, {9}})});
  spec.bindTable(t);
  InstancePool pool;
  readTableRowsToJIT(spec, pool, 0, longs(DT_LONG, {0, 1}));
  ASSERT_EQ(pool.size(), 2u);
  ConstantPtr prices = pool[0]->getMember("prices");
  ASSERT_EQ(prices->size(), 2);
  // Eight decimals in the text show that the elements were rescaled from 4 to 8: raw 15000 becomes
  // 150000000, still 1.5.
  EXPECT_EQ(prices->get(0)->getString(), "1.50000000");
  EXPECT_EQ(prices->get(1)->getString(), "2.25000000");
  EXPECT_EQ(pool[1]->getMember("prices")->get(0)->getString(), "3.12500000");
  ConstantPtr bids = pool[1]->getMember("bids");
  EXPECT_EQ(bids->getType(), DT_DOUBLE);
  EXPECT_EQ(bids->getDouble(0), 9.0);
}

}  // namespace vlm::BacktestPlugin::column_iterators_test

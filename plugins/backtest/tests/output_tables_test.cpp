// Appends to result tables, output-table checks, default values and decimal result rows.
#include <gtest/gtest.h>

#include "engine/tables/basic_table.h"
#include "engine/values/decimal_scalar.h"
#include "plugins/backtest/common/decimal_result_rows.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::output_tables_test {

using namespace backtest_test;

// A table whose append refuses, with or without a reason.
class RefusingTable : public BasicTable {
 public:
  // The base gets one empty double column "x", so the table is well formed and a failed append can
  // come only from the override below.
  RefusingTable(std::string reason) : BasicTable({doubles({})}, {"x"}), reason_(std::move(reason)) {}
  // Refuses each row: it reports nothing inserted and returns false, with the reason as the
  // message. As that reason may be empty, a caller has to go by the return value and not by
  // whether errMsg holds text. Overriding one overload would hide the base's others, hence the
  // using declaration.
  bool append(std::vector<ConstantPtr>&, INDEX& inserted, std::string& errMsg) override {
    inserted = 0;
    errMsg = reason_;
    return false;
  }
  using BasicTable::append;

 private:
  std::string reason_;
};

TEST(BacktestOutputTables, AppendsAndRefusedAppends) {
  TablePtr t = table({"symbol", "assetType", "qty"}, {strings({}), strings({}), longs(DT_LONG, {})});
  // The source lacks assetType, so its two columns land in target columns 0 and 2, and "stock" is
  // repeated for the three rows in column 1.
  appendRowsToTable(t, {table({"symbol", "qty"}, {strings({"A", "B", "C"}), longs(DT_LONG, {1, 2, 3})})}, true, "stock");
  ASSERT_EQ(t->rows(), 3);
  EXPECT_EQ(t->getColumn(1)->getString(2), "stock");
  EXPECT_EQ(t->getColumn(2)->getLong(2), 3);
  // Empty columns add no row, not even one holding just the filled-in "stock".
  appendRowsToTable(t, {strings({}), longs(DT_LONG, {})}, true, "stock");
  EXPECT_EQ(t->rows(), 3);
  // With the flag false the caller supplies all three columns, and the asset type comes from its
  // own data, not from the last argument.
  appendRowsToTable(t, {strings({"D"}), strings({"futures"}), longs(DT_LONG, {4})}, false, "");
  EXPECT_EQ(t->getColumn(1)->getString(3), "futures");
  // No table bound: nothing happens.
  appendRowIfTableSet(TablePtr(), Util::createInt(1));
  // The column list is empty too, so the null table has to be noticed before any column is looked
  // at; an exception here would fail the test.
  appendRowsToTable(TablePtr(), {}, true, "stock");

  EXPECT_EQ(failure([] { appendRow(TablePtr(new RefusingTable("column 0 is full")), doubles({1})); }),
            "[PLUGIN::BACKTEST] Append table failed: column 0 is full");
  // A refusal without a reason is still a failure.
  EXPECT_EQ(failure([] { appendRow(TablePtr(new RefusingTable("")), doubles({1})); }),
            "[PLUGIN::BACKTEST] Append table failed: unknown error");
}

TEST(BacktestOutputTables, UserTablesAreCheckedByTypes) {
  TablePtr reference = table({"symbol", "qty", "price"}, {strings({}), longs(DT_LONG, {}), doubles({})});
  TablePtr withAccount = table({"s", "account", "q", "p"}, {strings({}), strings({}), longs(DT_LONG, {}), doubles({})});
  // The names s, q and p differ from the reference and still pass, because types decide. With the
  // flag true, an additional STRING column is expected at index 1 and the others are matched
  // around it.
  EXPECT_EQ(failure([&] { checkOutputTableStructure(withAccount, reference, "positions", true); }), "no exception");
  EXPECT_EQ(failure([&] { checkOutputTableStructure(reference, reference, "positions", false); }), "no exception");
  TablePtr symbolAccount =
      table({"s", "account", "q", "p"}, {strings({}), strings({}, DT_SYMBOL), longs(DT_LONG, {}), doubles({})});
  // The column complained about is account, at index 1: "first" in the message counts from zero.
  EXPECT_EQ(failure([&] { checkOutputTableStructure(symbolAccount, reference, "positions", true); }),
            "[PLUGIN::BACKTEST] the first column must be STRING for positions");
  EXPECT_EQ(failure([&] { checkOutputTableStructure(withAccount, reference, "positions", false); }),
            "[PLUGIN::BACKTEST] wrong table structure for positions");
  // The three listed types match the table's first three columns, so this is refused only because
  // the column count is compared as well.
  EXPECT_EQ(failure([&] { checkTableColumnTypes(withAccount, {DT_STRING, DT_STRING, DT_LONG}, "trades"); }),
            "[PLUGIN::BACKTEST] wrong table structure for trades");
  EXPECT_EQ(failure([&] { checkTableColumnTypes(reference, {DT_STRING, DT_LONG, DT_DOUBLE}, "trades"); }), "no exception");

  TablePtr empty = createEmptyTableLike(reference);
  EXPECT_EQ(empty->rows(), 0);
  EXPECT_EQ(empty->getColumnName(2), "price");
  EXPECT_EQ(empty->getColumnType(1), DT_LONG);
  EXPECT_EQ(getTableColumns(reference).size(), 3u);
}

TEST(BacktestDefaultValues, ByTypeAndForm) {
  EXPECT_TRUE(getDataTypeDefaultValue(DT_TIMESTAMP)->isNull());
  // The null still carries its type, unlike a plain void value.
  EXPECT_EQ(getDataTypeDefaultValue(DT_TIMESTAMP)->getType(), DT_TIMESTAMP);
  EXPECT_EQ(getDataTypeDefaultValue(DT_LONG)->getLong(), 0);
  // A date defaults to day 0, 1970.01.01, whereas a timestamp defaults to null.
  EXPECT_EQ(getDataTypeDefaultValue(DT_DATE)->getInt(), 0);
  EXPECT_EQ(getDataTypeDefaultValue(DT_SYMBOL)->getType(), DT_STRING);
  EXPECT_EQ(failure([] { getDataTypeDefaultValue(DT_DECIMAL128); }),
            "[PLUGIN::BACKTEST] Invalid type in getting data type's default value.");
  // Two calls give two objects, so changing one default in place can't alter another.
  EXPECT_NE(getDataTypeDefaultValue(DT_INT).get(), getDataTypeDefaultValue(DT_INT).get());

  DictionaryPtr d = createStringAnyDictionary();
  addPositionFieldDefault(d, "qty", DT_LONG);
  EXPECT_EQ(lookupKey(d, "qty")->getType(), DT_LONG);
  // An unsupported type must fail before the dictionary is touched; the size check below shows
  // that "flag" was not left behind.
  EXPECT_EQ(failure([&] { addPositionFieldDefault(d, "flag", DT_BOOL); }), "[PLUGIN::BACKTEST] Init position table failed.");
  EXPECT_EQ(d->size(), 1);

  EXPECT_EQ(createConstantByTypeForm(0, DT_STRING)->getString(), "string");
  EXPECT_EQ(createConstantByTypeForm(0, DT_SYMBOL)->getString(), "string");
  // Here decimals are accepted, with scale 8, though getDataTypeDefaultValue refuses them;
  // timestamps likewise come back non-null.
  ConstantPtr decimal = createConstantByTypeForm(0, DT_DECIMAL128);
  EXPECT_EQ(decimal->getScale(), 8);
  EXPECT_FALSE(decimal->isNull());
  EXPECT_FALSE(createConstantByTypeForm(0, DT_TIMESTAMP)->isNull());
  ConstantPtr vector = createConstantByTypeForm(1, DT_DOUBLE);
  EXPECT_TRUE(vector->isVector());
  EXPECT_EQ(vector->size(), 0);
  EXPECT_EQ(failure([] { createConstantByTypeForm(2, DT_INT); }),
            "[PLUGIN::BACKTEST] unsupport form for createConstantByTypeForm 2");
}

TEST(BacktestDecimalResultRows, ColumnsWritersAndRows) {
  TableSpec spec;
  // The third member of each field is the array flag; 2 is included to show that a nonzero value
  // alone doesn't make an array column.
  spec.fields = {{"qty", DT_DECIMAL128, 1}, {"px", DT_DOUBLE, 1}, {"cash", DT_DECIMAL128, 0}, {"n", DT_INT, 2}};
  std::vector<VectorPtr> columns = createEmptyColumns(spec);
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0]->getType(), DT_DECIMAL128 + DT_ARRAY_BASE);
  EXPECT_EQ(columns[0]->getScale(), 8);
  EXPECT_EQ(columns[1]->getType(), DT_DOUBLE + DT_ARRAY_BASE);
  EXPECT_EQ(columns[2]->getType(), DT_DECIMAL128);
  EXPECT_EQ(columns[2]->getScale(), 8);
  EXPECT_EQ(columns[3]->getType(), DT_INT);  // only flag 1 makes an array column
  EXPECT_TRUE(createEmptyColumns(TableSpec()).empty());

  TableSpec flat;
  flat.fields = {{"symbol", DT_STRING, 0}, {"cash", DT_DECIMAL128, 0}};
  TableRowWriter writer(flat);
  writer.current()->append(str("BTC"));
  // Appending through current() reaches the column directly and leaves the cursor alone, so it is
  // stepped by hand to reach cash.
  ++writer.cursor;
  // The argument is the raw integer at scale 8: 150000000 / 10^8 = 1.5, shown with all eight
  // decimals.
  EXPECT_TRUE(writer.appendDecimal(150000000));
  writer.cursor = 0;
  TablePtr t = buildTableFromColumns(writer);
  ASSERT_EQ(t->rows(), 1);
  EXPECT_EQ(t->getColumn(1)->getString(0), "1.50000000");
  EXPECT_EQ(t->getColumnName(0), "symbol");

  DecimalResultRow row({{"accountType", DT_STRING, 0}, {"cash", DT_DECIMAL128, 0}, {"ratio", DT_DOUBLE, 0}});
  // Taken before anything is written, so the lookups below also prove that the setters fill this
  // same dictionary and don't replace it.
  DictionaryPtr answer = row.result;
  row.setNextStringScalar("spot");
  row.setNextDecimalScalar(250000000);
  EXPECT_EQ(lookupKey(answer, "accountType")->getString(), "spot");
  EXPECT_EQ(lookupKey(answer, "cash")->getString(), "2.50000000");
  // A column of another type still takes up its place.
  std::string message = failure([&] { row.setNextDecimalScalar(1); });
  EXPECT_EQ(message.rfind("cast from type<", 0), 0u) << message;
  // Two successful setters moved the cursor from 0 to 2, and the refused one moved it on to 3, so
  // a caller that catches the error continues with the next column.
  EXPECT_EQ(row.cursor, 3u);
  // Going back to column 1 overwrites cash under its existing key. Raw -1 is the smallest negative
  // step at scale 8, and its sign must survive although the integer part is zero.
  row.cursor = 1;
  row.setNextDecimalScalar(-1);
  EXPECT_EQ(lookupKey(answer, "cash")->getString(), "-0.00000001");
}

}  // namespace vlm::BacktestPlugin::output_tables_test

/*
 * Checks how order messages and stock dividend tables given by the user are validated and
 * unpacked. For orders, check() runs checkUserOrderInfo with the stock layout, which files each
 * element under a field id and reports the common length. For dividends, checkStockDividendTable
 * verifies the columns and the date rules, then files each row under its dates in a
 * StockDividendIndexes that further tables can add to. The refusal tests compare whole message
 * texts, so a change of wording in the checks must be made here too.
 */
#include <gtest/gtest.h>

#include "engine/tables/table.h"
#include "engine/values/scalar.h"
#include "plugins/backtest/common/user_input_checks.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::user_input_checks_test {

using namespace backtest_test;

// The caller supplies this text, and checkUserOrderInfo raises it as it stands when the message
// has too few fields.
const std::string kSixFields =
    "[PLUGIN::BACKTEST] User order msg need symbol, timestamp, order type, price, order quantity and order flag these "
    "six fields.";
// Field ids by position in the message: the price at position 3 has id 4 and the quantity at
// position 4 has id 6. Ids 1 and 5 have no position in this layout. The categories below run in
// the same order, so the two lists must be changed together.
const std::vector<int> kStockIds = {0, 2, 3, 4, 6, 7};
const std::vector<int> kStockCategories = {LITERAL, TEMPORAL, INTEGRAL, FLOATING, INTEGRAL, INTEGRAL};

VectorPtr tuple(std::vector<ConstantPtr> values) {
  VectorPtr v = Util::createVector(DT_ANY, 0, static_cast<INDEX>(values.size()));
  for (const ConstantPtr& x : values) v->append(x);
  return v;
}

ConstantPtr ts(long long ms) { return Util::createTemporal(DT_TIMESTAMP, ms); }

int check(UserOrderFields& fields, const ConstantPtr& order, const UserOrderDefaults& defaults = {}) {
  // Starts at a value no message can have, so a check that left the length unset would not pass
  // for 1 or 3.
  int length = -1;
  checkUserOrderInfo(fields, order, kSixFields, kStockIds, kStockCategories, defaults, length);
  return length;
}

TEST(BacktestUserOrderCheck, TuplesAndTablesGiveFieldsByIdAndACommonLength) {
  UserOrderFields fields;
  // An INT price stands for a FLOATING one inside a tuple.
  EXPECT_EQ(check(fields, tuple({str("A.XSHG"), ts(1000), Util::createInt(5), Util::createInt(10),
                                 Util::createLong(100), Util::createInt(1)})),
            1);
  // Fields are looked up by id, not by position: the price was given at position 3 and is read as
  // 4, the direction at position 5 and read as 7.
  EXPECT_EQ(fields.at(4)->getInt(), 10);
  EXPECT_EQ(fields.at(7)->getInt(), 1);
  EXPECT_EQ(fields.size(), 6u);

  EXPECT_EQ(check(fields, tuple({strings({"A", "B", "C"}), longs(DT_TIMESTAMP, {1, 2, 3}), ints(DT_INT, {5, 5, 5}),
                                 doubles({1, 2, 3}), longs(DT_LONG, {100, 200, 300}), ints(DT_INT, {1, 2, 1})})),
            3);
  // The same fields object is filled again by each call; id 6 now holds the quantity vector, whose
  // third value is 300.
  EXPECT_EQ(fields.at(6)->getLong(2), 300);

  // A void element takes the default of its position.
  UserOrderDefaults defaults = {{3, Util::createDouble(9.5)}};
  EXPECT_EQ(check(fields, tuple({str("A"), ts(1), Util::createInt(5), ConstantPtr(new Void()), Util::createLong(1),
                                 Util::createInt(1)}),
                  defaults),
            1);
  EXPECT_EQ(fields.at(4)->getDouble(), 9.5);

  // A field the message's layout does not carry is an engine error naming the field.
  try {
    fields.at(5);
    FAIL() << "no error for a missing field";
  } catch (const RuntimeException& e) {
    EXPECT_EQ(e.message(), "[PLUGIN::BACKTEST] Invalid user order info: the message has no field 5.");
  }
}

TEST(BacktestUserOrderCheck, RefusalsNameTheFieldAndCategories) {
  UserOrderFields fields;
  // The price column is INT. Inside a tuple an INT price is accepted, but a table column has to be
  // of the layout's own category.
  TablePtr intPrice = table({"symbol", "timestamp", "orderType", "price", "orderQty", "direction"},
                            {strings({"A"}), longs(DT_TIMESTAMP, {1}), ints(DT_INT, {5}), ints(DT_INT, {10}),
                             longs(DT_LONG, {100}), ints(DT_INT, {1})});
  struct Case {
    const char* what;
    ConstantPtr order;
    std::string text;
  };
  const Case cases[] = {
      {"INT price column in a table", intPrice,
       "[PLUGIN::BACKTEST] Invalid type of column 3 in user order info, should be FLOATING category, but the real "
       "category is INTEGRAL."},
      {"five fields", tuple({str("A"), ts(1), Util::createInt(5), Util::createDouble(1), Util::createLong(1)}),
       kSixFields},
      {"vectors of 3 and 2", tuple({strings({"A", "B", "C"}), longs(DT_TIMESTAMP, {1, 2}), ints(DT_INT, {5, 5, 5}),
                                    doubles({1, 2, 3}), longs(DT_LONG, {1, 2, 3}), ints(DT_INT, {1, 1, 1})}),
       "[PLUGIN::BACKTEST] Invalid user order info, all fields should have the same length."},
      {"void without a default", tuple({str("A"), ts(1), Util::createInt(5), ConstantPtr(new Void()),
                                        Util::createLong(1), Util::createInt(1)}),
       "[PLUGIN::BACKTEST] Invalid type of column 3 in user order info, should be FLOATING category, but the real "
       "category is NOTHING."},
      {"text quantity", tuple({str("A"), ts(1), Util::createInt(5), Util::createDouble(1), str("x"), Util::createInt(1)}),
       "[PLUGIN::BACKTEST] Invalid type of column 4 in user order info, should be INTEGRAL category, but the real "
       "category is LITERAL."},
  };
  // The column number in the messages is the position counted from zero, so a bad price is column
  // 3 and a bad quantity column 4, whatever their field ids are.
  for (const Case& c : cases) EXPECT_EQ(failure([&] { check(fields, c.order); }), c.text) << c.what;
}

// A dividend table of rows given as (symbol, recordDate, exDate, payDate, divListDate,
// bonusRatio, afterTaxCashDiv, allotPrice, allotRatio); capitalConversion is null.
struct DividendRow {
  // Dates are texts in the form 2024.01.02 that dividends() parses; the four amounts may be
  // DOUBLE_NULL.
  const char* symbol;
  const char *record, *ex, *pay, *divList;
  double bonus, cash, allotPrice, allotRatio;
};
// The name and type of the first column can be changed, to break the schema with another name or
// to try SYMBOL in place of STRING.
TablePtr dividends(std::vector<DividendRow> rows, const char* symbolName = "symbol", int symbolType = DT_STRING) {
  std::vector<ConstantPtr> cols;
  VectorPtr symbols = Util::createVector(symbolType, 0, 4);
  for (const DividendRow& r : rows) {
    std::string s = r.symbol;
    symbols->appendString(&s, 1);
  }
  cols.push_back(symbols);
  // Builds one DATE column by applying pick to each row. The value goes through a local variable
  // because appendInt takes a pointer and a count.
  auto dateColumn = [&](auto pick) {
    VectorPtr v = Util::createVector(DT_DATE, 0, 4);
    for (const DividendRow& r : rows) {
      int d = text::parseDate(pick(r));
      v->appendInt(&d, 1);
    }
    return v;
  };
  // The columns are pushed in the order of the names listed at the end. The tests set no endDate
  // or annDate of their own, so both repeat the record date.
  cols.push_back(dateColumn([](const DividendRow& r) { return r.record; }));  // endDate
  cols.push_back(dateColumn([](const DividendRow& r) { return r.record; }));  // annDate
  cols.push_back(dateColumn([](const DividendRow& r) { return r.record; }));
  cols.push_back(dateColumn([](const DividendRow& r) { return r.ex; }));
  cols.push_back(dateColumn([](const DividendRow& r) { return r.pay; }));
  cols.push_back(dateColumn([](const DividendRow& r) { return r.divList; }));
  auto doubleColumn = [&](auto pick) {
    VectorPtr v = Util::createVector(DT_DOUBLE, 0, 4);
    for (const DividendRow& r : rows) {
      double d = pick(r);
      v->appendDouble(&d, 1);
    }
    return v;
  };
  cols.push_back(doubleColumn([](const DividendRow& r) { return r.bonus; }));
  cols.push_back(doubleColumn([](const DividendRow&) { return DOUBLE_NULL; }));
  cols.push_back(doubleColumn([](const DividendRow& r) { return r.cash; }));
  cols.push_back(doubleColumn([](const DividendRow& r) { return r.allotPrice; }));
  cols.push_back(doubleColumn([](const DividendRow& r) { return r.allotRatio; }));
  std::vector<std::string> names = {symbolName,    "endDate",   "annDate",           "recordDate",
                                    "exDate",      "payDate",   "divListDate",       "bonusRatio",
                                    "capitalConversion", "afterTaxCashDiv", "allotPrice", "allotRatio"};
  return table(names, cols);
}

TEST(BacktestStockDividend, RowsAreFiledByEveryDateWithoutTouchingTheTable) {
  TablePtr t = dividends({{"A.XSHG", "2024.01.02", "2024.01.03", "2024.01.05", "2024.01.04", DOUBLE_NULL, 0.5, 0, 0},
                          {"B.XSHE", "2024.01.02", "2024.01.03", "2024.01.05", "2024.01.04", 0.1, 0, 0, 0}},
                         "symbol", DT_SYMBOL);
  StockDividendIndexes indexes;
  checkStockDividendTable(t, indexes);
  // An index maps a day number, given as INT, to a dictionary from symbol to row. Both rows share
  // the ex-date, so there is one key holding two symbols.
  ConstantPtr exDay = indexes.byExDate->getMember(Util::createInt(day("2024.01.03")));
  ASSERT_TRUE(exDay->isDictionary());
  EXPECT_EQ(exDay->size(), 2);
  ConstantPtr rowA = exDay->getMember(str("A.XSHG"));
  EXPECT_EQ(rowA->getMember(str("afterTaxCashDiv"))->getDouble(), 0.5);
  // Null amounts read 0.0 in the filed rows, while the caller's table keeps its nulls.
  EXPECT_EQ(rowA->getMember(str("bonusRatio"))->getDouble(), 0.0);
  EXPECT_EQ(rowA->getMember(str("capitalConversion"))->getDouble(), 0.0);
  // Columns 7 and 8 are bonusRatio and capitalConversion. Zeroing the nulls in the caller's own
  // columns would make these two checks fail.
  EXPECT_TRUE(t->getColumn(7)->isNull(0));
  EXPECT_TRUE(t->getColumn(8)->isNull(1));
  for (const DictionaryPtr& index : {indexes.byRecordDate, indexes.byPayDate, indexes.byDivListDate})
    EXPECT_EQ(index->size(), 1);
  // The comparison is of pointers: one row object is shared by the indexes, so a change made
  // through one of them is seen through the others.
  EXPECT_EQ(indexes.byPayDate->getMember(Util::createInt(day("2024.01.05")))->getMember(str("B.XSHE")).get(),
            indexes.byExDate->getMember(Util::createInt(day("2024.01.03")))->getMember(str("B.XSHE")).get());

  // A second table adds to the same indexes.
  checkStockDividendTable(dividends({{"C.XSHG", "2024.02.01", "2024.02.02", "2024.02.02", "2024.02.02", 0, 0, 0, 0}}),
                          indexes);
  // The second table's ex-date, 2024.02.02, joins 2024.01.03 as a second key.
  EXPECT_EQ(indexes.byExDate->size(), 2);
}

TEST(BacktestStockDividend, RefusalsWithExactTexts) {
  const std::string p = "[PLUGIN::BACKTEST] ";
  struct Case {
    const char* what;
    TablePtr table;
    std::string text;
  };
  // Each dividend row breaks one rule and keeps the others. The bonus case, for example, has a
  // record date before the ex-date, but its ex-date 01.05 lies after the listing date 01.04 while
  // the bonus is 0.1.
  const Case cases[] = {
      {"symbol column named sym",
       dividends({{"A", "2024.01.02", "2024.01.03", "2024.01.03", "2024.01.03", 0, 0, 0, 0}}, "sym"),
       p + "Column 0 is invalid, should be symbol (STRING type)."},
      {"recordDate equal to exDate", dividends({{"A", "2024.01.03", "2024.01.03", "2024.01.03", "2024.01.03", 0, 0, 0, 0}}),
       p + "recordDate should less than exDate."},
      {"bonus after the listing date",
       dividends({{"A", "2024.01.02", "2024.01.05", "2024.01.05", "2024.01.04", 0.1, 0, 0, 0}}),
       p + "exDate should not greater than divListDate when bonusRatio add capitalConversion is greater than zero."},
      {"cash paid before exDate", dividends({{"A", "2024.01.02", "2024.01.05", "2024.01.04", "2024.01.05", 0, 0.3, 0, 0}}),
       p + "exDate should not greater than payDate when afterTaxCashDiv is greater than zero."},
      {"allotment without a price",
       dividends({{"A", "2024.01.02", "2024.01.05", "2024.01.05", "2024.01.05", 0, 0, 0, 0.5}}),
       p + "allotPrice should greater than zero when allotRatio is greater than zero."},
      {"eleven columns", table({"symbol"}, {strings({"A"})}),
       p + "Invalid config: invalid schema of stockDividend, the num of columns should be 12."},
  };
  for (const Case& c : cases) {
    StockDividendIndexes indexes;
    EXPECT_EQ(failure([&] { checkStockDividendTable(c.table, indexes); }), c.text) << c.what;
  }
  // A null bonus with dates that would break the listing rule passes.
  StockDividendIndexes indexes;
  // Bonus and capitalConversion are both null and count as zero, so their sum is not greater than
  // zero and the listing date 01.01 may lie before the ex-date 01.05. The helper failure() gives
  // "no exception" when nothing is thrown.
  EXPECT_EQ(failure([&] {
              checkStockDividendTable(
                  dividends({{"A", "2024.01.02", "2024.01.05", "2024.01.05", "2024.01.01", DOUBLE_NULL, 0, 0, 0}}),
                  indexes);
            }),
            "no exception");
}

}  // namespace vlm::BacktestPlugin::user_input_checks_test

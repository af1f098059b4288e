// The in-memory table: column sharing, appends with type checks, row edits, text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "engine/tables/basic_table.h"
#include "engine/tables/column_names.h"
#include "engine/tables/tests/table_test_values.h"
#include "engine/values/containers.h"
#include "engine_support/memory_budget.h"

namespace vlm::basic_table_test {

using namespace table_test;

// a INT, b DOUBLE, d DATE with three rows
TablePtr sample() {
  return Util::createTable({"a", "b", "d"}, {ints({1, 2, 3}), doubles({1.5, 2.5, 3.5}), ints({0, 1, 2}, DT_DATE)});
}

TEST(BasicTable, SharesItsColumnsButItsValueDoesNot) {
  VectorPtr a = ints({1, 2, 3});
  TablePtr t = Util::createTable({"a"}, {a});
  TablePtr copy = t->getValue().as<Table>();
  EXPECT_EQ(t->getColumn(0).get(), a.get());
  EXPECT_EQ(t->getColumn("a").get(), a.get());

  a->setInt(1, 20);
  EXPECT_EQ(t->get(0, 1)->getInt(), 20);
  EXPECT_EQ(copy->get(0, 1)->getInt(), 2);

  EXPECT_EQ(appendError(t, {ints({4})}), "");
  EXPECT_EQ(a->size(), 4);  // the table's append grows the vector it was given
  EXPECT_EQ(copy->size(), 3);
}

// What a change in place made from outside its tables meets on `v`: "" when done, else
// the refusal.
std::string changeOutside(const VectorPtr& v, Vector::Change change) {
  try {
    v->checkChange(change, "f");
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}
const std::string kLengthRefused = "f: the column [b] of a table can't change its length; change the rows of the table instead.";

// A vector is held as a column by every table that keeps it, whatever reaches it: a change
// from outside may change its values, never its length, until the last table lets it go
// (drops or replaces the column, or ends). The table still changes it itself, and a copy
// of it is free.
TEST(BasicTable, HoldsItsColumnsUntilItLetsThemGo) {
  VectorPtr b = doubles({1.5, 2.5, 3.5});
  TablePtr t = Util::createTable({"a", "b"}, {ints({1, 2, 3}), b});
  TablePtr view = Util::createTable({"b"}, {b});  // a second table over the same vector
  for (const VectorPtr& column : {b, t->getColumn(1).as<Vector>(), t->values()->get(1).as<Vector>()}) {
    EXPECT_EQ(changeOutside(column, Vector::Change::kLength), kLengthRefused);
    EXPECT_EQ(changeOutside(column, Vector::Change::kValues), "");
  }
  EXPECT_EQ(changeOutside(b->getValue().as<Vector>(), Vector::Change::kLength), "");
  EXPECT_EQ(appendError(t, {ints({4}), doubles({4.5})}), "");
  EXPECT_EQ(b->size(), 4);
  view = nullptr;
  EXPECT_EQ(changeOutside(b, Vector::Change::kLength), kLengthRefused);  // t still holds it
  t->setColumnName(1, "c");
  EXPECT_EQ(changeOutside(b, Vector::Change::kLength), "f: the column [c] of a table can't change its length; change the rows of the table instead.");
  VectorPtr replacement = doubles({1, 2, 3, 4});
  ASSERT_TRUE(t->replaceColumn(1, replacement));
  EXPECT_EQ(changeOutside(b, Vector::Change::kLength), "");
  VectorPtr replaced = t->getColumn(1).as<Vector>();
  EXPECT_TRUE(replaced->isHeldAsColumn());
  std::vector<int> dropped{1};
  ASSERT_TRUE(t->drop(dropped));
  EXPECT_FALSE(replaced->isHeldAsColumn());
  VectorPtr a = t->getColumn(0).as<Vector>();
  t = nullptr;
  EXPECT_FALSE(a->isHeldAsColumn());
}

// A table made a read-only snapshot of another's rows (a stream table's) refuses every
// change of its columns, through it or from outside, with its refusal; the vector is free
// again once the snapshot is let go.
TEST(BasicTable, AFrozenTablesColumnsTakeNoChange) {
  ObjectPtr<BasicTable> t = new BasicTable({ints({1, 2, 3}), doubles({1.5, 2.5, 3.5})}, {"a", "b"});
  t->freezeColumns("Rows of this snapshot can't be changed.");
  VectorPtr b = t->getColumn(1).as<Vector>();
  EXPECT_EQ(changeOutside(b, Vector::Change::kValues), "Rows of this snapshot can't be changed.");
  EXPECT_EQ(changeOutside(b, Vector::Change::kLength), "Rows of this snapshot can't be changed.");
  expectThrows([&] { t->columnToChange(0); }, "Rows of this snapshot can't be changed.");
  t = nullptr;
  EXPECT_EQ(changeOutside(b, Vector::Change::kLength), "");
}

// A shared table copies a column that someone else holds before it changes it: the copy
// is its column, and the vector held is let go (its changes show in the table no more).
TEST(BasicTable, AColumnTheTableCopiesBeforeAChangeIsLetGo) {
  TablePtr t = sample();
  t->setShared(true);
  VectorPtr held = t->getColumn(1).as<Vector>();
  ConstantPtr column = t->columnToChange(1);
  EXPECT_NE(column.get(), held.get());
  EXPECT_FALSE(held->isHeldAsColumn());
  EXPECT_TRUE(static_cast<const Vector&>(*column).isHeldAsColumn());
  EXPECT_EQ(changeOutside(column.as<Vector>(), Vector::Change::kLength), kLengthRefused);
}

// A column that is a read-only window onto another vector's storage (a stream table's
// message) is copied before it is changed; a caller may make that copy beforehand,
// outside its own locks, and the table takes it only while the column is still that
// window.
TEST(BasicTable, AColumnToChangeTakesACopyOfItsWindowMadeBeforehandOnlyWhileItIsThatWindow) {
  VectorPtr owner = longs({10, 20, 30, 40});
  ConstantPtr keeper = Util::createInt(0);
  auto table = [&] {
    return TablePtr(new BasicTable({owner->frozenWindow(1, 3, keeper), ints({1, 2, 3})}, {"w", "p"}));
  };
  {
    TablePtr t = table();
    ConstantPtr window = t->getColumn(0);
    ConstantPtr copy = window->getValue();
    auto* basic = static_cast<BasicTable*>(t.get());
    ConstantPtr column = basic->columnToChange(0, window, copy);
    EXPECT_EQ(column.get(), copy.get());
    EXPECT_EQ(t->getColumn(0).get(), copy.get());
    column->setLong(0, -1);
    EXPECT_EQ(cells(t, "w"), (std::vector<std::string>{"-1", "30", "40"}));
    EXPECT_EQ(owner->getLong(1), 20);
    // Taken again, the column is the table's own: the same vector, no copy.
    EXPECT_EQ(t->columnToChange(0).get(), copy.get());
    // Another copy of the window, made meanwhile, is dropped.
    EXPECT_EQ(basic->columnToChange(0, window, window->getValue()).get(), copy.get());
  }
  {
    // Something that is not a copy of the column: the table copies the window itself.
    TablePtr t = table();
    ConstantPtr window = t->getColumn(0);
    auto* basic = static_cast<BasicTable*>(t.get());
    for (ConstantPtr wrong : {ConstantPtr(longs({1, 2})), ConstantPtr(ints({1, 2, 3})), ConstantPtr()}) {
      TablePtr fresh = table();
      ConstantPtr freshWindow = fresh->getColumn(0);
      ConstantPtr column = static_cast<BasicTable*>(fresh.get())->columnToChange(0, freshWindow, wrong);
      EXPECT_NE(column.get(), freshWindow.get());
      EXPECT_NE(column.get(), wrong.get());
      EXPECT_EQ(cells(fresh, "w"), (std::vector<std::string>{"20", "30", "40"}));
      EXPECT_FALSE(static_cast<const Vector&>(*column).isView());
    }
    // A column that is not the given window is handed as columnToChange hands it.
    ConstantPtr plain = t->getColumn(1);
    EXPECT_EQ(basic->columnToChange(1, window, window->getValue()).get(), plain.get());
  }
}

TEST(BasicTable, AVectorGivenTwiceBecomesTwoColumns) {
  VectorPtr x = ints({1, 2});
  TablePtr t = Util::createTable({"p", "q"}, {x, x});
  EXPECT_EQ(appendError(t, {ints({3}), ints({4})}), "");
  EXPECT_EQ(cells(t, "p"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(cells(t, "q"), (std::vector<std::string>{"1", "2", "4"}));
}

TEST(BasicTable, ScalarColumnsRepeatToTheTableLength) {
  TablePtr t = Util::createTable({"a", "k"}, {ints({1, 2}), Util::createInt(7)});
  EXPECT_EQ(cells(t, "k"), (std::vector<std::string>{"7", "7"}));
  TablePtr row = Util::createTable({"a", "b"}, {Util::createInt(1), Util::createDouble(2)});
  EXPECT_EQ(row->size(), 1);
  EXPECT_EQ(row->getColumnType(1), DT_DOUBLE);
}

TEST(BasicTable, CreationRefusesBadColumns) {
  struct Case {
    std::vector<std::string> names;
    std::vector<ConstantPtr> cols;
    std::string error;
  };
  std::vector<Case> cases = {
      {{"a", "b"}, {ints({1, 2}), ints({1})}, "All columns of a table must have the same length: column 'b' has 1 rows, column 'a' has 2."},
      {{"a", "a"}, {ints({1}), ints({2})}, "Duplicate column name 'a'."},
      {{"a", ""}, {ints({1}), ints({2})}, "The name of column 1 is empty."},
      {{"a"}, {ints({1}), ints({2})}, "A table needs one name per column: 1 names for 2 columns."},
      {{"a", "t"}, {ints({1}), sample()}, "The column 't' must be a vector or a scalar, not a TABLE."},
      {{"a"}, {ConstantPtr()}, "The column 'a' is an empty value."},
  };
  for (const auto& c : cases) expectThrows([&] { Util::createTable(c.names, c.cols); }, c.error);
}

TEST(BasicTable, TypedCreation) {
  TablePtr t = Util::createTable({"id", "px", "at"}, {DT_INT, DT_DECIMAL128, DT_TIMESTAMP}, 0, 10, {0, 8, 0});
  EXPECT_EQ(t->size(), 0);
  EXPECT_EQ(t->getColumnType(1), DT_DECIMAL128);
  EXPECT_EQ(t->getColumnScale(1), 8);
  EXPECT_EQ(Util::createTable({"a"}, {DT_LONG}, 2, 0)->size(), 2);
  EXPECT_EQ(t->getInstance()->size(), 0);
  EXPECT_EQ(t->getInstance().as<Table>()->getColumnScale(1), 8);

  // six names with seven types is a mistake of the caller, not a table
  expectThrows([] { Util::createTable({"a", "b"}, {DT_INT, DT_INT, DT_LONG}, 0, 1); },
               "A table needs one type per column name: 3 types for 2 names.");
  expectThrows([] { Util::createTable({"a"}, {DT_INT}, -1, 0); }, "The size and capacity of a table can't be negative.");
}

TEST(BasicTable, AppendChecksCountsTypesAndValues) {
  struct Case {
    std::vector<ConstantPtr> values;
    std::string error;  // "" when accepted
  };
  std::vector<Case> cases = {
      {{ints({4}), doubles({4.5}), ints({3}, DT_DATE)}, ""},
      // lossless conversions: LONG values that fit INT, INT into DOUBLE
      {{longs({5, 6}), ints({7, 8}), ints({4, 5}, DT_DATE)}, ""},
      {{Util::createInt(9), Util::createFloat(1.5f), Util::createTemporal(DT_DATE, 6)}, ""},
      {{ints({1}), doubles({1})}, "The number of columns to append (2) doesn't match the table's column count (3)."},
      {{doubles({1}), doubles({1}), ints({1}, DT_DATE)}, "The column 'a' has type INT and can't take a value of type DOUBLE."},
      {{ints({1}), doubles({1}), ints({1})}, "The column 'd' has type DATE and can't take a value of type INT."},
      {{ints({1}), doubles({1}), ints({1}, DT_MONTH)}, "The column 'd' has type DATE and can't take a value of type MONTH."},
      {{longs({1LL << 40}), doubles({1}), ints({1}, DT_DATE)}, "The column 'a' of type INT can't hold the value 1099511627776 exactly."},
      {{ints({1}), longs({(1LL << 53) + 1}), ints({1}, DT_DATE)}, "The column 'b' of type DOUBLE can't hold the value 9007199254740993 exactly."},
      {{ints({1, 2}), doubles({1}), ints({1}, DT_DATE)}, "The columns to append have different lengths: column 'b' has 1 rows, column 'a' has 2."},
      {{ints({1}), doubles({1}), sample()}, "The value for column 'd' must be a scalar or a vector, not a TABLE."},
  };
  for (const auto& c : cases) {
    TablePtr t = sample();
    EXPECT_EQ(appendError(t, c.values), c.error);
    INDEX expected = 3 + (c.error.empty() ? c.values[0]->size() : 0);
    EXPECT_EQ(t->size(), expected) << c.error;
    for (INDEX i = 0; i < t->columns(); ++i) EXPECT_EQ(t->getColumn(i)->size(), expected) << c.error;
  }
}

TEST(BasicTable, DecimalColumnsTakeDecimalsThatFit) {
  auto decimals = [](int type, int scale, std::vector<long long> unscaled) {
    VectorPtr v = Util::createVector(type, 0, 2, true, scale);
    v->appendDecimal64(unscaled.data(), static_cast<int>(unscaled.size()), scale);
    return v;
  };
  TablePtr t = Util::createTable({"px"}, {DT_DECIMAL64}, 0, 4, {4});
  EXPECT_EQ(appendError(t, {decimals(DT_DECIMAL32, 2, {125, LONG_NULL})}), "");
  EXPECT_EQ(cells(t, "px"), (std::vector<std::string>{"1.2500", ""}));
  EXPECT_EQ(t->getColumnScale(0), 4);
  EXPECT_EQ(appendError(t, {decimals(DT_DECIMAL64, 6, {1})}),
            "The column 'px' has type DECIMAL64(4) and can't take a value of type DECIMAL64(6).");
  TablePtr narrow = Util::createTable({"px"}, {DT_DECIMAL32}, 0, 0, {2});
  EXPECT_EQ(appendError(narrow, {decimals(DT_DECIMAL64, 2, {100000000000LL})}),
            "The values for column 'px' don't fit its type DECIMAL32(2): Decimal math overflow.");
  EXPECT_EQ(narrow->size(), 0);
}

// A writer's own buffers of the columns' types are copied as they are (the quick path of
// an append); anything else takes the general path. Both must leave the same rows: each
// case appends fresh buffers (the quick path when they qualify) to one table and the same
// buffers, held twice, to a second (always the general path).
TEST(BasicTable, AppendsOfAWritersOwnBuffersLeaveWhatTheGeneralPathLeaves) {
  auto decimals = [](int scale, std::vector<long long> unscaled) {
    VectorPtr v = Util::createVector(DT_DECIMAL64, 0, 2, true, scale);
    v->appendDecimal64(unscaled.data(), static_cast<int>(unscaled.size()), scale);
    return ConstantPtr(v);
  };
  auto table = [] {
    return Util::createTable({"id", "n", "x", "t", "s", "px"},
                             {DT_LONG, DT_INT, DT_DOUBLE, DT_TIMESTAMP, DT_STRING, DT_DECIMAL64}, 0, 1,
                             {0, 0, 0, 0, 0, 2});
  };
  struct Case {
    const char* what;
    std::function<std::vector<ConstantPtr>()> values;
  };
  std::vector<Case> cases = {
      {"own buffers of every type, with nulls",
       [&] {
         return std::vector<ConstantPtr>{longs({1, LONG_NULL}), ints({INT_NULL, 2}), doubles({DOUBLE_NULL, 2.5}),
                                         longs({5, 6}, DT_TIMESTAMP), strings({"a", ""}), decimals(2, {125, LONG_NULL})};
       }},
      {"one row without nulls",
       [&] {
         return std::vector<ConstantPtr>{longs({7}), ints({8}), doubles({9.5}), longs({10}, DT_TIMESTAMP),
                                         strings({"b"}), decimals(2, {1})};
       }},
      {"a decimal of another scale and an int for the long column, converted",
       [&] {
         return std::vector<ConstantPtr>{ints({3}), ints({4}), doubles({1}), longs({1}, DT_TIMESTAMP),
                                         strings({"c"}), decimals(1, {12})};
       }},
  };
  for (const Case& c : cases) {
    TablePtr quick = table(), general = table();
    for (int round = 0; round < 3; ++round) {  // past the columns' first room
      ASSERT_EQ(appendError(quick, c.values()), "") << c.what;
      std::vector<ConstantPtr> held = c.values();
      std::vector<ConstantPtr> again = held;  // each buffer held twice
      ASSERT_EQ(appendError(general, again), "") << c.what;
    }
    ASSERT_EQ(quick->size(), general->size()) << c.what;
    for (INDEX col = 0; col < quick->columns(); ++col) {
      EXPECT_EQ(cells(quick->getColumn(col)), cells(general->getColumn(col))) << c.what << " column " << col;
      EXPECT_EQ(quick->getColumn(col)->hasNull(), general->getColumn(col)->hasNull()) << c.what << " column " << col;
    }
  }
}

// The quick path of an append leaves alone what the general one protects: a column another
// table shares, a column resized outside the table, the table appended to itself.
TEST(BasicTable, AppendsOfOwnBuffersKeepSharedAndResizedColumnsApart) {
  TablePtr t = Util::createTable({"a", "b"}, {longs({1, 2}), doubles({1, 2})});
  BasicTable& basic = static_cast<BasicTable&>(*t);
  VectorPtr shared = basic.shareColumn(0);
  ASSERT_TRUE(shared);
  TablePtr other = Util::createTable({"a"}, {shared});
  EXPECT_EQ(appendError(t, {longs({3}), doubles({3})}), "");
  EXPECT_EQ(cells(t, "a"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(cells(other, "a"), (std::vector<std::string>{"1", "2"}));

  EXPECT_EQ(appendError(t, {t}), "");
  EXPECT_EQ(cells(t, "b"), (std::vector<std::string>{"1", "2", "3", "1", "2", "3"}));

  t->getColumn(1).as<Vector>()->resize(2);
  EXPECT_EQ(appendError(t, {longs({4}), doubles({4})}),
            "The column 'b' has 2 rows but the table has 6; the column was resized outside the table.");
}

TEST(BasicTable, TemporalColumnsTakeOtherUnitsOfTheirFamilyWhenNoDigitIsLost) {
  constexpr long long ms = 1704187800000LL;  // 2024.01.02T09:30:00.000
  struct Case {
    int column;
    VectorPtr values;
    std::vector<std::string> cells;  // empty when refused
    std::string error;
  };
  const Case cases[] = {
      // Finer values with no digits below the column's unit.
      {DT_TIMESTAMP, longs({ms * 1000000, LONG_NULL, -1000000}, DT_NANOTIMESTAMP),
       {"2024.01.02T09:30:00.000", "", "1969.12.31T23:59:59.999"}, ""},
      {DT_DATE, longs({ms - 34200000}, DT_TIMESTAMP), {"2024.01.02"}, ""},
      {DT_SECOND, longs({34200000000000LL}, DT_NANOTIME), {"09:30:00"}, ""},
      // Coarser values always.
      {DT_NANOTIMESTAMP, longs({ms}, DT_TIMESTAMP), {"2024.01.02T09:30:00.000000000"}, ""},
      {DT_TIMESTAMP, ints({19724, INT_NULL}, DT_DATE), {"2024.01.02T00:00:00.000", ""}, ""},
      {DT_NANOTIME, ints({570}, DT_MINUTE), {"09:30:00.000000000"}, ""},
      // A digit that would be lost, or a value the column can't hold, refuses all.
      {DT_TIMESTAMP, longs({ms * 1000000, ms * 1000000 + 1}, DT_NANOTIMESTAMP), {},
       "The column 'c' has type TIMESTAMP and can't take the NANOTIMESTAMP value 2024.01.02T09:30:00.000000001 without "
       "losing digits."},
      {DT_DATE, longs({ms}, DT_TIMESTAMP), {},
       "The column 'c' has type DATE and can't take the TIMESTAMP value 2024.01.02T09:30:00.000 without losing digits."},
      {DT_NANOTIMESTAMP, ints({200000}, DT_DATE), {},
       "The column 'c' has type NANOTIMESTAMP and can't take the DATE value 2517.08.01 without losing digits."},
      // Months differ in length, and dates are no times of day.
      {DT_DATE, ints({1}, DT_MONTH), {}, "The column 'c' has type DATE and can't take a value of type MONTH."},
      {DT_TIME, longs({1}, DT_TIMESTAMP), {}, "The column 'c' has type TIME and can't take a value of type TIMESTAMP."},
  };
  for (const Case& c : cases) {
    TablePtr t = Util::createTable({"c"}, {c.column}, 0, 0);
    EXPECT_EQ(appendError(t, {c.values}), c.error) << getDataTypeName(c.column);
    if (c.error.empty()) EXPECT_EQ(cells(t, "c"), c.cells) << getDataTypeName(c.column);
    else EXPECT_EQ(t->size(), 0);
  }
}

TEST(BasicTable, TextColumnsTakeEachOthersText) {
  TablePtr t = Util::createTable({"sym", "note", "raw"}, {symbols({"a"}), strings({"x"}), texts(DT_BLOB, {"b"})});
  EXPECT_EQ(appendError(t, {strings({"b", ""}), symbols({"y", "z"}), strings({std::string("\0q", 2), "c"})}), "");
  EXPECT_EQ(cells(t, "sym"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(cells(t, "note"), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(t->getColumn("raw")->get(1)->getString().size(), 2u);  // zero bytes kept
  EXPECT_TRUE(t->get(0, 2)->isNull());
  EXPECT_EQ(appendError(t, {ints({1}), strings({"x"}), strings({"x"})}),
            "The column 'sym' has type SYMBOL and can't take a value of type INT.");
  EXPECT_EQ(appendError(t, {symbols({"a"}), strings({"x"}), texts(DT_BLOB, {"x"})}), "");
  EXPECT_EQ(appendError(t, {symbols({"a"}), texts(DT_BLOB, {"x"}), strings({"x"})}),
            "The column 'note' has type STRING and can't take a value of type BLOB.");

  // text keys sort by bytes with the empty (null) text first
  t->sortBy(nullptr, Util::createString("sym"), Util::createBool(0));
  EXPECT_EQ(cells(t, "sym"), (std::vector<std::string>{"b", "a", "a", ""}));
}

TEST(BasicTable, IndexingByColumnNames) {
  TablePtr t = sample();
  EXPECT_EQ(cells(t->keys()), (std::vector<std::string>{"a", "b", "d"}));
  TablePtr picked = t->get(strings({"d", "a"})).as<Table>();
  EXPECT_EQ(picked->getColumnName(0), "d");
  EXPECT_EQ(cells(picked, "a"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_NE(picked->getColumn(1).get(), t->getColumn(0).get());  // copies
  expectThrows([&] { t->get(symbols({"a", "zz"})); }, "The table has no column named 'zz'.");
}

TEST(BasicTable, AppendConvertsKeepingNulls) {
  TablePtr t = sample();
  VectorPtr a = longs({LONG_NULL});
  EXPECT_EQ(appendError(t, {a, Util::nullConstant(), Util::createNullConstant(DT_DATE)}), "");
  EXPECT_TRUE(t->get(0, 3)->isNull());
  EXPECT_TRUE(t->get(1, 3)->isNull());
  EXPECT_TRUE(t->get(2, 3)->isNull());
  EXPECT_EQ(t->getColumnType(0), DT_INT);
}

// A column that carries no value (an ANY vector of nulls, or an empty vector of any
// type) gives nulls of each column's type; an ANY vector holding anything else stays
// refused, a nested empty vector included.
TEST(BasicTable, AppendTakesColumnsWithoutValuesAsNulls) {
  auto nulls = [] { return Util::createVectorFrom(DT_ANY, {Util::nullConstant(), Util::createNullConstant(DT_INT)}); };
  TablePtr t = Util::createTable({"s", "sym", "d", "m"}, {strings({}), symbols({}), doubles({}), ints({}, DT_MONTH)});
  EXPECT_EQ(appendError(t, {nulls(), nulls(), nulls(), nulls()}), "");
  EXPECT_EQ(appendError(t, {doubles({}), ints({}), strings({}), Util::createVector(DT_ANY, 0)}), "");
  ASSERT_EQ(t->size(), 2);
  for (INDEX c = 0; c < 4; ++c) EXPECT_TRUE(t->getColumn(c)->isNull(1)) << c;
  EXPECT_EQ(t->getColumnType(1), DT_SYMBOL);

  ConstantPtr refused[] = {Util::createVectorFrom(DT_ANY, {Util::nullConstant(), Util::createString("a")}),
                           Util::createVectorFrom(DT_ANY, {Util::nullConstant(), strings({})}), doubles({DOUBLE_NULL, 1})};
  for (const ConstantPtr& s : refused) {
    std::string err = appendError(t, {s, nulls(), nulls(), nulls()});
    EXPECT_NE(err.find("The column 's' has type STRING and can't take a value of type"), std::string::npos) << err;
  }
  EXPECT_EQ(t->size(), 2);
}

// A floating vector of nulls only (NaN counts as null: an all-NaN column from pandas) is
// a column without values too; one real number among them keeps it refused.
TEST(BasicTable, AppendTakesFloatingNullsAsNulls) {
  TablePtr t = Util::createTable({"s", "sym", "dec", "m"},
                                 {strings({}), symbols({}), Util::createVector(DT_DECIMAL64, 0, 0, true, 2),
                                  ints({}, DT_MONTH)});
  ConstantPtr nans = doubles({DOUBLE_NULL, std::nan("")});
  EXPECT_EQ(appendError(t, {nans, nans, nans, nans}), "");
  ASSERT_EQ(t->size(), 2);
  for (INDEX c = 0; c < 4; ++c) EXPECT_TRUE(t->getColumn(c)->isNull(0) && t->getColumn(c)->isNull(1)) << c;
  std::string err = appendError(t, {doubles({std::nan(""), 0}), nans, nans, nans});
  EXPECT_NE(err.find("The column 's' has type STRING and can't take a value of type DOUBLE."), std::string::npos) << err;
  EXPECT_EQ(t->size(), 2);
}

TEST(BasicTable, AppendATableIncludingItself) {
  TablePtr t = sample();
  EXPECT_EQ(appendError(t, {sample()}), "");
  EXPECT_EQ(appendError(t, {t}), "");
  EXPECT_EQ(t->size(), 12);
  EXPECT_EQ(cells(t, "d")[11], "1970.01.03");
  EXPECT_NE(appendError(t, {Util::createTable({"a"}, {ints({1})})}), "");
}

TEST(BasicTable, RowsAsOrderedDictionaries) {
  TablePtr t = Util::createTable({"z", "b", "s"}, {ints({1, 2, 3}), doubles({1.5, 2.5, 3.5}), symbols({"x", "y", "z"})});
  ConstantPtr row = t->getRow(1);
  ASSERT_TRUE(row->isDictionary());
  EXPECT_EQ(cells(row->keys()), (std::vector<std::string>{"z", "b", "s"}));  // column order, not name order
  EXPECT_EQ(row->getMember(Util::createString("b"))->getDouble(), 2.5);
  EXPECT_EQ(row->getMember(Util::createString("s"))->getString(), "y");
  EXPECT_EQ(t->get(Util::createInt(2))->getMember(Util::createString("z"))->getInt(), 3);
  t->getColumn(0)->setInt(1, 9);
  EXPECT_EQ(row->getMember(Util::createString("z"))->getInt(), 2);  // a row holds values, not references
  expectThrows([&] { t->getRow(3); }, "The row position 3 is outside the table of 3 rows.");
}

TEST(BasicTable, IteratesItsRowsThenStops) {
  TablePtr t = Util::createTable({"a", "b"}, {ints({1, 2}), doubles({1.5, 2.5})});
  ConstantPtr it = t->getIterator(t);
  ConstantPtr first = it->next();
  ASSERT_TRUE(first && first->isDictionary());
  EXPECT_EQ(first->getMember(Util::createString("b"))->getDouble(), 1.5);
  EXPECT_EQ(appendError(t, {ints({3}), doubles({3.5})}), "");  // rows added meanwhile are reached too
  EXPECT_EQ(it->next()->getMember(Util::createString("a"))->getInt(), 2);
  EXPECT_EQ(it->next()->getMember(Util::createString("a"))->getInt(), 3);
  EXPECT_FALSE(it->next());
  EXPECT_FALSE(it->next());
  TablePtr empty = Util::createTable({"a"}, {ints({})});
  EXPECT_FALSE(empty->getIterator(empty)->next());
}

TEST(BasicTable, IndexingByNamesAndRows) {
  TablePtr t = sample();
  EXPECT_EQ(t->get(Util::createString("b")).get(), t->getColumn(1).get());
  TablePtr rows = t->get(ints({2, 0})).as<Table>();
  EXPECT_EQ(cells(rows, "a"), (std::vector<std::string>{"3", "1"}));
  EXPECT_EQ(cells(t->getColumn(2, ints({1}))), (std::vector<std::string>{"1970.01.02"}));
  TablePtr window = t->getSubTable(1, 2);
  EXPECT_EQ(cells(window, "a"), (std::vector<std::string>{"2", "3"}));
  VectorPtr range = Util::createPair(DT_INT);  // 1:null, rows from 1 to the end
  range->setInt(0, 1);
  range->setNull(1);
  EXPECT_EQ(cells(t->get(range).as<Table>(), "a"), (std::vector<std::string>{"2", "3"}));
  expectThrows([&] { t->getColumn("zz"); }, "The table has no column named 'zz'.");
  expectThrows([&] { t->get(ints({0, 5})); }, "The row position 5 is outside the table of 3 rows.");
  expectThrows([&] { t->getSubTable(2, 2); }, "The row window [2, 4) is outside the table of 3 rows.");
  // LONG positions beyond 32 bits are refused, not read as the row their low bits name.
  expectThrows([&] { t->get(Util::createLong(1LL << 32)); }, "The row position 4294967296 is outside the table of 3 rows.");
  VectorPtr wide = Util::createPair(DT_LONG);
  wide->setLong(0, 1LL << 32);
  wide->setNull(1);
  expectThrows([&] { t->get(wide); }, "The row range of a table must not end before it starts.");
  wide->setLong(0, 0);
  wide->setLong(1, (1LL << 32) + 1);
  expectThrows([&] { t->get(wide); }, "The row window [0, 4294967297) is outside the table of 3 rows.");
}

TEST(BasicTable, KeysAndValues) {
  TablePtr t = sample();
  ConstantPtr cols = t->values();
  EXPECT_EQ(cols->getType(), DT_ANY);
  EXPECT_EQ(cols->size(), 3);
  EXPECT_EQ(cols->get(2).get(), t->getColumn(2).get());
}

TEST(BasicTable, AnyAndArrayColumns) {
  VectorPtr rows = Util::createArrayVector(DT_INT + DT_ARRAY_BASE, 0, 2, 0, 3);
  ASSERT_TRUE(rows->append(ints({1, 2})));
  ASSERT_TRUE(rows->append(ints({3})));
  TablePtr t = Util::createTable({"obj", "arr"}, {DT_ANY, DT_INT + DT_ARRAY_BASE}, 0, 0);
  EXPECT_EQ(appendError(t, {Util::createVectorFrom(DT_ANY, {Util::createInt(7), Util::createString("x")}), rows}), "");
  EXPECT_EQ(cells(t, "obj"), (std::vector<std::string>{"7", "x"}));
  EXPECT_EQ(t->getString(0), "7, [1,2]");
  EXPECT_EQ(t->getColumnType(1), DT_INT + DT_ARRAY_BASE);
  // rows of an array column given as an ANY vector of vectors
  VectorPtr anyRows = Util::createVectorFrom(DT_ANY, {ints({4, 5, 6})});
  EXPECT_EQ(appendError(t, {Util::createInt(8), anyRows}), "");
  EXPECT_EQ(t->getColumn("arr")->get(2)->size(), 3);
  EXPECT_EQ(appendError(t, {Util::createInt(9), ints({1})}),
            "The column 'arr' has type INT[] and can't take a value of type INT.");
}

TEST(BasicTable, UpdateRowsAtomically) {
  TablePtr t = sample();
  std::string err;
  std::vector<ConstantPtr> values{doubles({9, 8}), Util::createTemporal(DT_DATE, 9)};
  std::vector<std::string> names{"b", "d"};
  ASSERT_TRUE(t->update(values, ints({2, 0}), names, err)) << err;
  EXPECT_EQ(cells(t, "b"), (std::vector<std::string>{"8", "2.5", "9"}));
  EXPECT_EQ(cells(t, "d"), (std::vector<std::string>{"1970.01.10", "1970.01.02", "1970.01.10"}));

  std::vector<ConstantPtr> all{ints({7, 7, 7})};
  std::vector<std::string> allNames{"a"};
  ASSERT_TRUE(t->update(all, ConstantPtr(), allNames, err)) << err;
  EXPECT_EQ(cells(t, "a"), (std::vector<std::string>{"7", "7", "7"}));

  // the second value is refused, so the first is not written either
  std::vector<ConstantPtr> bad{ints({1}), ints({1}, DT_MONTH)};
  std::vector<std::string> badNames{"a", "d"};
  EXPECT_FALSE(t->update(bad, ints({0}), badNames, err));
  EXPECT_EQ(err, "The column 'd' has type DATE and can't take a value of type MONTH.");
  EXPECT_EQ(t->get(0, 0)->getInt(), 7);

  std::vector<std::string> missing{"zz"};
  EXPECT_FALSE(t->update(all, ConstantPtr(), missing, err));
  EXPECT_EQ(err, "The table has no column named 'zz'.");
  std::vector<ConstantPtr> two{ints({1, 2})};
  EXPECT_FALSE(t->update(two, ConstantPtr(), allNames, err));
  EXPECT_EQ(err, "The value for column 'a' has 2 rows; the update needs 1 or 3.");
}

TEST(BasicTable, RemoveRowsInPlace) {
  VectorPtr a = ints({1, 2, 3, 4});
  TablePtr t = Util::createTable({"a", "b"}, {a, doubles({1.5, 2.5, 3.5, 4.5})});
  std::string err;
  ASSERT_TRUE(t->remove(ints({2, 0, 2}), err)) << err;
  EXPECT_EQ(cells(t, "b"), (std::vector<std::string>{"2.5", "4.5"}));
  EXPECT_EQ(a->size(), 2);  // the shared column lost the rows too
  EXPECT_FALSE(t->remove(ints({5}), err));
  EXPECT_EQ(err, "The row position 5 is outside the table of 2 rows.");
  EXPECT_EQ(t->size(), 2);
}

TEST(BasicTable, SortByKeysAndDirections) {
  auto unsorted = [] {
    return Util::createTable({"s", "a"}, {doubles({2, 1, 2, 1, DOUBLE_NULL}), ints({1, 2, 3, 4, 5})});
  };
  TablePtr t = unsorted();
  t->sortBy(nullptr, Util::createString("s"), Util::createBool(1));
  EXPECT_EQ(cells(t, "s"), (std::vector<std::string>{"", "1", "1", "2", "2"}));  // the null first
  EXPECT_EQ(cells(t, "a"), (std::vector<std::string>{"5", "2", "4", "1", "3"}));  // equal keys keep their order
  // a key vector of the table's length, descending
  t->sortBy(nullptr, ints({3, 1, 4, 1, 5}), Util::createBool(0));
  EXPECT_EQ(cells(t, "a"), (std::vector<std::string>{"3", "4", "5", "2", "1"}));

  t = unsorted();
  t->sortBy(nullptr, strings({"s", "a"}), Util::createVectorFrom(DT_BOOL, {Util::createBool(1), Util::createBool(0)}));
  EXPECT_EQ(cells(t, "a"), (std::vector<std::string>{"5", "4", "2", "3", "1"}));
  // a name and a key vector together
  ConstantPtr mixed = Util::createVectorFrom(DT_ANY, {Util::createString("s"), ints({0, 0, 0, 1, 1})});
  t->sortBy(nullptr, mixed, Util::createVectorFrom(DT_BOOL, {Util::createBool(0), Util::createBool(1)}));
  EXPECT_EQ(cells(t, "a"), (std::vector<std::string>{"3", "1", "4", "2", "5"}));

  expectThrows([&] { t->sortBy(nullptr, Util::createString("zz"), ConstantPtr()); },
               "The table has no column named 'zz' to sort by.");
  expectThrows([&] { t->sortBy(nullptr, ints({1, 2}), ConstantPtr()); },
               "A sort key must be a column name or a vector of the table's 5 rows.");
  expectThrows([&] { t->sortBy(nullptr, strings({"s", "a"}), Util::createVectorFrom(DT_BOOL, {Util::createBool(1)})); },
               "The sort order gives 1 directions for 2 sort keys.");
}

// Sorting moves the texts of STRING and BLOB columns into their new order with their
// buffers: every row keeps its texts, and the memory they count neither grows nor shrinks.
TEST(BasicTable, SortByMovesTextsWithTheirRows) {
  const std::string longText(40, 'q');  // longer than a text held inside its object
  TablePtr t = Util::createTable(
      {"k", "s", "b", "sym"},
      {ints({3, 1, 4, 2, 5}), strings({"three " + longText, "one", "", "two " + longText, "five"}),
       texts(DT_BLOB, {"b3", "b1 " + longText, "b4", "", "b5"}), symbols({"c", "a", "d", "b", ""})});
  const long long before = memory_budget::used();
  t->sortBy(nullptr, Util::createString("k"), Util::createBool(1));
  EXPECT_EQ(cells(t, "k"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(cells(t, "s"), (std::vector<std::string>{"one", "two " + longText, "three " + longText, "", "five"}));
  EXPECT_EQ(cells(t, "b"), (std::vector<std::string>{"b1 " + longText, "", "b3", "b4", "b5"}));
  EXPECT_EQ(cells(t, "sym"), (std::vector<std::string>{"a", "b", "c", "d", ""}));
  EXPECT_EQ(memory_budget::used(), before);
  EXPECT_TRUE(t->getColumn("s").as<Vector>()->hasNull());
  t->sortBy(nullptr, Util::createString("k"), Util::createBool(0));
  EXPECT_EQ(cells(t, "s"), (std::vector<std::string>{"five", "", "three " + longText, "two " + longText, "one"}));
  EXPECT_EQ(memory_budget::used(), before);
}

TEST(BasicTable, StructuralEdits) {
  TablePtr t = sample();
  auto* basic = static_cast<BasicTable*>(t.get());
  EXPECT_TRUE(basic->join({ints({7, 8, 9})}, {"c"}));
  EXPECT_EQ(t->getColumnIndex("c"), 3);
  expectThrows([&] { basic->join({ints({1})}, {"e"}); }, "The column 'e' has 1 rows but the table has 3.");
  expectThrows([&] { basic->join({ints({1, 2, 3})}, {"a"}); }, "Duplicate column name 'a'.");

  EXPECT_TRUE(t->reorderColumns({3, 2, 1, 0}));
  EXPECT_EQ(cells(t->keys()), (std::vector<std::string>{"c", "d", "b", "a"}));
  EXPECT_EQ(t->getColumnIndex("a"), 3);
  expectThrows([&] { t->reorderColumns({0, 0, 1, 2}); },
               "A new column order must list every column position of the table exactly once.");

  EXPECT_TRUE(t->replaceColumn(0, ints({0, 0, 0})));
  EXPECT_EQ(cells(t, "c"), (std::vector<std::string>{"0", "0", "0"}));
  std::vector<int> dropped{1, 2};
  EXPECT_TRUE(t->drop(dropped));
  EXPECT_EQ(cells(t->keys()), (std::vector<std::string>{"c", "a"}));
  t->setColumnName(0, "z");
  EXPECT_EQ(t->getColumnIndex("z"), 0);
  EXPECT_EQ(t->getColumnIndex("c"), -1);
  expectThrows([&] { t->setColumnName(0, "a"); }, "Duplicate column name 'a'.");
  EXPECT_TRUE(t->clear());
  EXPECT_EQ(t->size(), 0);
  EXPECT_EQ(t->getColumn(0)->size(), 0);
}

TEST(BasicTable, TextGrid) {
  TablePtr t = Util::createTable({"px", "qty"}, {doubles({1, 2.25}), ints({1, 22})});
  EXPECT_EQ(t->getString(), "px   qty\n---- ---\n1    1\n2.25 22\n");
  EXPECT_EQ(t->getString(1), "2.25, 22");

  VectorPtr many = Util::createIndexVector(0, 25);
  std::string text = Util::createTable({"i"}, {many})->getString();
  EXPECT_NE(text.find("\n9\n...\n15\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n10\n"), std::string::npos);
  EXPECT_NE(text.find("[25 rows x 1 columns]"), std::string::npos);
}

TEST(BasicTable, ScriptColumnNamesMustBeIdentifiers) {
  EXPECT_NO_THROW(column_names::checkIdentifiers({"price", "qty2", "a_b"}));
  expectThrows([] { column_names::checkIdentifiers({"ok", "my col"}); },
               "Invalid column name 'my col': a column name starts with a letter and holds only letters, digits and "
               "'_'.");
  // other creators accept any non-empty unique name
  EXPECT_EQ(Util::createTable({"my col"}, {ints({1})})->getColumnName(0), "my col");
}

TEST(BasicTable, SharedTableTakesConcurrentAppends) {
  TablePtr t = Util::createTable({"a"}, {DT_LONG}, 0, 0);
  t->setShared(true);
  auto writer = [&] {
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(appendError(t, {Util::createLong(i)}), "");
  };
  std::thread first(writer), second(writer);
  first.join();
  second.join();
  EXPECT_EQ(t->size(), 4000);
  EXPECT_EQ(t->getColumn(0)->size(), 4000);
}

}  // namespace vlm::basic_table_test

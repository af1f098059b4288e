// Rows a writer writes straight into a plain table's columns, texts included
// (DirectRows), opened, a row at once (its text given beforehand or as a cell) or as the
// writer's records side by side: the same table as an append of the same values, across
// growth and nulls; each write takes the columns as they are then; whole or nothing when
// texts can't be kept.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/tables/direct_rows.h"
#include "engine/tables/tests/table_test_values.h"
#include "engine_support/memory_budget.h"

namespace vlm::direct_rows_test {

using namespace table_test;

struct Row {
  long long id;
  int n;
  double x;
  long long t;
  std::string s;
};

// (The text column between fixed-width ones: a row it refuses gives back the cells of
// the columns on both sides.)
const std::vector<std::string> kNames = {"id", "s", "n", "x", "t"};
const std::vector<int> kTypes = {DT_LONG, DT_STRING, DT_INT, DT_DOUBLE, DT_TIMESTAMP};

TablePtr makeTable(INDEX room = 1) { return Util::createTable(kNames, kTypes, 0, room); }

std::vector<ConstantPtr> columnsOf(const std::vector<Row>& rows) {
  std::vector<ConstantPtr> out;
  INDEX n = static_cast<INDEX>(rows.size());
  for (size_t c = 0; c < kTypes.size(); ++c) {
    VectorPtr v = Util::createVector(kTypes[c], n, n);
    for (INDEX r = 0; r < n; ++r) {
      const Row& row = rows[static_cast<size_t>(r)];
      if (c == 0) v->setLong(r, row.id);
      if (c == 1) v->setString(r, row.s);
      if (c == 2) v->setInt(r, row.n);
      if (c == 3) v->setDouble(r, row.x);
      if (c == 4) v->setLong(r, row.t);
    }
    out.push_back(v);
  }
  return out;
}

// One row as a writer gives it to appendRow: its cells, their types and null notes, the
// text as a cell (odd ids) or set beforehand.
BasicTable::InPlaceResult appendRow(DirectRows& direct, const Row& row, std::string& errMsg) {
  const bool textCell = row.id % 2 != 0;
  const std::string_view text = row.s;
  const void* values[5] = {&row.id, textCell ? &text : nullptr, &row.n, &row.x, &row.t};
  const int types[5] = {DT_LONG, textCell ? DT_STRING : DT_VOID, DT_INT, DT_DOUBLE, DT_TIMESTAMP};
  const unsigned char nulls[5] = {row.id == LONG_NULL, 0, row.n == INT_NULL, row.x == DOUBLE_NULL, row.t == LONG_NULL};
  // (A text given beforehand is not the row's when the row gives its own.)
  direct.setText(1, 0, textCell ? std::string_view("not this row's") : text);
  return direct.appendRow(values, types, nulls, errMsg);
}

// Rows as a writer gives them to appendRows: side by side (the texts as views beside
// them), the cells of each column a stride apart.
BasicTable::InPlaceResult appendRows(DirectRows& direct, const std::vector<Row>& rows, std::string& errMsg) {
  struct Cells {
    Row row;
    std::string_view text;
  };
  std::vector<Cells> side;
  unsigned char nulls[5] = {0, 0, 0, 0, 0};
  for (const Row& row : rows) {
    side.push_back({row, std::string_view()});
    nulls[0] |= row.id == LONG_NULL;
    nulls[2] |= row.n == INT_NULL;
    nulls[3] |= row.x == DOUBLE_NULL;
    nulls[4] |= row.t == LONG_NULL;
  }
  for (Cells& c : side) c.text = c.row.s;
  const Cells& first = side[0];
  const void* values[5] = {&first.row.id, &first.text, &first.row.n, &first.row.x, &first.row.t};
  const size_t strides[5] = {sizeof(Cells), sizeof(Cells), sizeof(Cells), sizeof(Cells), sizeof(Cells)};
  const int types[5] = {DT_LONG, DT_STRING, DT_INT, DT_DOUBLE, DT_TIMESTAMP};
  return direct.appendRows(static_cast<INDEX>(rows.size()), values, strides, types, nulls, errMsg);
}

// Rows as a writer of records gives them to appendRecords: its records side by side,
// each column's cell a field of a record (the text a view), the nulls left to find.
BasicTable::InPlaceResult appendRecords(DirectRows& direct, const std::vector<Row>& rows, std::string& errMsg) {
  struct Record {
    int n;
    long long id;
    std::string_view s;
    long long t;
    double x;
  };
  std::vector<Record> records;
  for (const Row& row : rows) records.push_back({row.n, row.id, row.s, row.t, row.x});
  const unsigned offsets[5] = {offsetof(Record, id), offsetof(Record, s), offsetof(Record, n), offsetof(Record, x),
                               offsetof(Record, t)};
  return direct.appendRecords(static_cast<INDEX>(rows.size()), records.data(), sizeof(Record), offsets, errMsg);
}

// How a writer hands over a few rows: as cells (appendRow, appendRows) or as records.
enum class Way { Cells, Records };

// Writes the rows as a writer does: one row by appendRow, a few by appendRows (or either
// as records), unless they decline; else (and more rows) opened, written (nulls noted)
// and committed.
BasicTable::InPlaceResult write(DirectRows& direct, const std::vector<Row>& rows, std::string& errMsg,
                                Way way = Way::Cells) {
  INDEX n = static_cast<INDEX>(rows.size());
  if (n == 1 || n < 100) {
    BasicTable::InPlaceResult result = way == Way::Records ? appendRecords(direct, rows, errMsg)
                                       : n == 1            ? appendRow(direct, rows[0], errMsg)
                                                           : appendRows(direct, rows, errMsg);
    if (result != BasicTable::kNotOpened) return result;
  }
  BasicTable::InPlaceResult opened = direct.open(n, errMsg);
  if (opened != BasicTable::kAppended) return opened;
  unsigned char nulls[5] = {0, 0, 0, 0, 0};
  for (INDEX r = 0; r < n; ++r) {
    const Row& row = rows[static_cast<size_t>(r)];
    static_cast<long long*>(direct.room(0))[r] = row.id;
    direct.setText(1, r, row.s);
    static_cast<int*>(direct.room(2))[r] = row.n;
    static_cast<double*>(direct.room(3))[r] = row.x;
    static_cast<long long*>(direct.room(4))[r] = row.t;
    nulls[0] |= row.id == LONG_NULL;
    nulls[2] |= row.n == INT_NULL;
    nulls[3] |= row.x == DOUBLE_NULL;
    nulls[4] |= row.t == LONG_NULL;
  }
  return direct.commit(nulls, errMsg) ? BasicTable::kAppended : BasicTable::kRefused;
}

void expectSameTables(const TablePtr& written, const TablePtr& appended, const std::string& what) {
  ASSERT_EQ(written->size(), appended->size()) << what;
  for (INDEX c = 0; c < written->columns(); ++c) {
    EXPECT_EQ(cells(written->getColumn(c)), cells(appended->getColumn(c))) << what << " column " << c;
    EXPECT_EQ(written->getColumn(c)->getNullFlag(), appended->getColumn(c)->getNullFlag()) << what << " column " << c;
  }
}

// Batches of one to many rows, with and without nulls and long texts, into a table made
// with room for one row (its columns grow again and again, past a megabyte): the table
// holds what an append of the same values gives, null flags included.
TEST(DirectRows, WrittenRowsAreWhatAnAppendOfTheSameValuesGives) {
  std::vector<std::vector<Row>> batches = {
      {{1, 2, 3.5, 4, "a"}},
      {{2, 3, 4.5, 5, ""}, {3, 4, 5.5, 6, "a longer text than a string holds inside itself"}},
      {{5, INT_NULL, 4.5, 5, "c"}, {6, 4, DOUBLE_NULL, LONG_NULL, "d"}, {7, 4, 5.5, 6, ""}},
      {{LONG_NULL, INT_NULL, DOUBLE_NULL, LONG_NULL, ""}},
      {{4, 5, 6.5, 7, "b"}},
  };
  std::vector<Row> many;
  for (int i = 0; i < 70000; ++i) many.push_back({i, i, i * 0.5, 1000LL + i, i % 3 ? "m" : ""});
  batches.push_back(many);
  for (Way way : {Way::Cells, Way::Records}) {
    TablePtr written = makeTable(), appended = makeTable();
    DirectRows direct(static_cast<BasicTable&>(*written), kTypes);
    ASSERT_TRUE(direct.usable());
    for (int round = 0; round < 3; ++round) {
      for (const auto& batch : batches) {
        std::string errMsg;
        ASSERT_EQ(write(direct, batch, errMsg, way), BasicTable::kAppended) << errMsg;
        EXPECT_EQ(appendError(appended, columnsOf(batch)), "");
      }
      expectSameTables(written, appended, "round " + std::to_string(round) + (way == Way::Records ? " records" : ""));
    }
  }
  // Rows that never held a null leave the columns flagged null-free.
  TablePtr clean = makeTable(), cleanAppended = makeTable();
  DirectRows cleanDirect(static_cast<BasicTable&>(*clean), kTypes);
  std::string errMsg;
  ASSERT_EQ(write(cleanDirect, batches[0], errMsg), BasicTable::kAppended);
  ASSERT_EQ(appendError(cleanAppended, columnsOf(batches[0])), "");
  expectSameTables(clean, cleanAppended, "no nulls");
  // Nulls among rows taken side by side (room enough: no column grows) flag their
  // columns, and only those; so does a null of a single record.
  for (Way way : {Way::Cells, Way::Records}) {
    for (size_t batch : {2, 3}) {
      TablePtr sides = makeTable(16), sidesAppended = makeTable(16);
      DirectRows sidesDirect(static_cast<BasicTable&>(*sides), kTypes);
      ASSERT_EQ(write(sidesDirect, batches[batch], errMsg, way), BasicTable::kAppended);
      ASSERT_EQ(appendError(sidesAppended, columnsOf(batches[batch])), "");
      expectSameTables(sides, sidesAppended, "nulls side by side " + std::to_string(batch));
    }
  }
  // Types it does not write leave the rows to the general append.
  TablePtr other = Util::createTable({"a", "b"}, {DT_LONG, DT_SYMBOL}, 0, 1);
  EXPECT_FALSE(DirectRows(static_cast<BasicTable&>(*other), {DT_LONG, DT_SYMBOL}).usable());
}

// Columns replaced, retyped, resized outside or shared with another table between two
// writes, a table shared between threads: each open takes the table's columns as they are
// then, or leaves the rows to the general append with nothing changed.
TEST(DirectRows, EachOpenTakesTheColumnsAsTheyAreThen) {
  std::vector<Row> one = {{7, 8, 9.5, 10, "x"}};
  std::vector<Row> nulls = {{LONG_NULL, INT_NULL, DOUBLE_NULL, LONG_NULL, "n"}};
  std::vector<Row> twoNulls = {nulls[0], nulls[0]};
  std::string errMsg;
  {
    TablePtr t = makeTable();
    DirectRows direct(static_cast<BasicTable&>(*t), kTypes);
    ASSERT_EQ(write(direct, one, errMsg), BasicTable::kAppended);
    ASSERT_TRUE(t->replaceColumn(0, longs({-1})));
    ASSERT_TRUE(t->replaceColumn(1, strings({"y"})));
    ASSERT_EQ(write(direct, one, errMsg), BasicTable::kAppended);
    EXPECT_EQ(cells(t, "id"), (std::vector<std::string>{"-1", "7"}));
    EXPECT_EQ(cells(t, "s"), (std::vector<std::string>{"y", "x"}));
  }
  struct Change {
    const char* what;
    void (*apply)(const TablePtr& t, TablePtr& keep);
  };
  std::vector<Change> changes = {
      {"retyped", [](const TablePtr& t, TablePtr&) { ASSERT_TRUE(t->replaceColumn(0, ints({1}))); }},
      {"text to symbol", [](const TablePtr& t, TablePtr&) { ASSERT_TRUE(t->replaceColumn(1, symbols({"x"}))); }},
      {"resized outside", [](const TablePtr& t, TablePtr&) { t->getColumn(2).as<Vector>()->resize(3); }},
      {"text resized outside", [](const TablePtr& t, TablePtr&) { t->getColumn(1).as<Vector>()->resize(3); }},
      {"shared with a table",
       [](const TablePtr& t, TablePtr& keep) {
         keep = Util::createTable({"x"}, {static_cast<BasicTable&>(*t).shareColumn(3)});
       }},
      {"text shared with a table",
       [](const TablePtr& t, TablePtr& keep) {
         keep = Util::createTable({"s"}, {static_cast<BasicTable&>(*t).shareColumn(1)});
       }},
      {"column dropped", [](const TablePtr& t, TablePtr&) {
         std::vector<int> drop = {2};
         ASSERT_TRUE(t->drop(drop));
       }}};
  for (const Change& change : changes) {
    for (Way way : {Way::Cells, Way::Records}) {
      // (Room for the rows: no column has to grow, which would leave the row to open.)
      TablePtr t = makeTable(16), keep;
      DirectRows direct(static_cast<BasicTable&>(*t), kTypes);
      ASSERT_EQ(write(direct, one, errMsg, way), BasicTable::kAppended) << change.what;
      change.apply(t, keep);
      std::vector<std::vector<std::string>> before;
      std::vector<bool> nullFlags;
      for (INDEX c = 0; c < t->columns(); ++c) {
        before.push_back(cells(t->getColumn(c)));
        nullFlags.push_back(t->getColumn(c)->getNullFlag());
      }
      // (Rows of nulls, one and two at once: a column that took its cells before another
      // declined gives them back, null flag included, whichever of them comes first in
      // the table.)
      for (const std::vector<Row>* rows : {&nulls, &twoNulls}) {
        EXPECT_EQ(write(direct, *rows, errMsg, way), BasicTable::kNotOpened) << change.what;
        for (INDEX c = 0; c < t->columns(); ++c) {
          EXPECT_EQ(cells(t->getColumn(c)), before[c]) << change.what << " " << c;
          EXPECT_EQ(t->getColumn(c)->getNullFlag(), nullFlags[c]) << change.what << " " << c;
        }
      }
    }
  }
}

class DirectRowsFailures : public ::testing::Test {
 protected:
  void TearDown() override { memory_budget::setLimit(0); }
  void leaveTheTableAsItWas(Way way);
};

// A text that can't be kept for want of memory, a column that can't grow: the table keeps
// its rows and nothing else, and takes the next rows as before.
TEST_F(DirectRowsFailures, LeaveTheTableAsItWas) {
  for (Way way : {Way::Cells, Way::Records}) leaveTheTableAsItWas(way);
}

void DirectRowsFailures::leaveTheTableAsItWas(Way way) {
  std::vector<Row> two = {{1, 2, 3.5, 4, "a"}, {6, 7, 8.5, 9, "b"}};
  std::vector<Row> longText = {{11, 12, 13.5, 14, std::string(8 << 20, 'z')}};
  std::vector<Row> wide(200000, Row{1, 1, 1, 1, "w"});
  TablePtr t = makeTable(), expected = makeTable();
  DirectRows direct(static_cast<BasicTable&>(*t), kTypes);
  std::string errMsg;
  ASSERT_EQ(write(direct, two, errMsg, way), BasicTable::kAppended);
  ASSERT_EQ(appendError(expected, columnsOf(two)), "");

  memory_budget::setLimit(memory_budget::used() + (1 << 20));
  EXPECT_EQ(write(direct, longText, errMsg, way), BasicTable::kRefused);
  EXPECT_FALSE(errMsg.empty());
  memory_budget::setLimit(0);
  expectSameTables(t, expected, "after a text out of memory");
  errMsg.clear();
  memory_budget::setLimit(memory_budget::used() + (64 << 10));
  EXPECT_EQ(write(direct, wide, errMsg, way), BasicTable::kRefused);
  EXPECT_FALSE(errMsg.empty());
  memory_budget::setLimit(0);
  expectSameTables(t, expected, "after a column could not grow");

  ASSERT_EQ(write(direct, two, errMsg, way), BasicTable::kAppended);
  ASSERT_EQ(appendError(expected, columnsOf(two)), "");
  expectSameTables(t, expected, "after the failures");
}

}  // namespace vlm::direct_rows_test

// Rows a writer writes straight into a plain table's columns (BasicTable::appendInPlace):
// the same table as an append of the same values, across growth, nulls, text and decimal
// columns, replaced and shared columns; whole or nothing when the rows fail.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/tables/basic_table.h"
#include "engine/tables/tests/table_test_values.h"
#include "engine_support/memory_budget.h"

namespace vlm::rows_in_place_test {

using namespace table_test;

struct Row {
  long long id;
  int n;
  double x;
  long long t;
  char f;
  std::string s;
  long long px;  // unscaled, scale 2
};

constexpr int kScale = 2;
const std::vector<std::string> kNames = {"id", "n", "x", "t", "f", "s", "px"};
const std::vector<int> kTypes = {DT_LONG, DT_INT, DT_DOUBLE, DT_TIMESTAMP, DT_BOOL, DT_STRING, DT_DECIMAL64};

TablePtr makeTable(INDEX capacity = 1) {
  return Util::createTable(kNames, kTypes, 0, capacity, {0, 0, 0, 0, 0, 0, kScale});
}

// The rows as one vector per column, for the general append.
std::vector<ConstantPtr> columnsOf(const std::vector<Row>& rows) {
  std::vector<ConstantPtr> out;
  INDEX n = static_cast<INDEX>(rows.size());
  for (size_t c = 0; c < kTypes.size(); ++c) {
    VectorPtr v = Util::createVector(kTypes[c], n, n, true, c == 6 ? kScale : 0);
    for (INDEX r = 0; r < n; ++r) {
      const Row& row = rows[static_cast<size_t>(r)];
      switch (c) {
        case 0: v->setLong(r, row.id); break;
        case 1: v->setInt(r, row.n); break;
        case 2: v->setDouble(r, row.x); break;
        case 3: v->setLong(r, row.t); break;
        case 4: v->setBool(r, row.f); break;
        case 5: v->setString(r, row.s); break;
        default: {
          long long unscaled = row.px;
          v->setDecimal64(r, kScale, unscaled);
        }
      }
    }
    out.push_back(v);
  }
  return out;
}

// A writer of rows in place: the LONG, INT, DOUBLE and TIMESTAMP columns into the table's
// room, the BOOL, text and decimal columns from vectors of its own.
class Writer {
 public:
  explicit Writer(const TablePtr& table) : table_(static_cast<BasicTable&>(*table)) {
    io_.types = {DT_LONG, DT_INT, DT_DOUBLE, DT_TIMESTAMP, DT_VOID, DT_VOID, DT_VOID};
    io_.nulls.assign(io_.types.size(), 0);
  }

  // `ready` runs once the writer's own vectors are made, before the table is asked.
  BasicTable::InPlaceResult write(const std::vector<Row>& rows, std::string& errMsg, bool failInFill = false,
                                  const std::function<void()>& ready = {}) {
    rows_ = &rows;
    failInFill_ = failInFill;
    io_.room.assign(io_.types.size(), nullptr);
    // Every column's vector of the rows (read only for the columns without room).
    std::vector<ConstantPtr> values = columnsOf(rows);
    if (ready) ready();
    return table_.appendInPlace(static_cast<INDEX>(rows.size()), io_, values, &Writer::fill, this, errMsg);
  }
  const RowsInPlace& io() const { return io_; }

 private:
  static void fill(void* self) { static_cast<Writer*>(self)->fillRows(); }

  template <class T>
  void put(size_t c, INDEX r, T v, bool null) {
    static_cast<T*>(io_.room[c])[r] = v;
    if (null) io_.nulls[c] = 1;
  }

  void fillRows() {
    for (size_t k = 0; k < rows_->size(); ++k) {
      const Row& row = (*rows_)[k];
      INDEX r = static_cast<INDEX>(k);
      put<long long>(0, r, row.id, row.id == LONG_NULL);
      put<int>(1, r, row.n, row.n == INT_NULL);
      put<double>(2, r, row.x, row.x == DOUBLE_NULL);
      put<long long>(3, r, row.t, row.t == LONG_NULL);
      if (failInFill_ && k + 1 == rows_->size()) throw std::runtime_error("the writer failed");
    }
  }

  BasicTable& table_;
  RowsInPlace io_;
  const std::vector<Row>* rows_ = nullptr;
  bool failInFill_ = false;
};

void expectSameTables(const TablePtr& written, const TablePtr& appended, const std::string& what) {
  ASSERT_EQ(written->size(), appended->size()) << what;
  for (INDEX c = 0; c < written->columns(); ++c) {
    EXPECT_EQ(cells(written->getColumn(c)), cells(appended->getColumn(c))) << what << " column " << c;
    EXPECT_EQ(written->getColumn(c)->hasNull(), appended->getColumn(c)->hasNull()) << what << " column " << c;
    EXPECT_EQ(written->getColumn(c)->getNullFlag(), appended->getColumn(c)->getNullFlag()) << what << " column " << c;
  }
}

// Batches of one to many rows, with and without nulls, into a table made with room for one
// row (so the columns grow again and again, also past a megabyte): the table holds what an
// append of the same values gives, null flags included.
TEST(RowsInPlace, WrittenRowsAreWhatAnAppendOfTheSameValuesGives) {
  std::vector<std::vector<Row>> batches = {
      {{1, 2, 3.5, 4, 1, "a", 125}},
      {{2, 3, 4.5, 5, 0, "", -1}, {3, 4, 5.5, 6, 1, "a longer text than a short one holds", 0}},
      {{LONG_NULL, INT_NULL, DOUBLE_NULL, LONG_NULL, CHAR_NULL, "", LONG_NULL}},
      {{4, 5, 6.5, 7, 0, "b", 9}},
  };
  std::vector<Row> many;
  for (int i = 0; i < 70000; ++i) many.push_back({i, i, i * 0.5, 1000LL + i, static_cast<char>(i % 2), "m", i});
  batches.push_back(many);
  TablePtr written = makeTable(), appended = makeTable();
  Writer writer(written);
  for (int round = 0; round < 3; ++round) {
    for (const auto& batch : batches) {
      std::string errMsg;
      ASSERT_EQ(writer.write(batch, errMsg), BasicTable::kAppended) << errMsg;
      EXPECT_EQ(appendError(appended, columnsOf(batch)), "");
    }
    for (size_t c = 0; c < 7; ++c) EXPECT_EQ(writer.io().room[c] != nullptr, c < 4) << c;
    expectSameTables(written, appended, "round " + std::to_string(round));
  }
  // A table whose rows never held a null says so.
  TablePtr clean = makeTable(), cleanAppended = makeTable();
  Writer cleanWriter(clean);
  std::string errMsg;
  ASSERT_EQ(cleanWriter.write(batches[0], errMsg), BasicTable::kAppended);
  ASSERT_EQ(cleanWriter.write(batches[1], errMsg), BasicTable::kAppended);
  for (size_t b = 0; b < 2; ++b) EXPECT_EQ(appendError(cleanAppended, columnsOf(batches[b])), "");
  expectSameTables(clean, cleanAppended, "no nulls");
  for (INDEX c = 0; c < 4; ++c) EXPECT_FALSE(clean->getColumn(c)->getNullFlag()) << c;
}

// Columns replaced, retyped, resized outside or shared with another table between two
// writes: each write takes the table's columns as they are then, or leaves the rows to the
// general append, never writing into a column the table no longer has.
TEST(RowsInPlace, EachWriteTakesTheColumnsAsTheyAreThen) {
  std::vector<Row> one = {{7, 8, 9.5, 10, 1, "x", 11}};
  std::string errMsg;
  {
    TablePtr t = makeTable();
    Writer writer(t);
    ASSERT_EQ(writer.write(one, errMsg), BasicTable::kAppended);
    // A new column of the same type (possibly where the old one was): the rows go there.
    ASSERT_TRUE(t->replaceColumn(0, longs({-1})));
    ASSERT_EQ(writer.write(one, errMsg), BasicTable::kAppended);
    EXPECT_EQ(cells(t, "id"), (std::vector<std::string>{"-1", "7"}));
    ConstantPtr kept = t->getColumn(0);
    ASSERT_TRUE(t->replaceColumn(0, longs({-2, -3})));
    ASSERT_EQ(writer.write(one, errMsg), BasicTable::kAppended);
    EXPECT_EQ(cells(kept), (std::vector<std::string>{"-1", "7"}));  // the replaced column is left alone
    EXPECT_EQ(cells(t, "id"), (std::vector<std::string>{"-2", "-3", "7"}));
    EXPECT_EQ(t->size(), 3);
    // A column of another type: the writer's values no longer fit, nothing is written.
    ASSERT_TRUE(t->replaceColumn(0, ints({1, 2, 3})));
    EXPECT_EQ(writer.write(one, errMsg), BasicTable::kNotOpened);
    EXPECT_EQ(t->size(), 3);
  }
  {
    TablePtr t = makeTable();
    Writer writer(t);
    ASSERT_EQ(writer.write(one, errMsg), BasicTable::kAppended);
    t->getColumn(1).as<Vector>()->resize(3);
    EXPECT_EQ(writer.write(one, errMsg), BasicTable::kNotOpened);
    EXPECT_EQ(t->getColumn(0)->size(), 1);
  }
  {
    TablePtr t = makeTable();
    Writer writer(t);
    ASSERT_EQ(writer.write(one, errMsg), BasicTable::kAppended);
    VectorPtr shared = static_cast<BasicTable&>(*t).shareColumn(2);
    ASSERT_TRUE(shared);
    TablePtr other = Util::createTable({"x"}, {shared});
    EXPECT_EQ(writer.write(one, errMsg), BasicTable::kNotOpened);
    EXPECT_EQ(t->size(), 1);
    EXPECT_EQ(other->size(), 1);
  }
}

class RowsInPlaceFailures : public ::testing::Test {
 protected:
  void TearDown() override { memory_budget::setLimit(0); }
};

// A writer that fails, a text column out of memory, a column that can't grow: the table
// keeps its rows and nothing else, and takes the next rows as before.
TEST_F(RowsInPlaceFailures, LeaveTheTableAsItWas) {
  std::vector<Row> two = {{1, 2, 3.5, 4, 1, "a", 5}, {6, 7, 8.5, 9, 0, "b", 10}};
  std::vector<Row> longText = {{11, 12, 13.5, 14, 1, std::string(8 << 20, 'z'), 15}};
  std::vector<Row> wide(200000, Row{1, 1, 1, 1, 1, "w", 1});
  TablePtr t = makeTable(), expected = makeTable();
  Writer writer(t);
  std::string errMsg;
  ASSERT_EQ(writer.write(two, errMsg), BasicTable::kAppended);
  ASSERT_EQ(appendError(expected, columnsOf(two)), "");

  EXPECT_THROW(writer.write(two, errMsg, true), std::runtime_error);
  expectSameTables(t, expected, "after the writer failed");

  auto limit = [](long long room) { return [room] { memory_budget::setLimit(memory_budget::used() + room); }; };
  EXPECT_EQ(writer.write(longText, errMsg, false, limit(1 << 20)), BasicTable::kRefused);
  EXPECT_FALSE(errMsg.empty());
  expectSameTables(t, expected, "after a text out of memory");
  memory_budget::setLimit(0);
  errMsg.clear();
  EXPECT_EQ(writer.write(wide, errMsg, false, limit(64 << 10)), BasicTable::kRefused);
  EXPECT_FALSE(errMsg.empty());
  expectSameTables(t, expected, "after a column could not grow");
  memory_budget::setLimit(0);

  ASSERT_EQ(writer.write(two, errMsg), BasicTable::kAppended);
  ASSERT_EQ(appendError(expected, columnsOf(two)), "");
  expectSameTables(t, expected, "after the failures");
}

}  // namespace vlm::rows_in_place_test

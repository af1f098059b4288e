// Keyed and indexed tables: unique keys, upserting appends, lookups.
#include <gtest/gtest.h>

#include "engine/tables/keyed_table.h"
#include "engine/tables/tests/table_test_values.h"

namespace vlm::keyed_table_test {

using namespace table_test;

// key (sym, day) -> px: (1, 1), (1, 2), (2, 1)
ObjectPtr<KeyedTable> quotes() {
  return new KeyedTable({ints({1, 1, 2}), ints({1, 2, 1}, DT_DATE), doubles({10, 20, 30})}, {"sym", "day", "px"},
                        {"sym", "day"});
}

TEST(KeyedTable, AppendOfAKnownKeyUpdatesTheRow) {
  ObjectPtr<KeyedTable> t = quotes();
  EXPECT_EQ(t->getTableType(), KEYEDTBL);
  EXPECT_EQ(t->getKeyColumnCount(), 2);
  EXPECT_EQ(t->getKeyColumnIndex(1), 1);

  std::vector<ConstantPtr> rows{longs({2, 3, 3}), ints({1, 5, 5}, DT_DATE), doubles({31, 50, 51})};
  INDEX inserted = 0;
  std::string err;
  ASSERT_TRUE(t->append(rows, inserted, err)) << err;
  EXPECT_EQ(inserted, 1);  // (2,1) updated; (3,5) given twice: one row, the last value
  EXPECT_EQ(cells(TablePtr(t), "px"), (std::vector<std::string>{"10", "20", "31", "51"}));
  EXPECT_EQ(cells(t->findRows({ints({3, 1, 9}), ints({5, 2, 1}, DT_DATE)})), (std::vector<std::string>{"3", "1", "-1"}));
  expectThrows([&] { t->findRows({ints({3}), ints({5})}); },
               "The column 'day' has type DATE and can't take a value of type INT.");
}

TEST(KeyedTable, LatestKeyedTablesKeepTheRowOfTheLatestTime) {
  // sym -> (time, px): 1 -> (10, 1), 2 -> (20, 2)
  for (TABLE_TYPE type : {KEYEDTBL, INDEXEDTBL}) {
    TablePtr t = KeyedTable::latest({ints({1, 2}), ints({10, 20}), doubles({1, 2})}, {"sym", "time", "px"}, {"sym"},
                                    "time", type);
    EXPECT_EQ(t->getTableType(), type);
    // key 1: 5 is older (refused), then 12 and 11 (12 wins); key 2: equal time replaces;
    // key 3 new twice: the later time wins whatever the order; key 4: a null time is older
    std::vector<ConstantPtr> rows{ints({1, 1, 1, 2, 3, 3, 4, 4}), ints({5, 12, 11, 20, 7, 3, INT_NULL, 1}),
                                  doubles({9, 3, 4, 5, 6, 7, 8, 9})};
    INDEX inserted = 0, updated = 0;
    std::string err;
    ASSERT_TRUE(t->upsert(rows, false, inserted, updated, err)) << err;
    EXPECT_EQ(inserted, 2);
    EXPECT_EQ(cells(t, "time"), (std::vector<std::string>{"12", "20", "7", "1"}));
    EXPECT_EQ(cells(t, "px"), (std::vector<std::string>{"3", "5", "6", "9"}));
  }
  expectThrows([] { KeyedTable::latest({ints({1}), ints({1})}, {"sym", "t"}, {"sym"}, "sym", KEYEDTBL); },
               "The time column 'sym' can't be a key column.");
  expectThrows([] { KeyedTable::latest({ints({1}), doubles({1})}, {"sym", "t"}, {"sym"}, "nope", KEYEDTBL); },
               "The time column 'nope' is not a column of the table.");
}

TEST(KeyedTable, UpsertCanKeepStoredValuesOverNulls) {
  ObjectPtr<KeyedTable> t = quotes();
  std::vector<ConstantPtr> rows{ints({1, 4}), ints({1, 1}, DT_DATE), doubles({DOUBLE_NULL, DOUBLE_NULL})};
  INDEX inserted = 0, updated = 0;
  std::string err;
  ASSERT_TRUE(t->upsert(rows, true, inserted, updated, err)) << err;
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(updated, 1);
  EXPECT_EQ(t->get(2, 0)->getDouble(), 10);
  EXPECT_TRUE(t->get(2, 3)->isNull());
  ASSERT_TRUE(t->upsert(rows, false, inserted, err)) << err;
  EXPECT_TRUE(t->get(2, 0)->isNull());
}

TEST(KeyedTable, KeysStayUniqueThroughEdits) {
  ObjectPtr<KeyedTable> t = quotes();
  std::string err;
  ASSERT_TRUE(t->remove(ints({0}), err)) << err;
  EXPECT_EQ(cells(t->findRows({ints({2}), ints({1}, DT_DATE)})), (std::vector<std::string>{"1"}));
  t->sortBy(nullptr, Util::createString("px"), Util::createBool(0));
  EXPECT_EQ(cells(t->findRows({ints({2, 1}), ints({1, 2}, DT_DATE)})), (std::vector<std::string>{"0", "1"}));

  std::vector<ConstantPtr> values{ints({9}, DT_DATE)};
  std::vector<std::string> names{"day"};
  EXPECT_FALSE(t->update(values, ints({0}), names, err));
  EXPECT_EQ(err, "The key column 'day' of a keyed table can't be updated.");
  // Nor changed in place (t.day = v, t.day[i] = v), which would go past the index.
  expectThrows([&] { t->columnToChange(1); }, "The key column 'day' of a keyed table can't be updated.");
  EXPECT_EQ(t->columnToChange(2).get(), t->getColumn(2).get());
  std::vector<int> dropKey{0};
  expectThrows([&] { t->drop(dropKey); }, "The key column 'sym' of a keyed table can't be dropped.");

  EXPECT_TRUE(t->reorderColumns({2, 1, 0}));
  EXPECT_EQ(t->getKeyColumnIndex(0), 2);
  std::vector<ConstantPtr> row{doubles({7}), ints({2}, DT_DATE), ints({1})};
  INDEX inserted = 0;
  ASSERT_TRUE(t->append(row, inserted, err)) << err;
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(t->size(), 2);
}

// Its key columns, however reached, refuse any change made from outside the table (the
// index reads their values); its other columns take changes of their values, and a copy
// of a key column is free. A key column let go (the table ends) is free.
TEST(KeyedTable, ItsKeyColumnsRefuseEveryChangeFromOutside) {
  ObjectPtr<KeyedTable> t = quotes();
  auto outside = [](const ConstantPtr& column, Vector::Change change) -> std::string {
    try {
      static_cast<const Vector&>(*column).checkChange(change, "f");
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  VectorPtr day = t->getColumn(1).as<Vector>();
  for (Vector::Change change : {Vector::Change::kValues, Vector::Change::kLength}) {
    EXPECT_EQ(outside(day, change), "The key column 'day' of a keyed table can't be updated.");
    EXPECT_EQ(outside(t->values()->get(0), change), "The key column 'sym' of a keyed table can't be updated.");
    EXPECT_EQ(outside(day->getValue(), change), "");
  }
  EXPECT_EQ(outside(t->getColumn(2), Vector::Change::kValues), "");
  EXPECT_EQ(outside(t->getColumn(2), Vector::Change::kLength),
            "f: the column [px] of a table can't change its length; change the rows of the table instead.");
  EXPECT_TRUE(t->reorderColumns({2, 1, 0}));
  t->setColumnName(1, "date");
  EXPECT_EQ(outside(day, Vector::Change::kValues), "The key column 'date' of a keyed table can't be updated.");
  t = nullptr;
  EXPECT_EQ(outside(day, Vector::Change::kLength), "");
}

// Removals of a few rows and of many (one range, or rows here and there), between appends
// of new keys: every key is found at its own row, and a removed one nowhere until it comes
// back as a new row.
VectorPtr intVector(const std::vector<int>& values) {
  VectorPtr vec = Util::createVector(DT_INT, 0, static_cast<INDEX>(values.size()));
  vec->appendInt(values.data(), static_cast<int>(values.size()));
  return vec;
}

TEST(KeyedTable, EveryKeyFindsItsRowThroughRemovalsAndAppends) {
  std::vector<int> keys;  // the keys in row order
  for (int k = 0; k < 3000; ++k) keys.push_back(k);
  ObjectPtr<KeyedTable> t = new KeyedTable({intVector(keys), intVector(keys)}, {"k", "x"}, {"k"});
  std::string err;
  int next = 3000;
  for (int step = 0; step < 12; ++step) {
    // Every fifth, or every other, of 600 rows from a place that moves on with the steps;
    // at times a few rows only.
    std::vector<int> positions, removedKeys;
    const int stride = step % 3 == 2 ? 2 : 5, from = (step * 37) % 50;
    for (int p = from; p < from + 600 && p < static_cast<int>(keys.size()); p += stride) positions.push_back(p);
    if (step % 4 == 1) positions.resize(std::min<size_t>(positions.size(), 3));
    ASSERT_FALSE(positions.empty());
    for (int p : positions) removedKeys.push_back(keys[p]);
    ASSERT_TRUE(t->remove(intVector(positions), err)) << err;
    for (auto p = positions.rbegin(); p != positions.rend(); ++p) keys.erase(keys.begin() + *p);
    std::vector<int> added{next++, next++, removedKeys.front()};  // two new keys, a removed one back
    INDEX inserted = 0;
    std::vector<ConstantPtr> rows{intVector(added), ints({1, 2, 3})};
    ASSERT_TRUE(t->append(rows, inserted, err)) << err;
    ASSERT_EQ(inserted, 3);
    keys.insert(keys.end(), added.begin(), added.end());
    ASSERT_EQ(t->size(), static_cast<INDEX>(keys.size()));
    std::vector<std::string> expected;
    for (size_t row = 0; row < keys.size(); ++row) expected.push_back(std::to_string(row));
    expected.push_back("-1");
    std::vector<int> probe = keys;
    probe.push_back(removedKeys.back() == removedKeys.front() ? -5 : removedKeys.back());
    ASSERT_EQ(cells(t->findRows({intVector(probe)})), expected) << "step " << step;
  }
}

TEST(KeyedTable, TextKeysMatchAcrossStringAndSymbol) {
  ObjectPtr<KeyedTable> t = new KeyedTable({symbols({"IBM", "MSFT"}), doubles({1, 2})}, {"sym", "px"}, {"sym"});
  std::vector<ConstantPtr> rows{strings({"MSFT", "AAPL"}), doubles({3, 4})};
  INDEX inserted = 0;
  std::string err;
  ASSERT_TRUE(t->append(rows, inserted, err)) << err;
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(cells(TablePtr(t), "px"), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(cells(t->findRows({strings({"AAPL", "IBM", "GOOG"})})), (std::vector<std::string>{"2", "0", "-1"}));
}

TEST(KeyedTable, CreationRefusesRepeatedKeys) {
  expectThrows([] { KeyedTable({ints({1, 2, 1})}, {"k"}, {"k"}); },
               "The rows 0 and 2 of the keyed table have the same key.");
  expectThrows([] { KeyedTable({ints({1})}, {"k"}, {"x"}); }, "The key column 'x' is not a column of the table.");
  expectThrows([] { KeyedTable({ints({1})}, {"k"}, {}); }, "A keyed table needs at least one key column.");
}

TEST(KeyedTable, IndexedTableKeepsItsKindInCopies) {
  ObjectPtr<IndexedTable> t = new IndexedTable({ints({1, 2}), doubles({1, 2})}, {"k", "v"}, {"k"});
  EXPECT_EQ(t->getTableType(), INDEXEDTBL);
  TablePtr copy = t->getValue().as<Table>();
  EXPECT_EQ(copy->getTableType(), INDEXEDTBL);
  EXPECT_NE(dynamic_cast<IndexedTable*>(copy.get()), nullptr);
  TablePtr empty = t->getInstance().as<Table>();
  EXPECT_EQ(empty->getKeyColumnCount(), 1);
  std::vector<ConstantPtr> row{ints({2}), doubles({5})};
  INDEX inserted = 0;
  std::string err;
  ASSERT_TRUE(copy->append(row, inserted, err));
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(t->get(1, 1)->getDouble(), 2);  // the copy shares nothing
}

}  // namespace vlm::keyed_table_test

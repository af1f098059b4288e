// Defaults of the table base that derived tables inherit.
#include <gtest/gtest.h>

#include "engine/tables/tests/table_test_values.h"

namespace vlm::table_defaults_test {

using table_test::expectThrows;

// A table that implements only what the base requires, plus an append that records
// its calls, like a table that forwards appended rows elsewhere.
class AppendOnlyTable : public Table {
 public:
  ConstantPtr getValue() const override { return ConstantPtr(const_cast<AppendOnlyTable*>(this)); }
  INDEX size() const override { return 0; }
  INDEX columns() const override { return 0; }
  const std::string& getColumnName(INDEX) const override { return DEMPTY; }
  TABLE_TYPE getTableType() const override { return BASICTBL; }
  using Table::append;
  // Declaring this overload hides the base's other appends by name; the using-declaration above
  // keeps the one with a heap callable. The number of values is reported as the inserted rows, so
  // a test can see that its values arrived.
  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override {
    ++appends;
    insertedRows = static_cast<INDEX>(values.size());
    return true;
  }
  int appends = 0;
};

// Most arguments are null or empty, so each refusal has to come before any use of them.
TEST(TableDefaults, UnsupportedOperationsThrowTheirMessages) {
  AppendOnlyTable t;
  std::vector<ConstantPtr> values;
  INDEX inserted = 0, updated = 0;
  std::string err;
  // This text doesn't follow the "Table::name() not supported" pattern of the others. expectThrows
  // compares whole strings, so it has to match letter for letter.
  expectThrows([&] { t.getColumnRef(0); }, "unsupport table getColumnRef.");
  expectThrows([&] { t.upsert(values, false, inserted, err); }, "Table::upsert() not supported");
  expectThrows([&] { t.upsert(values, true, inserted, updated, err); }, "Table::upsert() not supported");
  // The overloads of remove and update that take an SQLContextPtr throw; those that take an error
  // text return false instead, as RowEditsReportRefusalInTheErrorText checks.
  expectThrows([&] { t.remove(nullptr, SQLContextPtr(), ConstantPtr()); }, "Table::remove() not supported");
  expectThrows([&] { t.update(nullptr, SQLContextPtr(), ConstantPtr(), ConstantPtr(), ConstantPtr()); },
               "Table::update() not supported");
  expectThrows([&] { t.sortBy(nullptr, ConstantPtr(), ConstantPtr()); }, "Table::sortBy() not supported");
  expectThrows([&] { t.getKeyColumnIndex(0); }, "Table::getKeyColumnIndex() not supported");
  expectThrows([&] { t.getKeyTimeColumnIndex(); }, "Table::getKeyTimeColumnIndex() not supported");
  expectThrows([&] { t.getPartitionCount(); }, "Table::getPartitionCount() not supported");
  expectThrows([&] { t.segmentExists(ConstantPtr()); }, "Table::segmentExists() not supported");
  long long messageId = 0;
  expectThrows([&] { t.retrieveMessage(0, 1, true, ConstantPtr(), messageId); },
               "Table::retrieveMessage() not supported");
  expectThrows([&] { t.transferAsString(true); }, "Table::transferAsString() not supported");
  expectThrows([&] { t.isSortedOnColumn(0); }, "Table::isSortedOnColumn() not supported");
  expectThrows([&] { t.getColumn(0); }, "Table::getColumn() not supported");
  // Its columns are not its own storage: a change in place would be lost.
  expectThrows([&] { t.columnToChange(0); }, "The columns of this table can't be changed in place.");
  expectThrows([&] { t.setGlobalPartition(ConstantPtr(), "date"); }, "Table::setGlobalPartition() not supported");
  expectThrows([&] { t.getSegment(nullptr, ConstantPtr()); }, "Table::getSegment() not supported");
  expectThrows([&] { t.getSegment(nullptr, ConstantPtr(), ConstantPtr()); }, "Table::getSegment() not supported");
  expectThrows([&] { t.getEmptySegment(); }, "Table::getEmptySegment() not supported");
  expectThrows([&] { t.getFilter(); }, "Table::getFilter() not supported");
  expectThrows([&] { t.getBlockStartIdxsSize(); }, "Table::getBlockStartIdxsSize() not supported");
  expectThrows([&] { t.filterTopKVector(ConstantPtr(), 3, true); }, "Table::filterTopKVector() not supported");
  expectThrows([&] { t.setCastIotAnyCol(true); }, "Table::setCastIotAnyCol() not supported");
  // These questions have an answer for a plain table and don't throw: no global partition, no key
  // columns, and none of the three abilities.
  EXPECT_FALSE(t.getGlobalPartition());
  EXPECT_EQ(t.getKeyColumnCount(), 0);
  EXPECT_FALSE(t.isAppendable() || t.isEditable() || t.isSchemaEditable());
}

TEST(TableDefaults, RowEditsReportRefusalInTheErrorText) {
  AppendOnlyTable t;
  std::vector<ConstantPtr> values;
  std::vector<std::string> names;
  std::string err;
  EXPECT_FALSE(t.update(values, ConstantPtr(), names, err));
  EXPECT_EQ(err, "Table::update() not supported");
  EXPECT_FALSE(t.remove(ConstantPtr(), err));
  // The same string is used for both calls, so the second refusal must replace the first text, not
  // add to it.
  EXPECT_EQ(err, "Table::remove() not supported");
}

TEST(TableDefaults, StructuralEditsAnswerFalse) {
  AppendOnlyTable t;
  std::vector<int> cols{0};
  // These edits neither throw nor fill in an error text, so the returned false is the caller's one
  // sign of refusal. clear answers false even though this table reports no rows.
  EXPECT_FALSE(t.join({}));
  EXPECT_FALSE(t.clear());
  EXPECT_FALSE(t.reorderColumns({0}));
  EXPECT_FALSE(t.replaceColumn(0, ConstantPtr()));
  EXPECT_FALSE(t.drop(cols));
}

TEST(TableDefaults, HeapAppendForwardsToThePlainAppend) {
  AppendOnlyTable t;
  // Three null values are enough, since the recording append counts them without reading them.
  std::vector<ConstantPtr> values(3);
  INDEX inserted = 0;
  std::string err;
  // The class has no append with a heap of its own, so the base's runs and must call the override:
  // one call recorded, and its count of 3 passed back through the reference.
  EXPECT_TRUE(t.append(nullptr, values, inserted, err));
  EXPECT_EQ(t.appends, 1);
  EXPECT_EQ(inserted, 3);
  EXPECT_TRUE(err.empty());
}

TEST(TableDefaults, RenameOnlyTemporaryOrPlaceholderNamedTables) {
  struct Case {
    bool temporary, pending, renamed;
  };
  // All four combinations of the two flags: either one allows the rename, and it is refused when
  // neither is set.
  for (Case c : {Case{true, false, true}, Case{false, true, true}, Case{true, true, true}, Case{false, false, false}}) {
    AppendOnlyTable t;
    t.setName("old");
    t.setTemporary(c.temporary);
    t.setNamePending(c.pending);
    EXPECT_EQ(t.rename("fresh"), c.renamed);
    EXPECT_EQ(t.getName(), c.renamed ? "fresh" : "old");
    // This expects false in all four cases: wherever the name was pending the rename succeeds, and
    // success must clear the flag.
    EXPECT_EQ(t.isNamePending(), c.pending && !c.renamed);
  }
}

TEST(TableDefaults, FlagBitsAndScript) {
  AppendOnlyTable t;
  t.setName("trades");
  EXPECT_EQ(t.getScript(), "trades");
  EXPECT_EQ(t.getRawType(), DT_DICTIONARY);
  EXPECT_EQ(t.getForm(), DF_TABLE);

  t.setTableFlags(tableflags::READONLY);
  // setExpired returns the flags after the change and touches its own bit alone, so READONLY
  // survives both setting and clearing.
  EXPECT_EQ(t.setExpired(true), tableflags::READONLY | tableflags::EXPIRED);
  EXPECT_TRUE(t.isExpired());
  EXPECT_EQ(t.setExpired(false), tableflags::READONLY);
  EXPECT_FALSE(t.isExpired());

  // A table has no lock until it is shared, so code that locks has to expect a null pointer here.
  EXPECT_EQ(t.getTableLock(), nullptr);
  t.setShared(true);
  EXPECT_TRUE(t.isSharedTable());
  // ASSERT, because the lines below dereference the lock.
  ASSERT_NE(t.getTableLock(), nullptr);
  std::lock_guard<std::recursive_mutex> held(*t.getTableLock());
  std::lock_guard<std::recursive_mutex> again(*t.getTableLock());  // recursive: operations may lock inside
}

}  // namespace vlm::table_defaults_test

// What code that keeps its own tables relies on: appends that fail say why, appends of
// a table, a view or a row tuple given as the only value, a sort that keeps the order
// of equal keys, and vectors that change size in place.
#include <gtest/gtest.h>

#include "engine/tables/keyed_table.h"
#include "engine/tables/sub_table.h"
#include "engine/tables/tests/table_test_values.h"
#include "engine/values/fixed_vector.h"

namespace vlm::table_contracts_test {

using namespace table_test;

// An INT column whose appends fail without a text, as a failing callback may.
class SilentlyFailingColumn : public FixedVector<int> {
 public:
  SilentlyFailingColumn() : FixedVector<int>(DT_INT, 0, 0) {}
  // The empty text gives the table no reason to pass on, so it has to supply one itself.
  bool append(const ConstantPtr&, INDEX, INDEX) override { throw RuntimeException(""); }
};

TEST(TableContracts, AppendsThatFailSayWhy) {
  TablePtr silent = Util::createTable({"a"}, {ConstantPtr(new SilentlyFailingColumn())});
  silent->setName("trades");
  // The column's exception doesn't reach the caller: append returns false, with a text that names
  // the table. Had the text stayed empty, appendError would answer "refused without a message".
  EXPECT_EQ(appendError(silent, {ints({1})}), "The append to table 'trades' failed.");
  EXPECT_EQ(silent->size(), 0);

  // Both tables start with one row, so a size of 1 after a refusal shows that nothing was added.
  auto basic = [] { return Util::createTable({"sym", "px"}, {strings({"a"}), doubles({1})}); };
  auto keyed = []() -> TablePtr { return new KeyedTable({strings({"a"}), doubles({1})}, {"sym", "px"}, {"sym"}); };
  // A row tuple with one cell for a table of two columns.
  VectorPtr shortRow = Util::createVector(DT_ANY, 0, 1);
  shortRow->append(Util::createString("b"));
  // A tuple that holds a table with the single column "x": it is neither a row of two cells nor a
  // table with the columns "sym" and "px".
  VectorPtr listOfOtherTable = Util::createVector(DT_ANY, 0, 1);
  listOfOtherTable->append(Util::createTable({"x"}, {ints({1})}));
  // The other entries are one column where two are needed, text for the DOUBLE column, a table of
  // the wrong columns, and columns of 2 and 1 rows. The traced index points into this list.
  const std::vector<std::vector<ConstantPtr>> refused = {
      {strings({"b"})},
      {strings({"b"}), strings({"x"})},
      {shortRow},
      {listOfOtherTable},
      {Util::createTable({"x"}, {ints({1})})},
      {strings({"b", "c"}), doubles({1})},
  };
  // Each lambda has a type of its own, so both are wrapped in std::function to fit in one braced
  // list.
  for (auto make : {std::function<TablePtr()>(basic), std::function<TablePtr()>(keyed)}) {
    for (size_t i = 0; i < refused.size(); ++i) {
      SCOPED_TRACE(i);
      TablePtr t = make();
      INDEX inserted = -1;
      std::string message;
      // append takes its values by non-const reference; a copy for each call keeps the list intact
      // for the second table.
      std::vector<ConstantPtr> values = refused[i];
      EXPECT_FALSE(t->append(values, inserted, message));
      EXPECT_FALSE(message.empty());
      EXPECT_EQ(t->size(), 1);
    }
  }
}

TEST(TableContracts, AppendTakesATableAViewOrARowAsItsOnlyValue) {
  TablePtr source = Util::createTable({"sym", "px"}, {strings({"a", "b", "c"}), doubles({1, 2, 3})});
  TablePtr t = source->getInstance().as<Table>();
  VectorPtr row = Util::createVector(DT_ANY, 0, 2);
  row->append(Util::createString("z"));
  row->append(Util::createDouble(9));
  EXPECT_EQ(appendError(t, {source}), "");
  EXPECT_EQ(appendError(t, {new SubTable(source, 1, 2)}), "");
  EXPECT_EQ(appendError(t, {row}), "");
  // The three appends in order: a, b, c from the table, b, c from rows 1 and 2 of the view, and z
  // from the tuple.
  EXPECT_EQ(cells(t, "sym"), (std::vector<std::string>{"a", "b", "c", "b", "c", "z"}));
  EXPECT_EQ(cells(t, "px"), (std::vector<std::string>{"1", "2", "3", "2", "3", "9"}));
}

TEST(TableContracts, SortingKeepsTheOrderOfEqualKeys) {
  // Enough rows for the sort's block and parallel paths; few keys, so most rows tie.
  const INDEX n = 300000;
  VectorPtr key = Util::createVector(DT_INT, n), text = Util::createVector(DT_STRING, 0, n),
            seq = Util::createVector(DT_LONG, n);
  for (INDEX i = 0; i < n; ++i) {
    // Multiplied in 64 bits, since 299999 * 7919 is above the largest 32-bit int. 7919 % 13 is 2,
    // so the keys run 0, 2, 4, ... and each of the 13 comes back every 13 rows.
    key->setInt(i, static_cast<int>((i * 7919LL) % 13));
    // The original row number, by which rows with equal keys are checked after the sort.
    seq->setLong(i, i);
  }
  for (INDEX i = 0; i < n; ++i) {
    // 31 % 5 is 1, so the letters cycle from a to e and each is shared by 60000 rows.
    std::string s(1, static_cast<char>('a' + (i * 31LL) % 5));
    text->appendString(&s, 1);
  }
  for (bool ascending : {true, false}) {
    for (const char* by : {"key", "text"}) {
      SCOPED_TRACE(std::string(by) + (ascending ? " ascending" : " descending"));
      TablePtr t = Util::createTable({"key", "text", "seq"}, {key->getValue(), text->getValue(), seq->getValue()});
      t->sortBy(nullptr, Util::createString(by), Util::createBool(ascending));
      ConstantPtr k = t->getColumn(by), s = t->getColumn("seq");
      for (INDEX i = 1; i < n; ++i) {
        int order = k->compare(i - 1, k->get(i));
        // ASSERT ends the test at the first wrong row instead of reporting up to 300000 of them.
        ASSERT_TRUE(ascending ? order <= 0 : order >= 0) << i;
        if (order == 0) {
          // Ties must stay in their original order when sorting descending too, so a reversed
          // ascending result would fail: rows 0 and 13 both have key 0, and row 0 comes first in
          // either direction.
          ASSERT_LT(s->getLong(i - 1), s->getLong(i)) << i;
        }
      }
    }
  }
}

TEST(TableContracts, VectorsChangeSizeInPlace) {
  for (int type : {DT_INT, DT_DOUBLE, DT_STRING, DT_ANY}) {
    SCOPED_TRACE(getDataTypeName(type));
    // Created with room for 3 elements, so the resize to 6 has to go beyond the capacity asked
    // for.
    VectorPtr v = Util::createVector(type, 3, 3);
    // The INT value 7 is also set into the DOUBLE and ANY vectors, and must read back as "7" from
    // each.
    v->set(1, type == DT_STRING ? Util::createString("x") : Util::createInt(7));
    TablePtr t = Util::createTable({"c"}, {v});
    ASSERT_TRUE(v->resize(6));
    EXPECT_EQ(v->size(), 6);
    // Rows added by a resize are null, while those before them keep their values.
    EXPECT_TRUE(v->isNull(5));
    EXPECT_EQ(v->get(1)->getString(), type == DT_STRING ? "x" : "7");
    ASSERT_TRUE(v->resize(2));
    EXPECT_EQ(v->size(), 2);
    EXPECT_EQ(t->getColumn(0).get(), v.get());  // the same object the table holds
  }
}

}  // namespace vlm::table_contracts_test

// Views of a range or a list of rows of a table.
#include <gtest/gtest.h>

#include "engine/tables/sub_table.h"
#include "engine/tables/tests/table_test_values.h"

namespace vlm::sub_table_test {

using namespace table_test;

// Both columns follow the row number, 10 + i in "a" and i + 0.5 in "s", so an expected cell tells
// which source row a view has read.
TablePtr source() {
  return Util::createTable({"a", "s"}, {ints({10, 11, 12, 13, 14}), doubles({0.5, 1.5, 2.5, 3.5, 4.5})});
}

TEST(SubTable, RangeViewMovesWithoutCopying) {
  TablePtr src = source();
  ObjectPtr<SubTable> view = new SubTable(src, 1, 2);
  EXPECT_EQ(view->getTableType(), SUBTBL);
  EXPECT_EQ(view->size(), 2);
  EXPECT_EQ(view->columns(), 2);
  EXPECT_EQ(cells(view->getColumn("a")), (std::vector<std::string>{"11", "12"}));

  view->reset(3, 2);
  EXPECT_EQ(view->size(), 2);
  // get takes the column first and the row second: column 1, view row 0, which is source row 3
  // after the reset to (3, 2).
  EXPECT_EQ(view->get(1, 0)->getString(), "3.5");
  EXPECT_EQ(view->getRow(1)->getMember(Util::createString("a"))->getInt(), 14);

  // the view reads the source as it is now
  src->getColumn(0)->setInt(3, 99);
  EXPECT_EQ(view->get(0, 0)->getInt(), 99);

  // An empty range is a valid view, and its columns are empty vectors rather than an error.
  view->reset(0, 0);
  EXPECT_EQ(view->size(), 0);
  EXPECT_EQ(view->getColumn(0)->size(), 0);
}

TEST(SubTable, ResetOutsideTheSourceIsRefusedAndKeepsTheView) {
  ObjectPtr<SubTable> view = new SubTable(source(), 0, 1);
  // The range is half open: offset 4 plus 2 rows ends at 6, past the 5 rows there are. The view
  // must still show source row 0 afterwards.
  expectThrows([&] { view->reset(4, 2); }, "The sub table rows [4, 6) are outside its source table of 5 rows.");
  EXPECT_EQ(view->size(), 1);
  EXPECT_EQ(view->get(0, 0)->getInt(), 10);
  // The bound is the view's own size of 1, although the source does have a row 1.
  expectThrows([&] { view->get(0, 1); }, "The row position 1 is outside the table of 1 rows.");
  expectThrows([] { SubTable(source(), -1, 1); }, "The sub table rows [-1, 0) are outside its source table of 5 rows.");
}

TEST(SubTable, IndexViewFollowsItsIndexVector) {
  VectorPtr rows = Util::createIndexVector(0, 0);
  ObjectPtr<SubTable> view = new SubTable(source(), rows);
  EXPECT_EQ(view->size(), 0);
  int more[] = {4, 1};
  rows->appendInt(more, 2);  // positions appended later show in the view
  EXPECT_EQ(view->size(), 2);
  // The rows come in the order of the index vector, not of the source: positions 4 and 1 give 4.5
  // before 1.5.
  EXPECT_EQ(cells(view->getColumn("s")), (std::vector<std::string>{"4.5", "1.5"}));
  EXPECT_EQ(view->getSourceRow(0), 4);

  view->reset(ints({2}));
  EXPECT_EQ(cells(view->getColumn("a")), (std::vector<std::string>{"12"}));
  // Refused for its type, although the value 1 would be a position inside the source.
  expectThrows([&] { view->reset(doubles({1})); },
               "The rows of a sub table must be given as an integral vector of positions.");
}

TEST(SubTable, CopiesAndAppendsReadTheViewedRows) {
  TablePtr src = source();
  ObjectPtr<SubTable> view = new SubTable(src, 3, 2);
  TablePtr copy = view->getValue().as<Table>();
  // The copy is a basic table with the two viewed rows, not another view.
  EXPECT_EQ(copy->getTableType(), BASICTBL);
  EXPECT_EQ(cells(copy, "a"), (std::vector<std::string>{"13", "14"}));

  TablePtr target = src->getInstance().as<Table>();
  EXPECT_EQ(appendError(target, {view}), "");
  // Moving the view between appends leaves the rows already appended alone: 3.5 and 4.5 come from
  // rows 3 and 4, then 0.5 from row 0.
  view->reset(0, 1);
  EXPECT_EQ(appendError(target, {view}), "");
  EXPECT_EQ(cells(target, "s"), (std::vector<std::string>{"3.5", "4.5", "0.5"}));
  EXPECT_EQ(view->getString(), "a  s\n-- ---\n10 0.5\n");
}

}  // namespace vlm::sub_table_test

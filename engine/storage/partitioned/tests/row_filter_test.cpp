// The row tests of database scans: which rows they keep, and whether they say the rows
// kept are exactly those that meet the conditions (no null or NaN left to the where
// clause, every condition made a test).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/partitioned/row_filter.h"
#include "engine/util/util.h"

namespace vlm::storage::row_filter_test {

using Op = ScanCondition::Op;

TableMeta table() {
  TableMeta meta;
  meta.name = "t";
  meta.columns = {{"i", DT_INT, 0}, {"d", DT_DOUBLE, 0}, {"l", DT_LONG, 0}};
  return meta;
}

ScanCondition condition(const std::string& column, Op op, ConstantPtr value) {
  ScanCondition c;
  c.column = column;
  c.op = op;
  c.value = std::move(value);
  return c;
}

VectorPtr doubles(const std::vector<double>& values) {
  VectorPtr v = Util::createVector(DT_DOUBLE, 0, static_cast<INDEX>(values.size()));
  for (double x : values) v->append(std::isnan(x) ? Util::createNullConstant(DT_DOUBLE) : Util::createDouble(x));
  return v;
}

TEST(RowFilter, KeepsTheRowsThatMeetItsTestsAndSaysWhenNoRowIsLeftToTheWhereClause) {
  TableMeta meta = table();
  RowFilter filter(meta, {0, 1}, {condition("d", Op::Gt, Util::createDouble(1.5)), condition("i", Op::Le, Util::createInt(3))});
  ASSERT_TRUE(filter.testsEvery());
  struct Case {
    const char* name;
    std::vector<double> d;
    std::vector<char> kept;
    bool exact;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{
           {"boundaries", {1.4, 1.5, 1.6, 2.0}, {0, 0, 1, 1}, true},
           {"a null is kept, not decided", {1.0, nan, 2.0}, {0, 1, 1}, false},
       }) {
    VectorPtr d = doubles(c.d);
    std::vector<char> keep(c.d.size(), 1);
    EXPECT_EQ(filter.narrow(1, *d, keep), c.exact) << c.name;
    EXPECT_EQ(keep, c.kept) << c.name;
  }
  // A NaN stored as a value, not as the null: kept for the where clause as well.
  VectorPtr raw = Util::createVector(DT_DOUBLE, 3, 3);
  double values[] = {1.0, nan, 2.0};
  std::memcpy(raw->getDataArray(), values, sizeof(values));
  raw->setNullFlag(false);
  std::vector<char> keep(3, 1);
  EXPECT_FALSE(filter.narrow(1, *raw, keep));
  EXPECT_EQ(keep, (std::vector<char>{0, 1, 1}));
  // An INT column against an integral constant.
  VectorPtr i = Util::createVector(DT_INT, 0, 4);
  for (int x : {2, 3, 4, 3}) i->append(Util::createInt(x));
  std::vector<char> keepInts(4, 1);
  EXPECT_TRUE(filter.narrow(0, *i, keepInts));
  EXPECT_EQ(keepInts, (std::vector<char>{1, 1, 0, 1}));
}

TEST(RowFilter, ConditionsItCannotTestLeaveTheOutcomeToTheWhereClause) {
  TableMeta meta = table();
  // A LONG column against a floating constant, a conversion of the column, a list of
  // values, a text constant: none is a test of each row here.
  ScanCondition converted = condition("i", Op::Gt, Util::createInt(1));
  converted.function = "date";
  for (const ScanCondition& untested :
       {condition("l", Op::Gt, Util::createDouble(1.5)), converted, condition("i", Op::In, Util::createInt(1)),
        condition("d", Op::Eq, Util::createString("x"))}) {
    RowFilter filter(meta, {0, 1, 2}, {condition("i", Op::Ge, Util::createInt(0)), untested});
    EXPECT_FALSE(filter.testsEvery());
    EXPECT_FALSE(filter.empty());
  }
  EXPECT_TRUE(RowFilter(meta, {0, 1, 2}, {condition("l", Op::Between, Util::createInt(5))}).empty());
}

}  // namespace vlm::storage::row_filter_test

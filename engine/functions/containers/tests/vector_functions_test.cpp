/*
 * Exercises the vector builtins by calling them by name with ready-made values, without script
 * text. Results are turned into lists of strings, where a null reads NULL, so that values, order
 * and nulls are compared in one step. For builtins that change their argument, the test inspects
 * the original vector after the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/functions/tests/builtin_test_support.h"

namespace vlm::vector_functions_test {

using namespace builtin_test_support;
constexpr double ND = DOUBLE_NULL;

using Strings = std::vector<std::string>;
ConstantPtr I(int v) { return Util::createInt(v); }

TEST(VectorBuiltins, RangesAndSlices) {
  EXPECT_EQ(show(call("til", {I(4)})), (Strings{"0", "1", "2", "3"}));
  EXPECT_EQ(show(call("til", {I(0)})), Strings{});
  EXPECT_THROW(call("til", {I(-1)}), IllegalArgumentException);
  VectorPtr x = ints({1, 2, INT_NULL, 4, 5});
  struct Row {
    const char* name;
    ConstantPtr n;
    Strings expected;
  };
  // Counts beyond the length cycle in take but are clamped in drop and head. For take with -7 on
  // five elements, the first position is (5-7) modulo 5, made non-negative as 3, so the result
  // starts at 4 and ends on the last element.
  const std::vector<Row> rows = {
      {"take", I(2), {"1", "2"}},
      {"take", I(7), {"1", "2", "NULL", "4", "5", "1", "2"}},
      {"take", I(-2), {"4", "5"}},
      {"take", I(-7), {"4", "5", "1", "2", "NULL", "4", "5"}},
      {"drop", I(2), {"NULL", "4", "5"}},
      {"drop", I(-4), {"1"}},
      {"drop", I(9), {}},
      {"head", I(2), {"1", "2"}},
      {"head", I(99), {"1", "2", "NULL", "4", "5"}},
      {"tail", I(2), {"4", "5"}},
      {"tail", I(0), {}},
  };
  for (const auto& r : rows) EXPECT_EQ(show(call(r.name, {x, r.n})), r.expected) << r.name << " " << r.n->getInt();
  EXPECT_EQ(show(call("head", {x})), Strings{"1"});
  // An empty string is the null of text, hence NULL in the middle.
  EXPECT_EQ(show(call("reverse", {texts({"a", "", "c"})})), (Strings{"c", "NULL", "a"}));
  EXPECT_EQ(show(call("take", {Util::createString("z"), I(2)})), (Strings{"z", "z"}));
  // Cycling takes positions modulo the size, so an empty vector must be refused before any element
  // is picked.
  EXPECT_THROW(call("take", {ints({}), I(1)}), IllegalArgumentException);
}

TEST(VectorBuiltins, SortingRankingAndDistinct) {
  VectorPtr x = doubles({3, ND, 1, NAN, 3, -2});
  EXPECT_EQ(show(call("isort", {x})), (Strings{"1", "5", "2", "0", "4", "3"}));  // null first, NaN last, stable
  // NaN is null, so it has no rank.
  EXPECT_EQ(show(call("isort", {x, Util::createBool(0)})), (Strings{"3", "0", "4", "2", "5", "1"}));
  // Nulls use up no rank: -2 gets 0, 1 gets 1 and both 3s share 2.
  EXPECT_EQ(show(call("rank", {x})), (Strings{"2", "NULL", "1", "NULL", "2", "0"}));
  EXPECT_EQ(show(call("denseRank", {x})), (Strings{"2", "NULL", "1", "NULL", "2", "0"}));
  // Descending, the two 3s share 0 and the next value, 1, gets 2, since rank counts the elements
  // before it. denseRank would give it 1.
  EXPECT_EQ(show(call("rank", {x, Util::createBool(0)})), (Strings{"0", "NULL", "2", "NULL", "0", "3"}));
  VectorPtr s = texts({"pear", "apple", "", "pear", "fig"}, DT_SYMBOL);
  EXPECT_EQ(show(call("sort", {s})), (Strings{"NULL", "apple", "fig", "pear", "pear"}));
  EXPECT_EQ(show(call("distinct", {s})), (Strings{"pear", "apple", "NULL", "fig"}));
  // Three groups remain: 0.0 equals -0.0, NaN equals NaN, and the null stays apart from NaN.
  EXPECT_EQ(show(call("distinct", {doubles({0.0, -0.0, NAN, NAN, ND, ND})})).size(), 3u);
  VectorPtr y = ints({5, INT_NULL, 1});
  ConstantPtr same = call("sort!", {y});
  // Pointer identity shows that the argument itself is returned, not a sorted copy.
  EXPECT_EQ(same.get(), y.get());
  EXPECT_EQ(show(y), (Strings{"NULL", "1", "5"}));
  VectorPtr t = texts({"b", "a"});
  call("sort!", {t});
  EXPECT_EQ(show(t), (Strings{"a", "b"}));
  EXPECT_EQ(show(call("sort", {ints({})})), Strings{});
}

TEST(VectorBuiltins, AccessAndSearch) {
  VectorPtr x = ints({10, 20, 20, 30});
  // The value 20 sits at positions 1 and 2, and find reports the first.
  EXPECT_EQ(show(call("find", {x, ints({20, 5, 30})})), (Strings{"1", "-1", "3"}));
  EXPECT_EQ(call("find", {x, I(30)})->getInt(), 3);
  // Y is converted to X's storage before searching, so a DOUBLE 20.0 matches the INT 20.
  EXPECT_EQ(call("find", {x, Util::createDouble(20.0)})->getInt(), 1);
  EXPECT_EQ(show(call("binsrch", {x, ints({30, 25, 10})})), (Strings{"3", "-1", "0"}));
  // asof takes the last position not above the value: 25 falls after both 20s and gives 2, 5 lies
  // below everything and gives -1, and 99 gives the final position.
  EXPECT_EQ(show(call("asof", {x, ints({5, 10, 25, 99})})), (Strings{"-1", "0", "2", "3"}));
  VectorPtr words = texts({"a", "c", "e"});
  EXPECT_EQ(show(call("asof", {words, texts({"d", "a"})})), (Strings{"1", "0"}));
  EXPECT_EQ(call("find", {words, Util::createString("e")})->getInt(), 2);
  EXPECT_THROW(call("find", {words, I(1)}), IllegalArgumentException);
}

TEST(VectorBuiltins, AppendJoinAndShapes) {
  VectorPtr x = ints({1, 2});
  call("append!", {x, I(3)});
  call("append!", {x, ints({4, 5})});
  EXPECT_EQ(show(x), (Strings{"1", "2", "3", "4", "5"}));
  ConstantPtr joined = call("join", {ints({1}), ints({2, 3})});
  EXPECT_EQ(show(joined), (Strings{"1", "2", "3"}));
  EXPECT_EQ(show(call("join", {I(0), ints({1})})), (Strings{"0", "1"}));
  VectorPtr m = ints({1, 2, 3, 4, 5, 6});
  // reshape takes columns before rows, so this makes two columns, 1 2 3 and 4 5 6.
  m->reshape(2, 3);
  EXPECT_TRUE(m->isMatrix());
  EXPECT_EQ(m->rows(), 3);
  EXPECT_EQ(m->columns(), 2);
  ConstantPtr shape = call("shape", {m});
  EXPECT_TRUE(shape->isPair());
  EXPECT_EQ(show(shape), (Strings{"3", "2"}));
  ConstantPtr t = call("transpose", {m});
  EXPECT_EQ(t->rows(), 2);
  EXPECT_EQ(t->columns(), 3);
  // Elements are listed column by column, so each new column is an old row: 1 4, then 2 5, then 3
  // 6.
  EXPECT_EQ(show(t), (Strings{"1", "4", "2", "5", "3", "6"}));
  EXPECT_EQ(call("rows", {m})->getInt(), 3);
  EXPECT_EQ(call("cols", {m})->getInt(), 2);
  // The capacity of 10 only reserves room; the size stays 3, and the default value fills just
  // those elements.
  ConstantPtr arr = call("array", {I(DT_DOUBLE), I(3), I(10), Util::createDouble(1.5)});
  EXPECT_EQ(arr->getType(), DT_DOUBLE);
  EXPECT_EQ(show(arr), (Strings{"1.5", "1.5", "1.5"}));
  EXPECT_THROW(call("array", {I(DT_INT), I(-1)}), IllegalArgumentException);
}

}  // namespace vlm::vector_functions_test

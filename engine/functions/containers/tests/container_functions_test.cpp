/*
 * Calls container builtins by name with arguments built in C++, then checks either the returned
 * object itself or its elements rendered as text. Comparing text lets one list of strings cover
 * numbers, symbols and nulls alike, with a null rendered as NULL. Refused arguments are checked by
 * exception type, not by message. Each test builds its own values, so no test depends on another
 * having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/functions/tests/builtin_test_support.h"

namespace vlm::container_functions_test {

using namespace builtin_test_support;
using Strings = std::vector<std::string>;
constexpr double ND = DOUBLE_NULL;

ConstantPtr I(int v) { return Util::createInt(v); }
ConstantPtr S(const std::string& v) { return Util::createString(v); }

TEST(ContainerBuiltins, DictionariesSetsAndGroups) {
  ConstantPtr d = call("dict", {texts({"a", "b"}, DT_SYMBOL), ints({1, 2})});
  ASSERT_TRUE(d->isDictionary());
  EXPECT_EQ(d->getMember(Util::createSymbol("b"))->getInt(), 2);
  EXPECT_EQ(show(call("keys", {d})), (Strings{"a", "b"}));
  EXPECT_EQ(show(call("values", {d})), (Strings{"1", "2"}));
  // Two scalar type codes in place of two vectors ask for an empty dictionary with those key and
  // value types.
  ConstantPtr empty = call("dict", {I(DT_INT), I(DT_DOUBLE)});
  EXPECT_TRUE(empty->isDictionary());
  EXPECT_EQ(empty->size(), 0);
  EXPECT_THROW(call("dict", {ints({1, 2}), ints({1})}), IllegalArgumentException);
  ConstantPtr s = call("set", {ints({3, 1, 3})});
  EXPECT_TRUE(s->isSet());
  EXPECT_EQ(s->size(), 2);
  // A group's value is the list of positions where its key occurs, so x maps to 0 and 2; the keys
  // come in order of first appearance.
  ConstantPtr g = call("groups", {texts({"x", "y", "x", ""})});
  EXPECT_EQ(show(call("keys", {g})), (Strings{"x", "y", "NULL"}));
  EXPECT_EQ(show(g->getMember(S("x"))), (Strings{"0", "2"}));
  ConstantPtr byNumber = call("groups", {doubles({1.5, NAN, 1.5, ND})});
  EXPECT_EQ(byNumber->size(), 2);  // NaN and the null sentinel are one null group
  EXPECT_THROW(call("keys", {ints({1})}), IllegalArgumentException);
}

TEST(ContainerBuiltins, CutAndFlatten) {
  // Pieces of size 2 are [1,2], [3,4] and [5]: the last one is simply shorter, neither padded nor
  // dropped.
  ConstantPtr pieces = call("cut", {ints({1, 2, 3, 4, 5}), I(2)});
  ASSERT_EQ(pieces->getType(), DT_ANY);
  ASSERT_EQ(pieces->size(), 3);
  EXPECT_EQ(show(pieces->get(2)), (Strings{"5"}));
  // A vector argument gives start positions instead of a size: 0, 1 and 4 cut the five elements
  // into [1], [2,3,4] and [5].
  ConstantPtr atPositions = call("cut", {ints({1, 2, 3, 4, 5}), ints({0, 1, 4})});
  EXPECT_EQ(show(atPositions->get(1)), (Strings{"2", "3", "4"}));
  EXPECT_THROW(call("cut", {ints({1}), I(0)}), IllegalArgumentException);
  EXPECT_THROW(call("cut", {ints({1, 2}), ints({1, 0})}), IllegalArgumentException);
  EXPECT_EQ(show(call("flatten", {pieces})), (Strings{"1", "2", "3", "4", "5"}));

}

TEST(ContainerBuiltins, ChoiceAndTypeOfValues) {
  VectorPtr cond = Util::createVector(DT_BOOL, 0, 3);
  // Raw chars are used because a C++ bool has no room for the third state, a null condition.
  const char c[] = {1, 0, CHAR_NULL};
  cond->appendBool(c, 3);
  // The scalar 0 serves for each row and the INT and DOUBLE branches meet as DOUBLE. A null
  // condition picks neither branch and gives null, hence 1.5, 0, NULL.
  ConstantPtr chosen = call("iif", {cond, doubles({1.5, 2.5, 3.5}), I(0)});
  EXPECT_EQ(chosen->getType(), DT_DOUBLE);
  EXPECT_EQ(show(chosen), (Strings{"1.5", "0", "NULL"}));
  ConstantPtr words = call("iif", {cond, S("yes"), texts({"n1", "n2", "n3"}, DT_SYMBOL)});
  EXPECT_EQ(words->getType(), DT_STRING);
  EXPECT_EQ(show(words), (Strings{"yes", "n2", "NULL"}));
  EXPECT_EQ(call("iif", {Util::createBool(0), I(1), I(2)})->getInt(), 2);
  EXPECT_THROW(call("iif", {cond, I(1), S("x")}), IncompatibleTypeException);
  EXPECT_THROW(call("iif", {ints({1}), I(1), I(2)}), IllegalArgumentException);
  // Only scalars are spread over the rows; a vector of one element against three conditions is a
  // length mismatch.
  EXPECT_THROW(call("iif", {cond, ints({1}), I(2)}), IllegalArgumentException);

  EXPECT_EQ(call("type", {ints({1})})->getInt(), DT_INT);
  EXPECT_EQ(call("form", {ints({1})})->getInt(), DF_VECTOR);
  EXPECT_EQ(call("typestr", {ints({1})})->getString(), "INT VECTOR");
  EXPECT_EQ(call("typestr", {S("a")})->getString(), "STRING");
}

}  // namespace vlm::container_functions_test

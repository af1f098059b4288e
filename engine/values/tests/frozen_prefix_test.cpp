// Read-only windows onto the first elements of a vector (what readers of a shared
// table are given), or onto elements from a later one (what subscribers of a stream
// table are given): a window shows the same elements while its owner appends in place,
// and refuses every change, for each kind of vector that gives windows.
#include <gtest/gtest.h>

#include <string>

#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"
#include "engine/values/sub_vector.h"
#include "engine/values/vector.h"

namespace vlm::frozen_prefix_test {

// The script of a vector of four elements of one kind.
const char* const kVectors[] = {
    "1 2 3 4",
    "`a`b`c`a",
    "\"a\" \"bb\" \"\" \"dddddddddddddddddddddddddddddddd\"",
    "uuid(\"5d212a78-cc48-e3b1-4235-b4d91473ee8\" + string(1..4))",
    "(1, `x, 2.5, [1, 2])",
    "arrayVector(1 3 4 6, 1 2 3 4 5 6)",
};

class FrozenPrefix : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Vectors, FrozenPrefix, ::testing::ValuesIn(kVectors));

// Whether `change` was refused: it answered false or threw.
template <class Change>
bool refused(Change change) {
  try {
    return !change();
  } catch (const RuntimeException&) {
    return true;
  }
}

TEST_P(FrozenPrefix, AWindowKeepsItsElementsAndRefusesChanges) {
  SessionPtr session = VelmoraLib::createSession();
  VectorPtr made = session->run(GetParam()).cast<Vector>();
  ASSERT_TRUE(made);
  VectorPtr owner = made->copyWithRoomFor(*made, made->size());  // room for the elements again
  VectorPtr more = owner->getSubVector(2, 2);
  ASSERT_TRUE(owner->appendFitsInPlace(*more, 2));
  ConstantPtr keeper = Util::createInt(0);
  VectorPtr window = owner->frozenPrefix(3, keeper);
  ASSERT_TRUE(window) << "no window";
  EXPECT_FALSE(owner->frozenPrefix(5, keeper));  // past the elements
  EXPECT_FALSE(window->frozenPrefix(1, keeper));  // windows are not nested
  EXPECT_EQ(window->size(), 3);
  EXPECT_EQ(window->getType(), owner->getType());
  // Compared through copies: a window prints as a plain list.
  std::string shown = window->getValue()->getString();
  EXPECT_EQ(shown, owner->getSubVector(0, 3)->getString());

  ASSERT_TRUE(owner->append(more, 0, 2));  // in place: the window reads the same storage
  EXPECT_EQ(owner->size(), 6);
  EXPECT_EQ(window->getValue()->getString(), shown);
  EXPECT_EQ(window->getString(2), owner->getString(2));

  EXPECT_TRUE(refused([&] { return window->set(0, owner->get(1)); }));
  EXPECT_TRUE(refused([&] { return window->append(more, 0, 2); }));
  EXPECT_TRUE(refused([&] { return window->remove(1); }));
  EXPECT_EQ(window->size(), 3);
  EXPECT_EQ(window->getValue()->getString(), shown);
  EXPECT_EQ(owner->getSubVector(0, 3)->getString(), shown);
}

TEST_P(FrozenPrefix, AWindowAtAnOffsetShowsItsElementsAndRefusesChanges) {
  SessionPtr session = VelmoraLib::createSession();
  VectorPtr made = session->run(GetParam()).cast<Vector>();
  ASSERT_TRUE(made);
  VectorPtr owner = made->copyWithRoomFor(*made, made->size());
  VectorPtr more = owner->getSubVector(0, 3);
  ConstantPtr keeper = Util::createInt(0);
  struct Case {
    INDEX start, length;
  };
  for (Case c : {Case{1, 2}, Case{3, 1}, Case{2, 0}, Case{0, 4}}) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length));
    VectorPtr window = owner->frozenWindow(c.start, c.length, keeper);
    ASSERT_TRUE(window) << "no window";
    EXPECT_TRUE(window->isView());
    ASSERT_EQ(window->size(), c.length);
    EXPECT_EQ(window->getType(), owner->getType());
    std::string shown = window->getValue()->getString();
    EXPECT_EQ(shown, owner->getSubVector(c.start, c.length)->getString());
    for (INDEX i = 0; i < c.length; ++i) EXPECT_EQ(window->getString(i), owner->getString(c.start + i));
    EXPECT_FALSE(window->frozenWindow(0, c.length, keeper));  // windows are not nested
    if (c.length == 0) continue;
    EXPECT_TRUE(refused([&] { return window->set(0, owner->get(3)); }));
    EXPECT_TRUE(refused([&] { return window->append(more, 0, 1); }));
    EXPECT_TRUE(refused([&] { return window->remove(1); }));
    EXPECT_EQ(window->getValue()->getString(), shown);
    EXPECT_EQ(owner->getSubVector(c.start, c.length)->getString(), shown);
  }
  // The owner appends in place: an earlier window reads the same storage.
  VectorPtr window = owner->frozenWindow(2, 2, keeper);
  ASSERT_TRUE(window);
  std::string shown = window->getValue()->getString();
  ASSERT_TRUE(owner->appendFitsInPlace(*more, 3));
  ASSERT_TRUE(owner->append(more, 0, 3));
  EXPECT_EQ(window->getValue()->getString(), shown);
  for (Case c : {Case{-1, 2}, Case{6, 2}, Case{0, 8}, Case{2, -1}})
    EXPECT_FALSE(owner->frozenWindow(c.start, c.length, keeper)) << c.start << "+" << c.length;
}

// A window that reads frozen storage may be read, and copied, on any thread without a
// lock; other sub vectors read a source that may change.
TEST_P(FrozenPrefix, OnlyFrozenWindowsSayTheyReadFrozenStorage) {
  SessionPtr session = VelmoraLib::createSession();
  VectorPtr made = session->run(GetParam()).cast<Vector>();
  ASSERT_TRUE(made);
  VectorPtr owner = made->copyWithRoomFor(*made, made->size());
  ConstantPtr keeper = Util::createInt(0);
  auto frozen = [](const VectorPtr& v) {
    auto* window = dynamic_cast<const SubVector*>(v.get());
    return window && window->readsFrozenStorage();
  };
  VectorPtr prefix = owner->frozenPrefix(3, keeper);
  VectorPtr window = owner->frozenWindow(1, 2, keeper);
  ASSERT_TRUE(prefix && window);
  // Array vectors give windows of their own class (their values a frozen window).
  if (!dynamic_cast<const SubVector*>(prefix.get())) GTEST_SKIP() << "not a sub vector";
  EXPECT_TRUE(frozen(prefix));
  EXPECT_TRUE(frozen(window));
  EXPECT_FALSE(frozen(new SubVector(owner, 1, 2)));
  EXPECT_FALSE(frozen(new SubVector(owner, 1, 2, true)));
  // A copy of a frozen window is a vector of its own.
  EXPECT_FALSE(frozen(window->getValue().cast<Vector>()));
}

}  // namespace vlm::frozen_prefix_test

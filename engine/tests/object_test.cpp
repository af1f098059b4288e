/*
 * Checks the reference counts kept by ConstantPtr and SmartPointer, the checked cast, exception
 * texts and what Constant does for operations a subclass leaves out. Most tests wrap a Probe
 * around a local int that its destructor raises. The int is declared before the holders, because
 * the last release still writes to it.
 */
#include <gtest/gtest.h>

#include "engine/values/constant.h"
#include "engine/values/function_def.h"

namespace vlm {
namespace {

// A minimal constant that counts its destructions.
class Probe : public Constant {
 public:
  // The type and form passed here come back as the numbers 4 and 0 in the message that the
  // getDecimal64 test expects.
  explicit Probe(int* destroyed) : Constant(DF_SCALAR, DT_INT), destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }
  ConstantPtr getValue() const override { return ConstantPtr(const_cast<Probe*>(this)); }
  ConstantPtr getInstance() const override { return getValue(); }
  std::string getString() const override { return "probe"; }

 private:
  int* destroyed_;
};

TEST(ObjectPtr, AssignmentKeepsCountsAndDestroysOnce) {
  int destroyed = 0;
  {
    ConstantPtr a(new Probe(&destroyed));
    EXPECT_EQ(a->refCount(), 1);
    // A release of the old target before the new one is taken would drop the count from 1 to 0 and
    // destroy the object being assigned.
    a = a;  // self-assignment
    EXPECT_EQ(a->refCount(), 1);
    ConstantPtr b = a;
    EXPECT_EQ(a->refCount(), 2);
    a = b;  // same object through a second holder
    EXPECT_EQ(a->refCount(), 2);
    b = nullptr;
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ObjectPtr, FirstAndUncountedHolders) {
  int destroyed = 0;
  {
    ConstantPtr made = ConstantPtr::fromNew(new Probe(&destroyed));
    EXPECT_EQ(made->refCount(), 1);
    ConstantPtr second = made;
    EXPECT_EQ(made->refCount(), 2);
    // A holder that borrows: the count stays, and giving it up leaves the object alive.
    ConstantPtr borrowed = ConstantPtr::uncounted(made.get());
    EXPECT_EQ(made->refCount(), 2);
    // `borrowed` added nothing to the count, so it gives up its pointer before its destructor
    // could release a count that belongs to `made`.
    EXPECT_EQ(borrowed.detach(), made.get());
    second = nullptr;
    EXPECT_EQ(made->refCount(), 1);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ObjectPtr, CheckedCastMessage) {
  ConstantPtr empty;
  try {
    // With no object to inspect, the message names the two static types. The texts are mangled
    // names with length prefixes: 8 for Constant, 11 for FunctionDef.
    empty.cast<FunctionDef>();
    FAIL();
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "cast from type<N3vlm8ConstantE> to type<N3vlm11FunctionDefE> is not allowed");
  }
  int destroyed = 0;
  ConstantPtr p(new Probe(&destroyed));
  EXPECT_THROW(p.cast<FunctionDef>(), RuntimeException);
  EXPECT_EQ(p->refCount(), 1);
}

TEST(SmartPointer, NullHasNoBlockAndHookIsReported) {
  SmartPointer<std::string> none(nullptr);
  EXPECT_FALSE(none.hasBlock());
  // The counter is shared by the whole program, so only the difference counts.
  long before = RefCountHelper::inst_.releasedBlocks();
  {
    SmartPointer<std::string> s(new std::string("x"));
    s.setReleaseHook(1);
    SmartPointer<std::string> t = s;
    EXPECT_EQ(s.count(), 2);
  }
  // Two holders shared one block, so the total rises by one, not two.
  EXPECT_EQ(RefCountHelper::inst_.releasedBlocks(), before + 1);
}

TEST(Exceptions, WhatTexts) {
  EXPECT_STREQ(IllegalArgumentException("f", "bad").what(), "bad");
  EXPECT_STREQ(MemoryException().what(), "Out of memory");
  EXPECT_STREQ(RuntimeException("").what(), "");
}

TEST(ConstantDefaults, MessagesOfUnsupportedOperations) {
  int destroyed = 0;
  ConstantPtr p(new Probe(&destroyed));
  try {
    p->getDecimal64(2);
    FAIL();
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "Data type [4] form [0] does not implement `getDecimal64`");
  }
  EXPECT_THROW(p->getInt(), RuntimeException);
  try {
    p->getInt(5);
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "The object can't be converted to int scalar.");
  }
  // The sevens make a write by the refused bulk read visible.
  int buf[2] = {7, 7};
  EXPECT_FALSE(p->getInt(0, 2, buf));
  EXPECT_EQ(buf[0], 7);
  EXPECT_TRUE(p->equal(p));
}

}  // namespace
}  // namespace vlm

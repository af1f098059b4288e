// The list an engine keeps for its once-a-day calls: reused from use to use, empty and
// holding no value between uses, and never shared by a use nested in another.
#include <gtest/gtest.h>

#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/core/kept_list.h"

namespace vlm::BacktestPlugin::kept_list_test {

TEST(KeptList, ReusesItsStorageAndHoldsNoValueBetweenUses) {
  KeptList kept;
  ConstantPtr value = Util::createVector(DT_INT, 1);
  const ConstantPtr* storage = nullptr;
  {
    KeptList::Lease list(kept);
    list->push_back(value);
    list->push_back(value);
    storage = list->data();
    EXPECT_EQ(value->refCount(), 3);
  }
  // Given back: the values are let go.
  EXPECT_EQ(value->refCount(), 1);
  KeptList::Lease again(kept);
  EXPECT_TRUE(again->empty());
  again->push_back(value);
  EXPECT_EQ(again->data(), storage);  // no new list
}

TEST(KeptList, AUseNestedInAnotherGetsAListOfItsOwn) {
  KeptList kept;
  ConstantPtr outerValue = Util::createInt(1), innerValue = Util::createInt(2);
  KeptList::Lease outer(kept);
  outer->push_back(outerValue);
  {
    // A callback calling back into the engine while the outer call's arguments are lent.
    KeptList::Lease inner(kept);
    EXPECT_TRUE(inner->empty());
    inner->push_back(innerValue);
    EXPECT_NE(&*inner, &*outer);
  }
  // The nested use leaves the outer list as it was, and the kept list still lent.
  ASSERT_EQ(outer->size(), 1u);
  EXPECT_EQ(outer->front().get(), outerValue.get());
  KeptList::Lease third(kept);
  EXPECT_NE(&*third, &*outer);
}

}  // namespace vlm::BacktestPlugin::kept_list_test

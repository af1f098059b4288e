#include <gtest/gtest.h>

#include "engine/functions/registry.h"

namespace vlm::registry_test {

ConstantPtr countArgs(Heap*, std::vector<ConstantPtr>& args) { return ConstantPtr(); }

TEST(FunctionRegistry, RegistersAndChecksArgumentCounts) {
  FunctionFlags flags = FunctionFlags::aggregateFn(2);
  FunctionRegistry::instance().add("registryTestFn", countArgs, 1, 2, {"X", "Y"}, flags);
  FunctionDefPtr fn = FunctionRegistry::instance().find("registryTestFn");
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn->getMinParamCount(), 1);
  EXPECT_EQ(fn->getMaxParamCount(), 2);
  EXPECT_TRUE(fn->isAggregate());
  EXPECT_EQ(fn->getAggregationCount(), 2);
  EXPECT_EQ(fn->getParam(1)->name, "Y");
  std::vector<ConstantPtr> none;
  try {
    fn->call(nullptr, none);
    FAIL();
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "The function [registryTestFn] expects 1~2 argument(s), but the actual number of arguments is: 0");
  }
  EXPECT_FALSE(FunctionRegistry::instance().find("noSuchFunction"));
}

}  // namespace vlm::registry_test

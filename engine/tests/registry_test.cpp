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

namespace vlm::registry_test {

// Names that only the engine's tests register.
bool registeredByTests(const std::string& name) {
  return name == "registryTestFn" || name.rfind("sessionTest", 0) == 0;
}

bool isOperatorName(const std::string& name) { return name.find('_') != std::string::npos; }

TEST(FunctionRegistry, EveryBuiltinHasAOneLineDescription) {
  FunctionRegistry& registry = FunctionRegistry::instance();
  EXPECT_TRUE(registry.conflictingDescriptions().empty());
  for (const std::string& name : registry.names()) {
    if (registeredByTests(name) || isOperatorName(name)) continue;
    // A builtin without one: add its line to builtin_descriptions.cpp in the folder
    // that registers it.
    EXPECT_FALSE(registry.description(name).empty()) << name << " has no description";
  }
  for (const auto& [name, text] : registry.descriptions()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(registry.contains(name)) << "describes no registered builtin";
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.back(), '.');
    EXPECT_LE(text.size(), 100u);
  }
  EXPECT_EQ(registry.description("sum"), "Sum of the values; nulls are skipped.");
  EXPECT_EQ(registry.description("noSuchFunction"), "");
}

}  // namespace vlm::registry_test

/*
 * Checks the function registry and what is built on it: argument counts, descriptions, namespaced
 * functions that come and go during a session, lookups from a heap, and the close procedure of
 * resources. The registry is a single shared instance, so a name added by one test is seen by the
 * others until it is removed. The description check therefore skips test names.
 */
#include <gtest/gtest.h>

#include "engine/functions/registry.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"
#include "engine/values/resource.h"

namespace vlm::registry_test {

// Serves only as a body to register: the one call in the test is refused for its argument count
// first.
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
    // The count is checked before the body runs, so the null heap is not a concern. The limits 1
    // and 2 appear in the message as "1~2".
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
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  return name == "registryTestFn" || name.rfind("sessionTest", 0) == 0;
}

// Any name with an underscore passes as an operator and is exempt from the description check.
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
  // The opposite direction: a text left behind after its builtin was renamed or removed fails
  // here.
  for (const auto& [name, text] : registry.descriptions()) {
    SCOPED_TRACE(name);
    // A namespaced function (Module::name) is registered while its module's runtime runs.
    bool namespaced = name.find("::") != std::string::npos;
    EXPECT_TRUE(namespaced || registry.contains(name)) << "describes no registered builtin";
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.back(), '.');
    EXPECT_LE(text.size(), 100u);
  }
  EXPECT_EQ(registry.description("sum"), "Sum of the values; nulls are skipped.");
  EXPECT_EQ(registry.description("noSuchFunction"), "");
}

}  // namespace vlm::registry_test

namespace vlm::registry_test {

ConstantPtr echo(Heap*, std::vector<ConstantPtr>& args) { return args[0]; }

TEST(FunctionRegistry, NamespacedFunctionsComeAndGo) {
  FunctionRegistry& registry = FunctionRegistry::instance();
  SessionPtr session = VelmoraLib::createSession();
  // Each call builds a new definition, so installing again puts a different object under the same
  // name.
  auto install = [&] { registry.addToModule("RegistryTestPlugin", Util::createSystemFunction("echo", echo, 1, 1)); };
  const std::string call = "RegistryTestPlugin::echo(41) + 1";
  install();
  FunctionDefPtr fn = registry.find("RegistryTestPlugin::echo");
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn->getModule(), "RegistryTestPlugin");
  EXPECT_EQ(fn->getFullName(), "RegistryTestPlugin::echo");
  EXPECT_EQ(VelmoraLib::execute(session, call)->getInt(), 42);
  // Comparing raw pointers shows that the heap lookup reaches the registry's own object.
  EXPECT_EQ(Util::getFuncDefFromHeap(session->getHeap(), "RegistryTestPlugin::echo").get(), fn.get());

  EXPECT_TRUE(registry.remove("RegistryTestPlugin::echo"));
  EXPECT_FALSE(registry.remove("RegistryTestPlugin::echo"));
  EXPECT_FALSE(Util::getFuncDefFromHeap(session->getHeap(), "RegistryTestPlugin::echo"));
  // The same text ran before: what it compiled to must not keep the removed function.
  EXPECT_THROW(VelmoraLib::execute(session, call), RuntimeException);

  // Installing twice must replace the entry, not add a second; the loop below counts how often the
  // name is listed.
  install();
  install();
  int listed = 0;
  for (const std::string& name : registry.names()) listed += name == "RegistryTestPlugin::echo";
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(VelmoraLib::execute(session, call)->getInt(), 42);
  // Left in place, this name would fail the description check, since it has no underscore and no
  // test prefix.
  registry.remove("RegistryTestPlugin::echo");
}

TEST(FunctionRegistry, LookupsFromAHeapNeverThrow) {
  SessionPtr session = VelmoraLib::createSession();
  VelmoraLib::execute(session, "def userFn(x) { return x }");
  EXPECT_TRUE(Util::getFuncDefFromHeap(session->getHeap(), "sum"));
  EXPECT_TRUE(Util::getFuncDefFromHeap(session->getHeap(), "userFn"));
  EXPECT_FALSE(Util::getFuncDefFromHeap(session->getHeap(), "noSuchFunction"));
  // Without a heap even a builtin such as sum is not found; the result is an empty pointer, not an
  // exception.
  EXPECT_FALSE(Util::getFuncDefFromHeap(nullptr, "sum"));
}

// recordClose is a plain function and cannot capture a local, so the handles it sees are collected
// in this static list.
std::vector<long long>& closedHandles() {
  static std::vector<long long> handles;
  return handles;
}
ConstantPtr recordClose(Heap*, std::vector<ConstantPtr>& args) {
  closedHandles().push_back(args.at(0)->getLong());
  return ConstantPtr();
}

TEST(Resource, ReleasingEveryValueRunsOnlyItsCloseProcedure) {
  // The list outlives a single run of the test, so handles from an earlier run have to go first.
  closedHandles().clear();
  FunctionDefPtr onClose = Util::createSystemProcedure("test onClose()", recordClose, 1, 1);
  ConstantPtr target = Util::createString("the engine");  // what the handle names
  {
    ConstantPtr a = Util::createResource(7, "engineA", onClose, nullptr);
    ConstantPtr held = a;
    // A separate resource with the same handle 7, whereas `held` shares the object of `a`.
    ConstantPtr b = Util::createResource(7, "engineA", onClose, nullptr);
    EXPECT_EQ(a->getType(), DT_RESOURCE);
    EXPECT_EQ(a->getLong(), 7);
    EXPECT_EQ(a->getString(), "engineA");
    EXPECT_EQ(a->getValue().get(), a.get());  // shared, never copied
    a = ConstantPtr();
    EXPECT_TRUE(closedHandles().empty());  // `held` still holds it
  }
  // Three holders but two resource objects, so the procedure ran twice: once per object, even
  // though both carry handle 7.
  EXPECT_EQ(closedHandles(), (std::vector<long long>{7, 7}));
  EXPECT_EQ(target->getString(), "the engine");
  { ConstantPtr noProcedure = Util::createResource(8, "x", FunctionDefPtr(), nullptr); }
  // A resource with no close procedure is released without a call, so the count stays at 2.
  EXPECT_EQ(closedHandles().size(), 2u);
}

}  // namespace vlm::registry_test

/*
 * Covers what a session offers its callers: its own variables, its view of shared objects, calling
 * functions by name and handing scripts to the interpreter. Small functions registered here give
 * known results and failures, and a recording host replaces the interpreter where a test must see
 * what was passed to it. Configuration, shared objects and the installed host belong to the whole
 * process, so a test that changes one puts it back before the next test runs.
 */
#include <gtest/gtest.h>

#include "engine/functions/registry.h"
#include "engine/runtime/runtime_config.h"
#include "engine/runtime/script_host.h"
#include "engine/runtime/shared_objects.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"

namespace vlm::session_test {

// The sum is formed in unsigned because signed overflow is undefined in C++: 2147483647 + 1 comes
// out as -2147483648. Both elements are read without a check of the size, which relies on the
// argument count given at registration.
ConstantPtr addTwo(Heap*, std::vector<ConstantPtr>& args) {
  // Wraps around at the ends of INT, as the engine's own addition does.
  return Util::createInt(static_cast<int>(static_cast<unsigned>(args[0]->getInt()) + static_cast<unsigned>(args[1]->getInt())));
}
ConstantPtr failing(Heap*, std::vector<ConstantPtr>&) { throw RuntimeException("deliberate failure"); }
// Throws a different type than the function above, because runFunction must let this one through
// instead of keeping its message.
ConstantPtr refusedByTheLimit(Heap*, std::vector<ConstantPtr>&) { throw MemoryException("Out of memory: refused"); }
// Constructed during static initialization, so the names can be found in the registry before the
// first test runs.
const FunctionRegistrar registrars[] = {
    {"sessionTestAdd", addTwo, 2, 2, {"a", "b"}},
    {"sessionTestFail", failing, 0, 0, {}},
    {"sessionTestOutOfMemory", refusedByTheLimit, 0, 0, {}},
};

// A stand-in interpreter: records what it was asked to run and answers with the
// number of bindings it saw.
class RecordingHost : public ScriptHost {
 public:
  // Answers -1 for no bindings at all, which keeps that case apart from an empty map, answered
  // with 0.
  ConstantPtr run(Heap* heap, const std::string& script,
                  const std::unordered_map<std::string, ConstantPtr>* bindings) override {
    lastHeap = heap;
    lastScript = script;
    return Util::createInt(bindings ? static_cast<int>(bindings->size()) : -1);
  }
  // Knows a single name and answers with a registered builtin, so a test can recognize the result
  // by its pointer. Other names give null, which lets the lookup go on.
  FunctionDefPtr resolveFunction(Heap*, const std::string& name) override {
    return name == "hostFunction" ? FunctionRegistry::instance().find("sessionTestAdd") : FunctionDefPtr();
  }
  // Kept for comparison with the session's heap; the host does not own it.
  Heap* lastHeap = nullptr;
  std::string lastScript;
};

// Installs the recording host for one test and puts the previous one back.
class WithHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous host must be read before the new one is installed, or it could not be restored.
    // TearDown puts it back while host_ still exists, so no pointer to a destroyed host stays
    // installed.
    previous_ = ScriptHost::instance();
    ScriptHost::install(&host_);
  }
  void TearDown() override { ScriptHost::install(previous_); }
  RecordingHost host_;
  ScriptHost* previous_ = nullptr;
};

TEST(Session, NewSessionsHaveDistinctIdsTheLocalUserAndAHeapThatKnowsThem) {
  SessionPtr a = VelmoraLib::createSession();
  SessionPtr b = VelmoraLib::createSession();
  EXPECT_NE(a->getSessionId(), b->getSessionId());
  EXPECT_EQ(a->getUser(), "admin");
  EXPECT_EQ(a->getHeap()->getSession(), a.get());
  EXPECT_NE(a->getHeap(), b->getHeap());

  // Set directly, without starting a runtime: the user name is taken from the configuration when a
  // session is created. Clearing it afterwards gives later tests the default user again.
  RuntimeConfig::instance().setStartupOptions({{"localUser", "quant"}});
  EXPECT_EQ(VelmoraLib::createSession()->getUser(), "quant");
  RuntimeConfig::instance().clear();
}

TEST(Session, VariablesAreUploadedReadAndUndefinedPerSession) {
  SessionPtr s = VelmoraLib::createSession();
  SessionPtr other = VelmoraLib::createSession();
  EXPECT_TRUE(s->uploadVariables({"x", "y"}, {Util::createInt(1), Util::createInt(2)}));
  EXPECT_TRUE(s->hasVariable("x"));
  EXPECT_EQ(s->getVariable("y")->getInt(), 2);
  EXPECT_FALSE(other->hasVariable("x"));
  EXPECT_EQ(s->getHeap()->variableNames(), (std::vector<std::string>{"x", "y"}));

  // Uploading a name that is already defined replaces its value.
  EXPECT_TRUE(s->uploadVariables({"x"}, {Util::createInt(10)}));
  EXPECT_EQ(s->getVariable("x")->getInt(), 10);
  EXPECT_TRUE(s->undefine("x", OBJ_VAR));
  EXPECT_FALSE(s->hasVariable("x"));
  // The name is gone by now, and undefining it again answers false instead of throwing.
  EXPECT_FALSE(s->undefine("x", OBJ_VAR));
}

TEST(Session, RefusedUploadsNameTheProblemAndDefineNothing) {
  SessionPtr s = VelmoraLib::createSession();
  // The last argument makes the variable constant.
  s->getHeap()->set("fixed", Util::createInt(0), true);
  // In the first three cases the good name comes first, so finding it undefined afterwards shows
  // that an upload checks all names before it defines one. The last case gives one name for the
  // two values.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"ok", "1bad"}, "[1bad] is not a valid variable name."},
      {{"ok", ""}, "[] is not a valid variable name."},
      {{"ok", "fixed"}, "The constant variable [fixed] can't be reassigned."},
      {{"ok"}, "The number of variable names (1) differs from the number of values (2)."},
  };
  for (const auto& [names, message] : cases) {
    std::vector<ConstantPtr> values{Util::createInt(1), Util::createInt(2)};
    try {
      s->uploadVariables(names, values);
      ADD_FAILURE() << message;
    } catch (const RuntimeException& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_FALSE(s->hasVariable("ok"));
  }
  // A null value is refused even under a valid name.
  EXPECT_THROW(s->uploadVariables({"ok"}, {ConstantPtr()}), RuntimeException);
  EXPECT_EQ(s->getVariable("fixed")->getInt(), 0);
}

TEST(Session, SharedObjectsAreSeenByEverySessionUntilUndefined) {
  SessionPtr a = VelmoraLib::createSession();
  SessionPtr b = VelmoraLib::createSession();
  ConstantPtr value = Util::createInt(7);
  SharedObjectRegistry::instance().share("sessionTestShared", value);
  // A name already shared is refused rather than replaced, and the next line shows that the rules
  // for variable names hold for shared objects too.
  EXPECT_THROW(SharedObjectRegistry::instance().share("sessionTestShared", Util::createInt(8)), RuntimeException);
  EXPECT_THROW(SharedObjectRegistry::instance().share("not valid", value), RuntimeException);
  // Comparing pointers shows that the session sees the shared object itself, not a copy.
  EXPECT_EQ(b->getHeap()->getValue("sessionTestShared").get(), value.get());
  EXPECT_TRUE(b->getHeap()->contains("sessionTestShared"));
  EXPECT_FALSE(b->hasVariable("sessionTestShared"));  // not one of the session's own variables

  // A variable of the same name hides the shared object in its session only.
  a->getHeap()->set("sessionTestShared", Util::createInt(1));
  EXPECT_EQ(a->getHeap()->getValue("sessionTestShared")->getInt(), 1);
  EXPECT_EQ(b->getHeap()->getValue("sessionTestShared")->getInt(), 7);

  // Removes the shared object for every session, through a session that did not share it. The
  // variable of the same name in the other session must survive, as the last check shows.
  EXPECT_TRUE(b->undefine("sessionTestShared", OBJ_SHARED));
  EXPECT_FALSE(b->getHeap()->contains("sessionTestShared"));
  EXPECT_FALSE(b->undefine("sessionTestShared", OBJ_SHARED));
  EXPECT_TRUE(a->hasVariable("sessionTestShared"));
}

TEST(Session, RunFunctionWritesTheValueToTheOutputOrKeepsTheError) {
  SessionPtr s = VelmoraLib::createSession();
  // The session takes ownership of the sink. The raw pointer is for reading results and is good
  // only while the session keeps this output.
  auto* sink = new KeepLastOutput();
  s->setOutput(OutputPtr(sink));
  std::vector<ConstantPtr> args{Util::createInt(2), Util::createInt(3)};
  // A failed call must end the test here, as the next line reads through the value that the call
  // was to leave in the sink.
  ASSERT_TRUE(s->runFunction("sessionTestAdd", args));
  EXPECT_EQ(sink->last()->getInt(), 5);
  EXPECT_EQ(s->getLastErrorMessage(), "");

  // A function that throws and a name that is not defined are reported alike: false from the call,
  // and the reason in the last error message.
  const std::pair<std::string, std::string> failures[] = {
      {"sessionTestFail", "deliberate failure"},
      {"noSuchFunctionAnywhere", "The function [noSuchFunctionAnywhere] is not defined."},
  };
  for (const auto& [name, message] : failures) {
    std::vector<ConstantPtr> none;
    EXPECT_FALSE(s->runFunction(name, none));
    EXPECT_EQ(s->getLastErrorMessage(), message);
  }
  // Too few arguments must be refused by the count check, since the function itself would read
  // past the end of the vector.
  std::vector<ConstantPtr> one{Util::createInt(1)};
  EXPECT_FALSE(s->runFunction("sessionTestAdd", one));
  EXPECT_NE(s->getLastErrorMessage().find("expects 2 argument(s)"), std::string::npos);
  // A refusal of the memory limit is not turned into a message: it stays itself.
  std::vector<ConstantPtr> none;
  EXPECT_THROW(s->runFunction("sessionTestOutOfMemory", none), MemoryException);
}

TEST(Session, ScriptNeedsTheInterpreter) {
  // The host in place is remembered and taken out, which makes the interpreter unavailable even in
  // a program that links it.
  ScriptHost* linked = ScriptHost::instance();
  ScriptHost::install(nullptr);
  SessionPtr s = VelmoraLib::createSession();
  try {
    VelmoraLib::execute(s, "1 + 1");
    // Records the failure and goes on. FAIL() would return at once and leave later tests without
    // their interpreter.
    ADD_FAILURE();
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "The script interpreter is not available.");
  }
  ScriptHost::install(linked);
  EXPECT_THROW(VelmoraLib::execute(SessionPtr(), "1"), RuntimeException);
}

TEST_F(WithHost, ScriptRunsOnTheSessionHeapWithBindingsForThatRunOnly) {
  SessionPtr s = VelmoraLib::createSession();
  // -1 is the host's answer to a null map: a run without bindings passes none rather than an empty
  // map.
  EXPECT_EQ(VelmoraLib::execute(s, "x + 1")->getInt(), -1);
  EXPECT_EQ(host_.lastHeap, s->getHeap());
  EXPECT_EQ(host_.lastScript, "x + 1");
  std::unordered_map<std::string, ConstantPtr> bindings{{"x", Util::createInt(1)}, {"y", Util::createInt(2)}};
  // The host counts two bindings, yet the check below finds no x in the session, so bindings do
  // not become session variables.
  EXPECT_EQ(VelmoraLib::execute(s, "x + y", bindings)->getInt(), 2);
  EXPECT_FALSE(s->hasVariable("x"));
}

TEST_F(WithHost, FunctionsResolveAsBuiltinsThenThroughTheInterpreterThenAsFunctionVariables) {
  SessionPtr s = VelmoraLib::createSession();
  FunctionDefPtr builtin = FunctionRegistry::instance().find("sessionTestAdd");
  EXPECT_EQ(s->lookupFunction("sessionTestAdd").get(), builtin.get());
  // The name is not registered, so it gets here through the host, which answers with the same
  // builtin object.
  EXPECT_EQ(s->lookupFunction("hostFunction").get(), builtin.get());
  // A name unknown in all three places gives null, not an exception. The same name is found once a
  // variable holds a function.
  EXPECT_FALSE(s->lookupFunction("held"));
  s->getHeap()->set("held", FunctionRegistry::instance().find("sessionTestFail"));
  EXPECT_EQ(s->lookupFunction("held")->getName(), "sessionTestFail");
  s->getHeap()->set("plainValue", Util::createInt(3));
  // A variable that holds something other than a function does not count as one.
  EXPECT_FALSE(s->lookupFunction("plainValue"));

  std::vector<ConstantPtr> args{Util::createInt(4), Util::createInt(5)};
  // Calls by name through the host's answer, with the arguments in a vector: 4 + 5 gives 9.
  EXPECT_EQ(VelmoraLib::execute(s, "hostFunction", args)->getInt(), 9);
}

}  // namespace vlm::session_test

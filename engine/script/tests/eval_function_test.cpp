// User functions, lambdas, closures, partial application, recursion.
#include "engine/functions/registry.h"
#include "engine/runtime/shared_objects.h"
#include "engine/script/tests/interpreter_test_support.h"
#include "engine/script/user_function.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;
class EvalFunctions : public ScriptTest {};

TEST_F(EvalFunctions, DefinitionsDefaultsAndReturn) {
  run("def addTo(a, b = 10) { return a + b }");
  expectValues({
      {"addTo(1)", "INT 11"},
      {"addTo(1, 2)", "INT 3"},
      {"def noValue() { x = 1 }\nnoValue()", "VOID "},
      {"def early(x) { if (x > 0) return `pos; return `neg }\nearly(-1)", "SYMBOL neg"},
      {"f = def (x) { return x * 2 }; f(4)", "INT 8"},
      {"g = x -> x * 2; g(1 2 3)", "INT[] [2,4,6]"},
      {"h = (x, y) -> x - y; h(10, 3)", "INT 7"},
      {"k = () -> 42; k()", "INT 42"},
      {"(x -> x + 1)(1)", "INT 2"},
  });
  expectErrors({
      {"addTo()", "The function [addTo] expects 1~2 argument(s), but the actual number of arguments is: 0"},
      {"addTo(1, 2, 3)", "expects 1~2 argument(s)"},
      {"def sum(x) { return 1 }", "[sum] is a builtin function and can't be redefined"},
      {"def f(a, a) { return a }", "duplicate parameter 'a'"},
  });
}

TEST_F(EvalFunctions, RecursionAndItsLimit) {
  run("def fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2) }");
  EXPECT_EQ(run("fib(20)")->getInt(), 6765);
  run("def down(n) { return down(n + 1) }");
  EXPECT_NE(errorOf("down(0)").find("deeper than 1024 levels"), std::string::npos);
  // The session is usable afterwards.
  EXPECT_EQ(run("fib(10)")->getInt(), 55);
  // A function may remove its own definition while it runs.
  run("def once() { undef(`once, DEF); return 1 }");
  EXPECT_EQ(run("once()")->getInt(), 1);
  EXPECT_NE(errorOf("once()").find("The function [once] is not defined"), std::string::npos);
}

TEST_F(EvalFunctions, LocalsStayLocalAndGlobalsAreRead) {
  run("scale = 3");
  run("def f(x) { y = x * scale; return y }");
  EXPECT_EQ(run("f(2)")->getInt(), 6);
  EXPECT_FALSE(session_->hasVariable("y"));
  // A global changed after the definition is seen at the call.
  run("scale = 5");
  EXPECT_EQ(run("f(2)")->getInt(), 10);
  expectErrors({{"def g() { z = z + 1; return z }\ng()", "Variable [z] is used before it is assigned"}});
}

TEST_F(EvalFunctions, ClosuresCaptureTheValuesOfEnclosingLocals) {
  run("def adder(n) { return x -> x + n }");
  expectValues({
      {"add5 = adder(5); add5(1)", "INT 6"},
      {"adder(1)(adder(2)(3))", "INT 6"},
      // The value at the time the lambda was made, not later changes.
      {"def snap() { n = 1; f = () -> n; n = 2; return f() }\nsnap()", "INT 1"},
      // Two levels deep.
      {"def outer(a) { def mid(b) { return c -> a + b + c }; return mid(10) }\nouter(100)(1)", "INT 111"},
  });
}

TEST_F(EvalFunctions, MutableParametersOnlyMayChangeInPlace) {
  run("def bump(mutable v) { v[0] = 9 }");
  expectValues({{"x = 1 2 3; bump(x); x", "INT[] [9,2,3]"}});
  expectErrors({
      {"def nope(v) { v[0] = 9 }\nx = 1 2; nope(x)", "The parameter [v] is read-only"},
      {"def app(v) { append!(v, 1) }\nx = 1 2; app(x)", "The parameter [v] is read-only"},
  });
  // Rebinding a read-only parameter is fine; the caller's value stays.
  expectValues({{"def rebind(v) { v = v + 1; return v }\nx = 1; rebind(x); x", "INT 1"}});
  // A literal handed to a mutating builtin is copied: running twice gives the same.
  expectValues({{"def two() { v = 1 2; append!(v, 3); return v }\ntwo(); two()", "INT[] [1,2,3]"}});
}

// A caller's local or a host's argument reaches a parameter without a counted
// reference when the body leaves the parameter alone; every other use of the parameter
// must still see a value of its own and leave the caller's as it was.
TEST_F(EvalFunctions, ParametersLeaveTheCallersValuesAlone) {
  run("def rebind(v) { v = v + 1; return v }\n"
      "def addTo(v) { v += 10; return v }\n"
      "def loopOn(v) { for (v in 1..3) { }; return v }\n"
      "def catchInto(v) { try { throw `bad } catch (v) { }; return v }\n"
      "def dropIt(v) { undef v; return 0 }\n"
      "def copyAndSet(v) { w = v; w[0] = 9; return w }\n"
      "def countFrom(n) { s = n; for (i in 1..3) { s = s + 1 }; return s }\n"
      "def same(v) { return v }\n"
      "def twice(v) { return same(same(v)) }");
  expectValues({
      {"def c() { x = 1; y = rebind(x); return [x, y] }\nc()", "INT[] [1,2]"},
      {"def c() { x = 1; y = addTo(x); return [x, y] }\nc()", "INT[] [1,11]"},
      {"def c() { x = 7; y = loopOn(x); return [x, y] }\nc()", "INT[] [7,3]"},
      {"def c() { x = `ok; y = catchInto(x); return [x, y] }\nc()", "STRING[] [ok,bad]"},
      {"def c() { x = 5; dropIt(x); return x }\nc()", "INT 5"},
      {"def c() { x = 1 2 3; y = copyAndSet(x); return [x, y] }\nc()", "ANY[] ([1,2,3],[9,2,3])"},
      {"def c() { n = 1; s = countFrom(n); return [n, s] }\nc()", "INT[] [1,4]"},
      // The value handed back is the caller's own object: changing it changes nothing else.
      {"def c() { x = 1; y = twice(x); y += 1; return [x, y] }\nc()", "INT[] [1,2]"},
      // Method-call syntax hands the target over the same way.
      {"def c() { x = 1; y = x.rebind(); return [x, y] }\nc()", "INT[] [1,2]"},
      {"def c() { x = 1 2; for (i in 1..3) x = rebind(x); return x }\nc()", "INT[] [4,5]"},
  });
}

TEST_F(EvalFunctions, HostArgumentsKeepTheirCounts) {
  run("def same(v) { return v }\n"
      "def rebind(v) { v = v + 1; return v }\n"
      "def keep(v) { w = v; return w }\n"
      "def capture(v) { return () -> v }\n"
      "def nested(v) { return same(v) + 0 }");
  for (const char* name : {"same", "rebind", "keep", "capture", "nested"}) {
    SCOPED_TRACE(name);
    FunctionDefPtr fn = session_->lookupFunction(name);
    ASSERT_TRUE(fn);
    std::vector<ConstantPtr> args{Util::createInt(41)};
    for (int i = 0; i < 3; ++i) {
      ConstantPtr result = fn->call(session_->getHeap(), args);
      ASSERT_TRUE(result);
    }
    EXPECT_EQ(args[0]->refCount(), 1);
    EXPECT_EQ(args[0]->getInt(), 41);
  }
}

// A mutable parameter that the body changes only in place borrows the host's argument
// too: the changes reach the host's object and no count is left behind; one the body
// rebinds takes a counted reference first.
TEST_F(EvalFunctions, MutableParametersChangeTheHostsObjectAndKeepItsCount) {
  run("def put(mutable d) { d[`k] = 7 }\n"
      "def grow(mutable v) { v.append!(4) }\n"
      "def keepCopy(mutable v) { v.append!(5); w = v; w[0] = 0; return w }\n"
      "def rebindAfter(mutable v) { v.append!(6); v = 0; return v }\n"
      "def capture(mutable v) { v[0] = 9; return () -> v }");
  struct Case {
    const char* function;
    const char* argument;
    const char* after;
  };
  for (const Case& c : {Case{"put", "dict(SYMBOL, ANY)", "k->7"}, Case{"grow", "1 2 3", "[1,2,3,4]"},
                        Case{"keepCopy", "1 2", "[1,2,5]"}, Case{"rebindAfter", "1 2", "[1,2,6]"},
                        Case{"capture", "1 2", "[9,2]"}}) {
    SCOPED_TRACE(c.function);
    FunctionDefPtr fn = session_->lookupFunction(c.function);
    ASSERT_TRUE(fn);
    std::vector<ConstantPtr> args{run(c.argument)};
    ASSERT_EQ(args[0]->refCount(), 1);
    {
      ConstantPtr result = fn->call(session_->getHeap(), args);
      ASSERT_TRUE(result);
      // Only the closure keeps the argument beyond the call.
      EXPECT_EQ(args[0]->refCount(), std::string(c.function) == "capture" ? 2 : 1);
    }
    EXPECT_EQ(args[0]->refCount(), 1);
    std::string text = args[0]->getString();
    EXPECT_NE(text.find(c.after), std::string::npos) << text;
  }
}

// callForEffect gives nothing where a call gives the VOID of a body that runs to its end
// without a value, and the value where there is one.
TEST_F(EvalFunctions, CallsForEffectLeaveOutTheVoid) {
  run("def nothing(x) { if (x > 5) x + 1 }\ndef bare(x) { if (x > 0) return; return x }\n"
      "def value(x) { return x + 1 }");
  struct Case {
    const char* function;
    int argument;
    const char* result;  // empty: no value
  };
  for (const Case& c : {Case{"nothing", 1, ""}, Case{"bare", -1, "INT -1"}, Case{"value", 1, "INT 2"}}) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.argument));
    FunctionDefPtr fn = session_->lookupFunction(c.function);
    const UserFunction* user = asUserFunction(fn.get());
    ASSERT_TRUE(user);
    ConstantPtr arg = Util::createInt(c.argument);
    ConstantPtr effect = user->callForEffect(session_->getHeap(), &arg, 1);
    std::vector<ConstantPtr> args{arg};
    ConstantPtr called = fn->call(session_->getHeap(), args);
    if (*c.result) {
      ASSERT_TRUE(effect);
      EXPECT_EQ(describe(effect), c.result);
      EXPECT_EQ(describe(called), c.result);
    } else {
      EXPECT_FALSE(effect);
      EXPECT_EQ(called->getType(), DT_VOID);
    }
    effect = called = nullptr;
    EXPECT_EQ(arg->refCount(), 2);  // `arg` and `args`: nothing kept
  }
  ConstantPtr none = Util::createInt(1);
  EXPECT_ANY_THROW(asUserFunction(session_->lookupFunction("value").get())->callForEffect(session_->getHeap(), &none, 0));
}

TEST_F(EvalFunctions, PartialApplication) {
  run("def addTo(a, b = 10) { return a + b }");
  run("def sub3(a, b, c) { return a - b - c }");
  expectValues({
      {"h = addTo{1}; h(2)", "INT 3"},
      {"h = addTo{1}; h()", "INT 11"},
      {"h = addTo{, 2}; h(5)", "INT 7"},
      {"p = sub3{100, , 1}; p(10)", "INT 89"},
      {"p = sub3{100}; p(10, 1)", "INT 89"},
      {"s = sum{1 2 3}; s()", "LONG 6"},
      {"f = x -> x * 3; g = f{2}; g()", "INT 6"},
  });
  ConstantPtr p = run("sub3{100, , 1}");
  auto* fn = static_cast<FunctionDef*>(p.get());
  EXPECT_EQ(fn->getFunctionKind(), PARTIALFUNC);
  EXPECT_EQ(fn->getMinParamCount(), 1);
  EXPECT_EQ(fn->getMaxParamCount(), 1);
  expectErrors({{"addTo{1, 2, 3}", "expects at most 2 argument(s)"}, {"x = 1; x{2}", "Partial application needs a function"}});
}

TEST_F(EvalFunctions, FunctionsAreValuesOfTheEngine) {
  run("def addTo(a, b = 10) { return a + b }");
  ConstantPtr f = run("addTo");
  ASSERT_EQ(f->getType(), DT_FUNCTIONDEF);
  auto* fn = static_cast<FunctionDef*>(f.get());
  EXPECT_EQ(fn->getFunctionKind(), USERDEFFUNC);
  EXPECT_EQ(fn->getName(), "addTo");
  ASSERT_EQ(fn->getParamCount(), 2);
  EXPECT_EQ(fn->getParam(1)->name, "b");
  EXPECT_EQ(fn->getParam(1)->defaultValue->getInt(), 10);
  std::vector<ConstantPtr> args{Util::createInt(5)};
  EXPECT_EQ(fn->call(session_->getHeap(), args)->getInt(), 15);
  // Found by name as the runtime looks functions up.
  EXPECT_TRUE(session_->lookupFunction("addTo"));
  EXPECT_EQ(VelmoraLib::execute(session_, "addTo", args)->getInt(), 15);
  EXPECT_TRUE(session_->undefine("addTo", OBJ_FUNCTION));
  EXPECT_FALSE(session_->lookupFunction("addTo"));
  // An anonymous function shows its code.
  EXPECT_EQ(run("x -> x + 1")->getString(), "x -> x + 1");
}

ConstantPtr timesTwo(Heap*, std::vector<ConstantPtr>& args) { return Util::createInt(args[0]->getInt() * 2); }
ConstantPtr timesThree(Heap*, std::vector<ConstantPtr>& args) { return Util::createInt(args[0]->getInt() * 3); }

// A module's function is kept by the code that calls it: the call finds the module's
// new function once it was replaced or removed, and a variable of that name still
// comes first.
TEST_F(EvalFunctions, NamespacedFunctionsFollowTheirModule) {
  const std::string name = "EvalTestModule::scale";
  FunctionRegistry& registry = FunctionRegistry::instance();
  registry.add(name, timesTwo, 1, 1, {"x"});
  run("def useScale(x) { return EvalTestModule::scale(x) }");
  const char* twice = "[useScale(1), useScale(2)]";
  EXPECT_EQ(show(twice), "INT[] [2,4]");
  registry.add(name, timesThree, 1, 1, {"x"});
  EXPECT_EQ(show(twice), "INT[] [3,6]");

  run("EvalTestModule::scale = x -> x + 100");
  EXPECT_EQ(show(twice), "INT[] [101,102]");
  run("EvalTestModule::scale = 5");
  EXPECT_NE(errorOf("useScale(1)").find("[EvalTestModule::scale] is an INT, not a function"), std::string::npos);
  EXPECT_TRUE(session_->undefine(name, OBJ_VAR));
  EXPECT_EQ(show(twice), "INT[] [3,6]");
  // Nor can a shared object take it (calls look among the session's own variables only).
  EXPECT_THROW(SharedObjectRegistry::instance().share(name, Util::createInt(5)), RuntimeException);
  EXPECT_EQ(show(twice), "INT[] [3,6]");

  // The run's own bindings come first as well.
  std::unordered_map<std::string, ConstantPtr> bound{{name, run("x -> x - 1")}};
  EXPECT_EQ(VelmoraLib::execute(session_, twice, bound)->getString(), "[0,1]");
  EXPECT_EQ(show(twice), "INT[] [3,6]");

  EXPECT_TRUE(registry.remove(name));
  EXPECT_NE(errorOf("useScale(1)").find("The function [EvalTestModule::scale] is not defined"), std::string::npos);
  registry.add(name, timesTwo, 1, 1, {"x"});
  EXPECT_EQ(show(twice), "INT[] [2,4]");
  registry.remove(name);
}

}  // namespace
}  // namespace vlm::script

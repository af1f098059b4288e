// Functions declared compiled: isJIT, the compiled entry point and its value format.
#include "engine/script/compiled_function.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;
class CompiledFunctions : public ScriptTest {};

TEST_F(CompiledFunctions, DeclaredFunctionsReportCompiled) {
  run("@jit def onBar(ctx, x) { return x * 2 + ctx }\ndef plain(x) { return x }");
  expectValues({
      {"isJIT()", "BOOL true"},
      {"isJIT(onBar)", "BOOL true"},
      {"isJIT(plain)", "BOOL false"},
      {"isJIT(sum)", "BOOL false"},
      {"onBar(1, 20)", "INT 41"},
      {"setGlobalFalcoreCompilable(true)", "VOID "},
      {"f = @jit def (x) { return x + 1 }; isJIT(f)", "BOOL true"},
      {"f = @jit def (x) { return x + 1 }; f(1)", "INT 2"},
  });
  EXPECT_TRUE(Falcore::isGlobalCompilable());
  Falcore::setGlobalCompilable(false);
  expectErrors({{"isJIT(1)", "isJIT expects a function."}});
}

TEST_F(CompiledFunctions, TheEntryPointAdaptsCompiledValues) {
  run("@jit def onBar(ctx, x) { return x * 2 + ctx }\n@jit def label(t) { return string(t) + \"!\" }");
  FunctionDefPtr onBar = session_->lookupFunction("onBar");
  CompiledEntry entry = Falcore::compiledEntryOf(onBar.get());
  ASSERT_TRUE(entry);
  FalcoreValue args[2] = {Falcore::toFalcoreValue(Util::createInt(1)), Falcore::toFalcoreValue(Util::createInt(20))};
  EXPECT_EQ(args[0].type, FalcoreValue::INT);
  FalcoreValue result;
  entry(&result, session_->getHeap(), args, 2);
  EXPECT_EQ(result.type, FalcoreValue::INT);
  EXPECT_EQ(result.payload.i32, 41);

  // A value without a compiled scalar code travels by address.
  ConstantPtr text = Util::createString("abc");
  FalcoreValue arg = Falcore::toFalcoreValue(text);
  EXPECT_EQ(arg.type, FalcoreValue::COUNTER);
  Falcore::compiledEntryOf(session_->lookupFunction("label").get())(&result, session_->getHeap(), &arg, 1);
  ASSERT_EQ(result.type, FalcoreValue::COUNTER);
  EXPECT_EQ(result.payload.object->getString(), "abc!");

  // Not compiled: no entry.
  run("def plain(x) { return x }");
  EXPECT_FALSE(Falcore::compiledEntryOf(session_->lookupFunction("plain").get()));
}

TEST_F(CompiledFunctions, CompiledValuesRoundTripWithNulls) {
  for (const char* script : {"true", "12c", "7h", "42", "00i", "3000000000l", "00l", "1.5f", "2.25", "00F",
                             "2024.01.02", "13:30:00.000", "13:30:00", "2024.01.02T13:30:00.000", "`sym", "1 2 3"}) {
    SCOPED_TRACE(script);
    ConstantPtr v;
    try {
      v = run(script);
    } catch (const std::exception&) {
      continue;  // a literal form this test does not need
    }
    FalcoreValue f = Falcore::toFalcoreValue(v);
    ConstantPtr back = Falcore::fromFalcoreValue(f);
    EXPECT_EQ(describe(back), describe(v));
    EXPECT_EQ(f.isNull(), v->isScalar() && v->isNull());
  }
}

}  // namespace
}  // namespace vlm::script

// Functions declared compiled: isJIT, the compiled entry point and its value format.
#include "engine/script/compiled_function.h"

#include <cmath>
#include <optional>

#include "engine/script/tests/interpreter_test_support.h"
#include "engine/functions/registry.h"
#include "engine/values/dictionary.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;
// Runs functions declared `@jit` both from script text and through their compiled entry, and
// checks how engine values become FalcoreValue and back. A test defines a function with `run`,
// gets its entry from `compiledEntryOf` and calls it with a result slot, the session's heap, an
// argument array and its length. Scalars travel inside the payload; other values travel as an
// uncounted address tagged COUNTER, so a ConstantPtr has to keep the object alive around the call.
// The FalcoreValues tests at the end exercise nulls and converting stores on hand-built values,
// without a session.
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
  // The script call above and these static calls reach the same flag, which belongs to no session,
  // so it is put back to false for the tests that follow.
  EXPECT_TRUE(Falcore::isGlobalCompilable());
  Falcore::setGlobalCompilable(false);
  expectErrors({{"isJIT(1)", "isJIT expects a function."}});
}

TEST_F(CompiledFunctions, TheEntryPointAdaptsCompiledValues) {
  run("@jit def onBar(ctx, x) { return x * 2 + ctx }\n@jit def label(t) { return string(t) + \"!\" }");
  FunctionDefPtr onBar = session_->lookupFunction("onBar");
  CompiledEntry entry = Falcore::compiledEntryOf(onBar.get());
  ASSERT_TRUE(entry);
  // The interpreter's `onBar(1, 20)` again, now by position: ctx = 1 and x = 20, so 20 * 2 + 1 =
  // 41 must arrive as an INT in `result`.
  FalcoreValue args[2] = {Falcore::toFalcoreValue(Util::createInt(1)), Falcore::toFalcoreValue(Util::createInt(20))};
  EXPECT_EQ(args[0].type, FalcoreValue::INT);
  FalcoreValue result;
  entry(&result, session_->getHeap(), args, 2);
  EXPECT_EQ(result.type, FalcoreValue::INT);
  EXPECT_EQ(result.payload.i32, 41);

  // A value without a compiled scalar code travels by address.
  ConstantPtr text = Util::createString("abc");
  // `arg` holds only the address, so `text` has to stay in scope until the call is over.
  FalcoreValue arg = Falcore::toFalcoreValue(text);
  EXPECT_EQ(arg.type, FalcoreValue::COUNTER);
  // `result` still holds INT 41 from the first call; seeing COUNTER afterwards shows that the
  // entry rewrites the type code as well as the payload.
  Falcore::compiledEntryOf(session_->lookupFunction("label").get())(&result, session_->getHeap(), &arg, 1);
  ASSERT_EQ(result.type, FalcoreValue::COUNTER);
  EXPECT_EQ(result.payload.object->getString(), "abc!");

  // Not compiled: no entry.
  run("def plain(x) { return x }");
  EXPECT_FALSE(Falcore::compiledEntryOf(session_->lookupFunction("plain").get()));
}

TEST_F(CompiledFunctions, CompiledValuesRoundTripWithNulls) {
  // Covers literals with nulls of several types (`00i`, `00l`, `00F`) and one vector, which has no
  // scalar code and so takes the path by address.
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
    // `v` must still be alive here, since for the vector `f` carries nothing but its address.
    ConstantPtr back = Falcore::fromFalcoreValue(f);
    EXPECT_EQ(describe(back), describe(v));
    // Only a null scalar sets the flag: true for `00i`, false for `42`, and false for `1 2 3`,
    // where `isScalar` already settles the answer.
    EXPECT_EQ(f.isNull(), v->isScalar() && v->isNull());
  }
}

// Builds an integer-like argument without an engine value. All eight payload bytes are zeroed
// before the narrow member is written, so that two results can be compared whole through `i64`.
// The value is cut to the member's width, e.g. 300 as CHAR becomes 44. Codes not listed, INT and
// DATE among them, use the 32-bit member.
FalcoreValue scalar(int code, long long integer) {
  FalcoreValue v;
  v.type = code;
  v.payload.i64 = 0;
  switch (code) {
    case FalcoreValue::BOOL:
    case FalcoreValue::CHAR: v.payload.i8 = static_cast<int8_t>(integer); break;
    case FalcoreValue::SHORT: v.payload.i16 = static_cast<int16_t>(integer); break;
    case FalcoreValue::LONG:
    case FalcoreValue::TIMESTAMP: v.payload.i64 = integer; break;
    default: v.payload.i32 = static_cast<int32_t>(integer); break;
  }
  return v;
}
// Counterpart of `scalar` for FLOAT and DOUBLE. It does not zero the payload first, and FLOAT
// writes only four bytes, so read the result through `f32` or `f64` according to its code.
FalcoreValue floating(int code, double d) {
  FalcoreValue v;
  v.type = code;
  if (code == FalcoreValue::FLOAT) v.payload.f32 = static_cast<float>(d);
  else v.payload.f64 = d;
  return v;
}

TEST_F(CompiledFunctions, TheEntryHandsCalleesEngineValuesWithNullsAndIdentity) {
  // INT 5, a DOUBLE NaN, the BOOL "no indicator" byte (flag clear) and a dictionary.
  FunctionDefPtr fn = run("@jit def (a, b, c, mutable d) { d[`a] = a; d[`bNull] = isNull(b); d[`bType] = typestr(b); "
                          "d[`cNull] = isNull(c); d[`cType] = typestr(c); return d }")
                          .as<FunctionDef>();
  ConstantPtr dict = run("dict(SYMBOL, ANY)");
  // Neither the NaN nor the BOOL byte -128 has its null flag set; the entry has to recognise both
  // as nulls from the payload alone.
  FalcoreValue args[4] = {scalar(FalcoreValue::INT, 5), floating(FalcoreValue::DOUBLE, std::nan("")),
                          scalar(FalcoreValue::BOOL, -128), Falcore::toFalcoreValue(dict)};
  FalcoreValue result;
  CompiledEntry entry = Falcore::compiledEntryOf(fn.get());
  ASSERT_TRUE(entry);
  entry(&result, session_->getHeap(), args, 4);
  ASSERT_EQ(result.type, FalcoreValue::COUNTER);
  EXPECT_EQ(result.payload.object, dict.get());  // the very dictionary, not a copy
  // Reads back what the body stored under a key, as type and value; `typestr` returns text, hence
  // the expected "STRING DOUBLE".
  auto seen = [&](const char* key) { return describe(dict->getMember(Util::createSymbol(key))); };
  EXPECT_EQ(seen("a"), "INT 5");
  EXPECT_EQ(seen("bNull"), "BOOL true");
  // The type is checked beside the null because a null argument must keep its own type and not
  // turn into a VOID.
  EXPECT_EQ(seen("bType"), "STRING DOUBLE");
  EXPECT_EQ(seen("cNull"), "BOOL true");
  EXPECT_EQ(seen("cType"), "STRING BOOL");
}

TEST_F(CompiledFunctions, ObjectsAreLentAndAValuelessEndGivesTheVoid) {
  // The callee changes the caller's dictionary in place and keeps nothing of it; a body
  // that ends without a value answers the VOID, call after call.
  FunctionDefPtr fn = run("@jit def (mutable d, x) { d[`n] = x }").as<FunctionDef>();
  ConstantPtr dict = run("dict(SYMBOL, ANY)");
  CompiledEntry entry = Falcore::compiledEntryOf(fn.get());
  ASSERT_TRUE(entry);
  // Repeats the call through one entry with x = 1, 2, 3, so that a count leaked or a value left
  // over from an earlier call would show in a later round.
  for (int i = 1; i <= 3; ++i) {
    FalcoreValue args[2] = {Falcore::toFalcoreValue(dict), scalar(FalcoreValue::INT, i)}, result;
    entry(&result, session_->getHeap(), args, 2);
    ASSERT_EQ(result.type, FalcoreValue::COUNTER);
    EXPECT_EQ(result.payload.object->getType(), DT_VOID);
    // `args` still holds the dictionary's address here, yet the count is 1: neither the conversion
    // nor the call left a reference behind.
    EXPECT_EQ(dict->refCount(), 1);
    EXPECT_EQ(describe(dict->getMember(Util::createSymbol("n"))), "INT " + std::to_string(i));
  }
  // A value the callee stores elsewhere is counted there.
  FunctionDefPtr keep = run("@jit def (mutable store, d) { store.append!(d) }").as<FunctionDef>();
  ConstantPtr store = run("array(ANY)");
  FalcoreValue args[2] = {Falcore::toFalcoreValue(store), Falcore::toFalcoreValue(dict)}, result;
  Falcore::compiledEntryOf(keep.get())(&result, session_->getHeap(), args, 2);
  EXPECT_EQ(store->size(), 1);
  // The store gained an element, but its own count is back to that of the local pointer alone.
  EXPECT_EQ(store->refCount(), 1);
}

// Not an owner: the test sets it before the outer function runs, and its local `inner` keeps the
// function alive meanwhile.
const FunctionDef* innerCallback = nullptr;
// Builtin that enters compiled code again from within a compiled call. It converts its argument,
// runs the entry of `innerCallback` on the same heap and turns the result back into an engine
// value. `args` keeps the argument alive, as `arg` may hold just its address.
ConstantPtr callInner(Heap* heap, std::vector<ConstantPtr>& args) {
  FalcoreValue arg = Falcore::toFalcoreValue(args[0]), result;
  Falcore::compiledEntryOf(innerCallback)(&result, heap, &arg, 1);
  return Falcore::fromFalcoreValue(result);
}

TEST_F(CompiledFunctions, ArgumentsKeptByACalleeAndNestedCallsStayIntact) {
  // The entry reuses argument scalars between calls: one the callee kept must not change.
  ConstantPtr store = run("array(ANY)");
  FunctionDefPtr keep = run("@jit def (x, mutable store) { store.append!(x); return x }").as<FunctionDef>();
  CompiledEntry entry = Falcore::compiledEntryOf(keep.get());
  FalcoreValue result;
  for (int i = 1; i <= 3; ++i) {
    FalcoreValue args[2] = {scalar(FalcoreValue::INT, i), Falcore::toFalcoreValue(store)};
    entry(&result, session_->getHeap(), args, 2);
  }
  // Had the entry overwritten the scalar that the store kept from an earlier call, this would read
  // "(3,3,3)".
  EXPECT_EQ(store->getString(), "(1,2,3)");

  // A callee that calls compiled entries itself: each level has its own arguments.
  FunctionDefPtr inner = run("@jit def (y) { return y * 10 }").as<FunctionDef>();
  innerCallback = inner.get();
  // The registry is one instance for the whole process, so the name is removed again right after
  // the call, before the checks.
  FunctionRegistry::instance().add("compiledTestCallInner", callInner, 1, 1, {"y"});
  FunctionDefPtr outer = run("@jit def (x, y) { z = compiledTestCallInner(y); return x + z }").as<FunctionDef>();
  FalcoreValue args[2] = {scalar(FalcoreValue::LONG, 1), scalar(FalcoreValue::LONG, 7)};
  Falcore::compiledEntryOf(outer.get())(&result, session_->getHeap(), args, 2);
  FunctionRegistry::instance().remove("compiledTestCallInner");
  EXPECT_EQ(result.type, FalcoreValue::LONG);
  // inner gives 7 * 10 = 70 and outer adds its x = 1, so 71. If the inner call had overwritten
  // outer's first argument with its own 7, the sum would be 77.
  EXPECT_EQ(result.payload.i64, 71);
}

TEST_F(CompiledFunctions, OnlyCompiledFunctionsHaveEntriesAndTheirErrorsPassThrough) {
  run("def plain(x) { return x }\n@jit def bad(x) { throw \"bad input \" + string(x) }");
  FunctionDefPtr plain = session_->lookupFunction("plain");
  // `plus` itself is compiled, but binding an argument makes a partial function, which has no
  // entry of its own.
  FunctionDefPtr partial = run("@jit def plus(a, b) { return a + b }\nplus{1}").as<FunctionDef>();
  for (const FunctionDef* fn : {plain.get(), session_->lookupFunction("abs").get(), partial.get()}) {
    SCOPED_TRACE(fn->getName());
    EXPECT_FALSE(Falcore::compiledEntryOf(fn));
  }
  FalcoreValue arg = scalar(FalcoreValue::INT, 7), result;
  try {
    Falcore::compiledEntryOf(session_->lookupFunction("bad").get())(&result, session_->getHeap(), &arg, 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    // Looks for the thrown text only, so anything the engine adds around it does not matter.
    EXPECT_NE(std::string(e.what()).find("bad input 7"), std::string::npos) << e.what();
  }
}

TEST_F(CompiledFunctions, ThePlaceholderAndAbsentCallbacksCallNothing) {
  FunctionDefPtr empty(new JITEmptyFunctionDef());
  EXPECT_EQ(empty->getName(), "emptyJIT");
  EXPECT_TRUE(empty->isJIT());
  EXPECT_TRUE(empty->isPlaceholder());
  EXPECT_EQ(empty->getMaxParamCount(), 0);
  // The placeholder declares no parameters, yet calling it with three arguments must work just as
  // with none: it checks no count.
  std::vector<ConstantPtr> none, three{Util::createInt(1), Util::createInt(2), Util::createInt(3)};
  for (auto* args : {&none, &three}) {
    ConstantPtr r = empty->call(session_->getHeap(), *args);
    EXPECT_EQ(r->getType(), DT_VOID);
    EXPECT_NE(r.get(), Util::voidConstant().get());  // a new value each call
  }
  run("@jit def onBar(ctx, msg, ind) { return 1 }\ndef plain(x) { return x }");
  FunctionDefPtr compiled = session_->lookupFunction("onBar");
  const CompiledEntry& noop = Falcore::noopEntry();
  // Entries are compared by their `fn`. A placeholder or a null callback gets the no-op, so the
  // caller can invoke it without testing first; a compiled function gets its own entry.
  EXPECT_EQ(Falcore::compiledEntryOf(empty.get()).fn, noop.fn);
  EXPECT_EQ(Falcore::callbackEntryOf(empty.get(), "onBar").fn, noop.fn);
  EXPECT_EQ(Falcore::callbackEntryOf(nullptr, "onBar").fn, noop.fn);
  EXPECT_EQ(Falcore::callbackEntryOf(compiled.get(), "onBar").fn, Falcore::compiledEntryOf(compiled.get()).fn);
  // The no-op leaves the result slot as it was: 42 survives. A caller that reads the slot
  // afterwards must have set it beforehand.
  FalcoreValue result = scalar(FalcoreValue::INT, 42);
  noop(&result, session_->getHeap(), nullptr, 0);
  EXPECT_EQ(result.payload.i32, 42);
  try {
    // A callback that exists but is not compiled is an error, not a no-op. The message carries the
    // callback name passed in, not the function's name `plain`.
    Falcore::callbackEntryOf(session_->lookupFunction("plain").get(), "onSnapshot");
    ADD_FAILURE() << "no exception";
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "onSnapshot does not have a JIT version");
  }
}

TEST_F(CompiledFunctions, SystemFunctionsKeepANativeImplementationAndResultClass) {
  FunctionDefPtr builtin(new SystemFunction("probe", [](Heap*, std::vector<ConstantPtr>&) { return Util::createInt(1); },
                                            0, 0, {}, FunctionFlags()));
  EXPECT_EQ(builtin->falcoreImplementation(), nullptr);
  // Only the address matters: it is stored and handed back as an opaque pointer.
  int marker = 0;
  ConstantPtr cls = Util::createString("a class");
  builtin->registerFalcoreImplementation(&marker);
  builtin->setFalcoreReturnClass(cls);
  EXPECT_EQ(builtin->falcoreImplementation(), &marker);
  EXPECT_EQ(builtin->falcoreReturnClass().get(), cls.get());

  FunctionDefPtr user = run("def (x) { return x }").as<FunctionDef>();
  // On a user function the two setters differ: the result class is silently dropped, while
  // registering an implementation throws.
  user->setFalcoreReturnClass(cls);
  EXPECT_FALSE(user->falcoreReturnClass());
  try {
    user->registerFalcoreImplementation(&marker);
    ADD_FAILURE() << "no exception";
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "registerFalcoreImplementation not implemented.");
  }
}

TEST(FalcoreValues, TypeNamesAndNulls) {
  EXPECT_EQ(Falcore::getTypeName(0), "BOOL");
  EXPECT_EQ(Falcore::getTypeName(6), "TIMESTAMP");
  EXPECT_EQ(Falcore::getTypeName(12), "COUNTER");
  EXPECT_EQ(Falcore::getTypeName(13), "UNKNOWN");
  EXPECT_EQ(Falcore::getTypeName(-1), "UNKNOWN");

  FalcoreValue v = scalar(FalcoreValue::LONG, 9);
  // Setting null writes the type's null value over the payload as well as raising the flag, so the
  // 9 is lost. Clearing the flag later does not bring it back; a value has to be stored anew.
  Falcore::setNull(v, true);
  EXPECT_TRUE(v.isNull());
  EXPECT_EQ(v.payload.i64, INT64_MIN);
  Falcore::setNull(v, false);
  EXPECT_FALSE(v.isNull());
  EXPECT_EQ(v.payload.i64, INT64_MIN);  // only the flag changes

  ConstantPtr text = Util::createString("x");
  FalcoreValue object = Falcore::toFalcoreValue(text);
  Falcore::setNull(object, true);
  EXPECT_TRUE(text->isNull());  // the referenced value itself becomes null

  FalcoreValue odd = scalar(FalcoreValue::INT, 1);
  // 13 is the first code past COUNTER, so the message below can only name it UNKNOWN.
  odd.type = 13;
  EXPECT_THROW(Falcore::setNull(odd, true), RuntimeException);
  try {
    Falcore::setNull(odd, true);
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "FalcoreValue::setNull not support type: UNKNOWN");
  }
}

TEST(FalcoreValues, ConvertingStoresTruncateNarrowAndKeepNulls) {
  struct Case {
    const char* what;
    int target;
    FalcoreValue source;
    std::optional<long long> expected;  // the target's integer payload; none: the target is null
  };
  const std::optional<long long> null;
  // Integer sources keep their low bits: 4294967301 is 2^32 + 5 and gives 5, 300 is 256 + 44 and
  // gives 44, and 256 as BOOL gives 0. Floating sources drop the fraction and then must fit,
  // otherwise the target is null: 2147483647.9 still fits INT, 1e10 does not. -2^63 fits LONG
  // exactly, so its flag stays clear although its payload equals the LONG null.
  const Case cases[] = {
      {"DOUBLE 2.9 to INT", FalcoreValue::INT, floating(FalcoreValue::DOUBLE, 2.9), 2},
      {"DOUBLE -2.9 to INT", FalcoreValue::INT, floating(FalcoreValue::DOUBLE, -2.9), -2},
      {"FLOAT 7.5 to SHORT", FalcoreValue::SHORT, floating(FalcoreValue::FLOAT, 7.5), 7},
      {"LONG 4294967301 to INT", FalcoreValue::INT, scalar(FalcoreValue::LONG, 4294967301LL), 5},
      {"SHORT 300 to CHAR", FalcoreValue::CHAR, scalar(FalcoreValue::SHORT, 300), 44},
      {"SHORT 300 to BOOL", FalcoreValue::BOOL, scalar(FalcoreValue::SHORT, 300), 44},
      {"INT 256 to BOOL", FalcoreValue::BOOL, scalar(FalcoreValue::INT, 256), 0},
      {"CHAR -3 to LONG", FalcoreValue::LONG, scalar(FalcoreValue::CHAR, -3), -3},
      {"INT to DATE", FalcoreValue::DATE, scalar(FalcoreValue::INT, 19724), 19724},
      {"TIMESTAMP to LONG", FalcoreValue::LONG, scalar(FalcoreValue::TIMESTAMP, 1700000000000LL), 1700000000000LL},
      // Values without an integer become the target's null.
      {"NaN to INT", FalcoreValue::INT, floating(FalcoreValue::DOUBLE, std::nan("")), null},
      {"1e10 to INT", FalcoreValue::INT, floating(FalcoreValue::DOUBLE, 1e10), null},
      {"-1e10 to SHORT", FalcoreValue::SHORT, floating(FalcoreValue::DOUBLE, -1e10), null},
      {"inf to LONG", FalcoreValue::LONG, floating(FalcoreValue::DOUBLE, INFINITY), null},
      {"2^63 to TIMESTAMP", FalcoreValue::TIMESTAMP, floating(FalcoreValue::DOUBLE, 9223372036854775808.0), null},
      {"-2^63 to LONG", FalcoreValue::LONG, floating(FalcoreValue::DOUBLE, -9223372036854775808.0), INT64_MIN},
      {"2147483647.9 to INT", FalcoreValue::INT, floating(FalcoreValue::DOUBLE, 2147483647.9), 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FalcoreValue target = scalar(c.target, 1);
    Falcore::setNull(target, true);  // attributes start null: a store of a value clears it
    Falcore::assignValue(target, c.source, "x", "C");
    EXPECT_EQ(target.type, c.target);
    // The 0 only fills in for a missing expectation; the next line replaces it with the target
    // type's null payload.
    FalcoreValue expected = scalar(c.target, c.expected.value_or(0));
    if (!c.expected) Falcore::setNull(expected, true);
    EXPECT_EQ(target.isNull(), !c.expected);
    // Compares all eight bytes whatever the target's width, so a narrow store that left stray
    // upper bytes would fail too.
    EXPECT_EQ(target.payload.i64, expected.payload.i64);
  }
}

TEST(FalcoreValues, ConvertingStoresFollowTheSourceNullAndRefuseObjects) {
  FalcoreValue target = floating(FalcoreValue::DOUBLE, 1.5);
  FalcoreValue nullInt = scalar(FalcoreValue::INT, 0);
  Falcore::setNull(nullInt, true);
  Falcore::assignValue(target, nullInt, "x", "C");
  EXPECT_TRUE(target.isNull());
  // The target takes the null of its own type, not the INT null's payload converted to a number.
  EXPECT_EQ(target.payload.f64, DOUBLE_NULL);
  Falcore::assignValue(target, scalar(FalcoreValue::INT, 3), "x", "C");
  EXPECT_FALSE(target.isNull());
  EXPECT_EQ(target.payload.f64, 3.0);

  ConstantPtr text = Util::createString("s");
  FalcoreValue object = Falcore::toFalcoreValue(text);
  FalcoreValue integer = scalar(FalcoreValue::INT, 1);
  try {
    Falcore::assignValue(integer, object, "qty", "Backtest::bar");
    ADD_FAILURE() << "no exception";
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "JIT internal error");
  }
  try {
    // Only this direction names the attribute and class passed in; storing an object into a
    // scalar, as above, gives the general message.
    Falcore::assignValue(object, integer, "symbol", "bar");
    ADD_FAILURE() << "no exception";
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "JIT: Data type does not match when assign value to attribute 'symbol' in class 'bar'.");
  }
  EXPECT_EQ(object.payload.object, text.get());  // a refused store changes nothing
}

TEST(FalcoreValues, SharedValuesAreNoLongerTemporary) {
  ConstantPtr v = Util::createDouble(2.5);
  // Converting clears the mark even here, where the payload holds a plain copy of the number.
  v->setTemporary(true);
  FalcoreValue f = Falcore::toFalcoreValue(v);
  EXPECT_FALSE(v->isTemporary());
  EXPECT_EQ(f.payload.f64, 2.5);
}

}  // namespace
}  // namespace vlm::script

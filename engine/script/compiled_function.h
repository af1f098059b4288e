// Compiled (JIT) functions. There is no machine-code compiler: a function declared
// compiled (`@jit def ...`), or any function whose isJIT() is true (a host-language
// callable wrapped as an engine function), gets a compiled entry point that has the
// calling convention compiled callers use, and adapts: it turns its compiled-format
// arguments back into engine values, calls the function, and writes the result in
// compiled format.
//
//   CompiledEntry entry = Falcore::compiledEntryOf(fn);
//   FalcoreValue result, args[2] = {Falcore::toFalcoreValue(ctx), Falcore::toFalcoreValue(msg)};
//   entry(&result, heap, args, 2);
#pragma once

#include <cstdint>
#include <string>

#include "engine/values/function_def.h"

namespace vlm {

// One value in compiled format: a type code, a null flag and an 8-byte payload.
// Codes: 0 BOOL, 1 CHAR, 2 SHORT, 3 INT, 4 LONG, 5 TIME, 6 TIMESTAMP, 7 SECOND,
// 8 DATE, 9 FLOAT, 10 DOUBLE, 11 DECIMAL64 and 12 COUNTER: an engine value by address
// (not owned by the compiled value; its holder keeps it alive).
struct FalcoreValue {
  enum Code : int32_t {
    BOOL = 0, CHAR = 1, SHORT = 2, INT = 3, LONG = 4, TIME = 5, TIMESTAMP = 6, SECOND = 7, DATE = 8,
    FLOAT = 9, DOUBLE = 10, DECIMAL64 = 11, COUNTER = 12,
  };
  int32_t type = COUNTER;
  uint32_t flags = 0;  // bit 0: null
  union {
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    float f32;
    double f64;
    Constant* object;
  } payload{};
  bool isNull() const noexcept { return flags & 1u; }
};

// The placeholder of a compiled callback a strategy left out: named "emptyJIT", no
// parameters; a call ignores its arguments and gives a new VOID, and its compiled entry
// is the no-op entry.
class JITEmptyFunctionDef : public FunctionDef {
 public:
  JITEmptyFunctionDef();
  bool isJIT() const override { return true; }
  bool isPlaceholder() const override { return true; }

 protected:
  ConstantPtr callImpl(Heap* heap, std::vector<ConstantPtr>& arguments) const override;
};

// The compiled entry point of a function: fn(context, result, heap, args, count).
struct CompiledEntry {
  using Fn = void (*)(const void* context, FalcoreValue* result, Heap* heap, FalcoreValue* args, int count);
  Fn fn = nullptr;
  const void* context = nullptr;
  void operator()(FalcoreValue* result, Heap* heap, FalcoreValue* args, int count) const {
    fn(context, result, heap, args, count);
  }
  explicit operator bool() const noexcept { return fn != nullptr; }
};

namespace Falcore {

// The compiled code of an engine value's type (scalars of types 1 to 16 but MONTH,
// MINUTE, DATETIME, NANOTIME and NANOTIMESTAMP have their own; everything else is
// COUNTER). A COUNTER value refers to `value` without owning it, and `value` is marked
// non-temporary so that no engine function reuses it as a result buffer.
FalcoreValue toFalcoreValue(const ConstantPtr& value);
// fromFalcoreValue into `slot`: a scalar of the code's type that only `slot` holds takes
// the value in place (no allocation), anything else is replaced by a new value.
void readFalcoreValue(const FalcoreValue& value, ConstantPtr& slot);
// The engine value of a compiled value: a new scalar of the code's type (its typed null
// when the null flag is set, or when the payload is a DOUBLE or FLOAT NaN or the BOOL
// null byte -128), or the referenced value itself (the null void when there is none).
ConstantPtr fromFalcoreValue(const FalcoreValue& value);

// The name of a compiled type code ("BOOL" ... "COUNTER"); "UNKNOWN" for any other code.
std::string getTypeName(int code);
// Sets or clears the null flag. Setting it also writes the null payload of the code;
// for DECIMAL64 and COUNTER the referenced engine value, if any, is set to its own
// null instead. A code outside 0..12 fails ("FalcoreValue::setNull not support type: ").
void setNull(FalcoreValue& value, bool null);
// Stores `source` into `target`, an attribute named `attribute` of the class named
// `className`, of the target's code. Equal codes copy the whole value. Otherwise the
// payload converts between the scalar codes 0..10: integers narrow to their low bits,
// floating values truncate toward zero, and the target takes the source's null flag; a
// null source, a NaN, or a floating value outside the integer range the conversion
// goes through, stores the target's null. Fails with the data-type message when the
// target is DECIMAL64 or COUNTER, and with "JIT internal error" when only the source is.
void assignValue(FalcoreValue& target, const FalcoreValue& source, const std::string& attribute,
                 const std::string& className);

// The compiled entry point of `fn`, an adapter onto fn->call; empty when `fn` is not a
// compiled function; the no-op entry for the placeholder. The entry refers to `fn`
// without owning it: the caller keeps the function alive while it uses the entry. A
// COUNTER result refers to a value kept by the calling thread until its next compiled
// call.
CompiledEntry compiledEntryOf(const FunctionDef* fn);
// The entry that returns at once and leaves its result as it is (process-wide).
const CompiledEntry& noopEntry() noexcept;
// The entry a compiled callback slot holds for `fn`: the no-op entry for no function
// and for the placeholder, else the compiled entry; a function without one fails with
// RuntimeException(callbackName + " does not have a JIT version").
CompiledEntry callbackEntryOf(const FunctionDef* fn, const std::string& callbackName);

// Lets go of what compiled calls on the calling thread keep between calls (the last
// result, argument scalars): at interpreter exit, before values that may hold Python
// objects outlive the interpreter.
void clearCallState() noexcept;

// Whether functions may be compiled process-wide (setGlobalFalcoreCompilable).
void setGlobalCompilable(bool on) noexcept;
bool isGlobalCompilable() noexcept;

}  // namespace Falcore
}  // namespace vlm

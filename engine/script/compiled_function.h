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
// COUNTER). A COUNTER value refers to `value` without owning it.
FalcoreValue toFalcoreValue(const ConstantPtr& value);
// The engine value of a compiled value (a new scalar, or the referenced value).
ConstantPtr fromFalcoreValue(const FalcoreValue& value);

// The compiled entry point of `fn`, an adapter onto fn->call; empty when `fn` is not a
// compiled function. The entry refers to `fn` without owning it: the caller keeps the
// function alive while it uses the entry. A COUNTER result refers to a value kept by
// the calling thread until its next compiled call.
CompiledEntry compiledEntryOf(const FunctionDef* fn);

// Whether functions may be compiled process-wide (setGlobalFalcoreCompilable).
void setGlobalCompilable(bool on) noexcept;
bool isGlobalCompilable() noexcept;

}  // namespace Falcore
}  // namespace vlm

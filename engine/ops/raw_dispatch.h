// Dispatch from a type code to the C++ type of its raw elements. Each helper calls
// `f` with a null pointer of that C++ type, so that a generic lambda
// `[&]<class T>(T*) { ... }` runs with T bound; a type outside the helper's group
// throws RuntimeException (a programming error of the caller, never user input).
//
// Only the operator layer's kernel files include this header.
#pragma once

#include "engine/ops/elem_type.h"
#include "engine_support/exceptions.h"

namespace vlm::ops {

[[noreturn]] void throwNoRawDispatch(int type);

// BOOL, CHAR, SHORT, INT, LONG, the temporal types: char, short, int, long long.
template <class F>
decltype(auto) withIntegerRaw(int type, F&& f) {
  switch (rawKindOf(type)) {
    case RawKind::I8: return f(static_cast<char*>(nullptr));
    case RawKind::I16: return f(static_cast<short*>(nullptr));
    case RawKind::I32: return f(static_cast<int*>(nullptr));
    case RawKind::I64: return f(static_cast<long long*>(nullptr));
    default: throwNoRawDispatch(type);
  }
}

// FLOAT, DOUBLE.
template <class F>
decltype(auto) withFloatingRaw(int type, F&& f) {
  switch (rawKindOf(type)) {
    case RawKind::F32: return f(static_cast<float*>(nullptr));
    case RawKind::F64: return f(static_cast<double*>(nullptr));
    default: throwNoRawDispatch(type);
  }
}

// Integer and floating raw types together.
template <class F>
decltype(auto) withNumericRaw(int type, F&& f) {
  switch (rawKindOf(type)) {
    case RawKind::F32:
    case RawKind::F64: return withFloatingRaw(type, f);
    default: return withIntegerRaw(type, f);
  }
}

// DECIMAL32, DECIMAL64, DECIMAL128: int, long long, int128.
template <class F>
decltype(auto) withDecimalRaw(int type, F&& f) {
  switch (type) {
    case DT_DECIMAL32: return f(static_cast<int*>(nullptr));
    case DT_DECIMAL64: return f(static_cast<long long*>(nullptr));
    case DT_DECIMAL128: return f(static_cast<int128*>(nullptr));
    default: throwNoRawDispatch(type);
  }
}

}  // namespace vlm::ops

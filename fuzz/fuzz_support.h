// Shared parts of the fuzz targets: one engine session for the whole run, and the
// checks every value a target builds goes through. A value the engine accepted must
// be usable: its text form, its common builtins and a serialization round trip may
// refuse with an engine error but must never crash, and serializing what was read
// back gives the same bytes again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/marshal/constant_marshal.h"
#include "engine/runtime/velmora_lib.h"
#include "engine_support/memory_budget.h"

namespace vlm::fuzz {

// Engine buffers are capped at 1 GiB, so that an input asking for gigabytes fails with
// the engine's out-of-memory error instead of stopping the run.
inline const bool memoryCapped = (memory_budget::setLimit(1LL << 30), true);

inline const SessionPtr& session() {
  static SessionPtr s = VelmoraLib::createSession();
  return s;
}

inline Heap* heap() { return session()->getHeap(); }

// Calls the builtin `name`; an engine error is an answer too.
inline ConstantPtr callBuiltin(const std::string& name, std::vector<ConstantPtr> args) {
  try {
    FunctionDefPtr fn = FunctionRegistry::instance().find(name);
    if (!fn) std::abort();
    ConstantPtr result = fn->call(heap(), args);
    if (!result) {
      // A builtin always answers with a value (a void at least): an empty result
      // would crash whatever reads it next.
      std::fprintf(stderr, "the builtin %s gave no value\n", name.c_str());
      std::abort();
    }
    return result;
  } catch (const std::exception&) {
    return ConstantPtr();
  }
}

inline std::string encode(const ConstantPtr& value) {
  DataOutputStream out;
  marshalConstant(value, out);
  return std::string(out.data(), out.size());
}

// Serializes `value`, reads it back and serializes that again: both byte strings must
// be the same.
inline void checkRoundTrip(const ConstantPtr& value) {
  std::string first;
  try {
    first = encode(value);
  } catch (const std::exception&) {
    return;  // a value the format can't hold
  }
  DataInputStream in(first.data(), static_cast<int>(first.size()));
  ConstantPtr back;
  try {
    back = unmarshalConstant(in);  // what the engine wrote, it reads
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the engine can't read what it wrote: %s\n", e.what());
    std::abort();
  }
  if (in.remaining() != 0 || encode(back) != first) std::abort();
}

// Uses `value` as a user would; the builtins named here are the ones that crashed on
// broken values before.
inline void exercise(const ConstantPtr& value) {
  if (!value) std::abort();
  try {
    (void)value->getString();
  } catch (const std::exception&) {
  }
  // A zero-row matrix may claim billions of columns in a few bytes; readers answer it
  // with one value per column, rightly (and slowly), so only its text and encoding are
  // checked.
  if (value->isMatrix() && value->columns() > 10000) {
    checkRoundTrip(value);
    return;
  }
  for (const char* name : {"typestr", "size", "first", "last", "isNull", "string", "rows", "cols", "flatten"}) {
    ConstantPtr out = callBuiltin(name, {value});
    if (out) {
      try {
        (void)out->getString();
      } catch (const std::exception&) {
      }
    }
  }
  checkRoundTrip(value);
}

}  // namespace vlm::fuzz

// The seam between the runtime and the script interpreter. The runtime owns
// sessions, heaps, shared objects and configuration; the interpreter (engine/script)
// registers itself here at static-initialisation time and runs script text and
// named calls on a session's heap.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/runtime/session.h"

namespace vlm {

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // Parses and runs `script` on `heap`; the value of the last statement (void when
  // none). `bindings` are visible to this run only (may be null).
  virtual ConstantPtr run(Heap* heap, const std::string& script,
                          const std::unordered_map<std::string, ConstantPtr>* bindings) = 0;
  // Resolves a function by name as script would (user functions in the heap,
  // builtins, operator functions); empty when unknown.
  virtual FunctionDefPtr resolveFunction(Heap* heap, const std::string& name) = 0;
  // Removes a user function of the heap's session; false when it has none of that name.
  virtual bool undefineFunction(Heap* heap, const std::string& name) { return false; }

  static ScriptHost* instance();            // null until an interpreter registered
  static void install(ScriptHost* host);    // called once by the interpreter
};

}  // namespace vlm

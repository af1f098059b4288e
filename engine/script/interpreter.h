// The script interpreter: parses, compiles and runs engine script on a session's
// heap. Registered as the runtime's ScriptHost when the engine library is loaded.
#pragma once

#include <string>
#include <unordered_map>

#include "engine/runtime/script_host.h"
#include "engine/script/syntax_node.h"

namespace vlm::script {

class Interpreter : public ScriptHost {
 public:
  ConstantPtr run(Heap* heap, const std::string& script,
                  const std::unordered_map<std::string, ConstantPtr>* bindings) override;
  FunctionDefPtr resolveFunction(Heap* heap, const std::string& name) override;
  bool undefineFunction(Heap* heap, const std::string& name) override;

  // Runs code (an expression, a statement or a whole program) as the top level of a
  // script would; the value of its last statement (void when none).
  static ConstantPtr evaluate(Heap* heap, const SyntaxNode& code);
  // The function that the text of an anonymous function (def (a, b) {...} or
  // x -> ...) defines; throws RuntimeException when the text defines no function.
  static FunctionDefPtr functionFromCode(Heap* heap, const std::string& code);
};

}  // namespace vlm::script

/*
 * Runs script text and parsed code on a session heap. The run path takes the compiled program from
 * the heap's ScriptState, opens a RunScope over the bindings and passes the program to execute.
 * Evaluating a syntax node compiles it first and joins the same loop, and building a function from
 * text relies on that evaluation.
 */
#include "engine/script/interpreter.h"

#include "engine/script/code_statements.h"
#include "engine/script/compiler.h"
#include "engine/script/parser.h"
#include "engine/script/run_scope.h"
#include "engine/script/script_state.h"
#include "engine/util/util.h"

namespace vlm::script {

namespace interpreter_detail {

ConstantPtr execute(Heap* heap, const CompiledProgram& code) {
  if (!heap) throw RuntimeException("Script needs a session heap to run on.");
  Frame frame;
  frame.heap = heap;
  for (const StmtCode& s : code.statements) {
    Flow flow = s->exec(frame);
    // A top-level return ends the script early without an error. A break or continue that gets
    // this far met no loop to absorb it, so it is reported at its statement.
    if (flow == Flow::Return) break;
    if (flow != Flow::Normal)
      throwAt(s->position(), std::string(flow == Flow::Break ? "break" : "continue") + " outside a loop");
  }
  return frame.result ? frame.result : Util::voidConstant();
}

// Installs the interpreter when the engine library is loaded.
struct Installer {
  Installer() {
    // Static storage keeps the object alive after this constructor returns, since the host is
    // given its address.
    static Interpreter interpreter;
    ScriptHost::install(&interpreter);
  }
};
const Installer installer;

}  // namespace interpreter_detail

ConstantPtr Interpreter::run(Heap* heap, const std::string& script,
                             const std::unordered_map<std::string, ConstantPtr>* bindings) {
  // Holding the shared_ptr keeps the program alive until execution ends.
  std::shared_ptr<const CompiledProgram> code = ScriptState::of(heap).programs().compiled(script);
  RunScope scope(heap, bindings);
  return interpreter_detail::execute(heap, *code);
}

FunctionDefPtr Interpreter::resolveFunction(Heap* heap, const std::string& name) {
  if (!heap) return FunctionDefPtr();
  return ScriptState::of(heap).findFunction(name);
}

bool Interpreter::undefineFunction(Heap* heap, const std::string& name) {
  return heap && ScriptState::of(heap).removeFunction(name);
}

ConstantPtr Interpreter::evaluate(Heap* heap, const SyntaxNode& code) {
  return interpreter_detail::execute(heap, Compiler::compileTopLevel(code));
}

FunctionDefPtr Interpreter::functionFromCode(Heap* heap, const std::string& code) {
  ExprPtr parsed = Parser::parseExpressionText(code);
  // The kind test must come first, because the cast is only valid for a Function node.
  if (parsed->kind() != NodeKind::Function || !static_cast<const FunctionNode&>(*parsed).name.empty())
    throw RuntimeException("The code does not define an anonymous function: " + code);
  ConstantPtr value = evaluate(heap, *parsed);
  if (value->getType() != DT_FUNCTIONDEF) throw RuntimeException("The code does not define a function: " + code);
  return value.as<FunctionDef>();
}

}  // namespace vlm::script

// Turns syntax trees into executable code (code.h): names become frame slots,
// variables of the session or builtin functions; literals become values.
//
// Scoping: the top level of a script reads and writes the session's variables (and
// the bindings of the run). A function's parameters, and every name it assigns, are
// its locals; a name it only reads is a local of an enclosing function (its value is
// copied into the function when the definition is evaluated: closures over values), an
// attribute when the function is a method, or else a session variable, user function
// or builtin looked up when the code runs.
#pragma once

#include <vector>

#include "engine/script/code.h"
#include "engine/script/statements.h"

namespace vlm::script {

class FunctionLiteral;

struct CompiledProgram {
  std::vector<StmtCode> statements;
};

class Compiler {
 public:
  // A script's statements at the top level; the last one keeps its value when it is an
  // expression.
  static CompiledProgram compileProgram(const ProgramNode& program);
  // Code (an expression or a statement) as the top level runs it: eval of MetaCode.
  static CompiledProgram compileTopLevel(const SyntaxNode& node);
  static ExprCode compileExpression(const ExprNode& expr);
  // An expression as a query's column: its names are columns of the running query
  // (window joins evaluate their aggregates this way).
  static ExprCode compileQueryExpression(const ExprNode& expr);
};

}  // namespace vlm::script

// Internal to the SQL compiler: the parts of select, and update, delete and insert.
#pragma once

#include <string>

#include "engine/script/sql_compile.h"
#include "engine/script/sql_nodes.h"
#include "engine/script/sql_select.h"

namespace vlm::script::sql_compile_detail {

// A syntax error at the node's position.
[[noreturn]] void failAt(const SyntaxNode& node, const std::string& message);

FromPtr compileFrom(const ExprNode& node, Scope& scope, ExprCompiler& compiler);
ExprCode compileUpdate(const UpdateNode& node, Scope& scope, ExprCompiler& compiler);
ExprCode compileDelete(const DeleteNode& node, Scope& scope, ExprCompiler& compiler);
ExprCode compileInsert(const InsertNode& node, Scope& scope, ExprCompiler& compiler);

}  // namespace vlm::script::sql_compile_detail

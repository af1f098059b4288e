// Internal to the SQL compiler: the parts of select, and update, delete and insert.
#pragma once

#include <string>

#include "engine/script/expressions.h"
#include "engine/script/sql_compile.h"
#include "engine/script/sql_nodes.h"
#include "engine/script/sql_select.h"

namespace vlm::script::sql_compile_detail {

// A syntax error at the node's position.
[[noreturn]] void failAt(const SyntaxNode& node, const std::string& message);

FromPtr compileFrom(const ExprNode& node, Scope& scope, ExprCompiler& compiler);
// Gives a single-table from clause the columns and simple conditions of the query, for
// tables that read only what a query needs (database tables).
void attachScanHints(FromCode& from, const SelectNode& query, Scope& scope, ExprCompiler& compiler);

// Calls f on each direct sub-expression of a node (not into nested queries or functions).
template <class F>
void forEachChild(const ExprNode& node, F&& f) {
  switch (node.kind()) {
    case NodeKind::Unary: f(*static_cast<const UnaryNode&>(node).operand); break;
    case NodeKind::Binary:
      f(*static_cast<const BinaryNode&>(node).left);
      f(*static_cast<const BinaryNode&>(node).right);
      break;
    case NodeKind::Call:
      f(*static_cast<const CallNode&>(node).callee);
      for (const auto& a : static_cast<const CallNode&>(node).args) f(*a);
      break;
    case NodeKind::MethodCall:
      f(*static_cast<const MethodCallNode&>(node).target);
      for (const auto& a : static_cast<const MethodCallNode&>(node).args) f(*a);
      break;
    case NodeKind::Index:
      f(*static_cast<const IndexNode&>(node).target);
      for (const auto& a : static_cast<const IndexNode&>(node).indices) f(*a);
      break;
    case NodeKind::Member: f(*static_cast<const MemberNode&>(node).target); break;
    case NodeKind::Partial:
      f(*static_cast<const PartialNode&>(node).callee);
      for (const auto& a : static_cast<const PartialNode&>(node).args) f(*a);
      break;
    case NodeKind::Alias: f(*static_cast<const AliasNode&>(node).expr); break;
    case NodeKind::Array:
      for (const auto& a : static_cast<const ArrayNode&>(node).elements) f(*a);
      break;
    case NodeKind::CaseWhen: {
      auto& c = static_cast<const CaseWhenNode&>(node);
      for (const auto& a : c.conditions) f(*a);
      for (const auto& a : c.values) f(*a);
      if (c.otherwise) f(*c.otherwise);
      break;
    }
    default: break;
  }
}

ExprCode compileUpdate(const UpdateNode& node, Scope& scope, ExprCompiler& compiler);
ExprCode compileDelete(const DeleteNode& node, Scope& scope, ExprCompiler& compiler);
ExprCode compileInsert(const InsertNode& node, Scope& scope, ExprCompiler& compiler);

}  // namespace vlm::script::sql_compile_detail

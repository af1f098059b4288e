#include "engine/script/sql_scan.h"

#include <algorithm>

#include "engine/script/code_nodes.h"
#include "engine/script/sql_statements.h"

namespace vlm::script {

namespace sql_scan_detail {

bool isCountRows(const ExprNode& node) {
  if (node.kind() != NodeKind::Call) return false;
  auto& call = static_cast<const CallNode&>(node);
  return call.callee->kind() == NodeKind::Name && static_cast<const NameNode&>(*call.callee).name == "count" &&
         call.args.size() == 1 && call.args[0]->kind() == NodeKind::Name &&
         static_cast<const NameNode&>(*call.args[0]).name == "*";
}

void addName(ScanHints& hints, const std::string& name) {
  if (std::find(hints.columns.begin(), hints.columns.end(), name) == hints.columns.end()) hints.columns.push_back(name);
}

void collectNames(const ExprNode& node, ScanHints& hints) {
  if (hints.allColumns || isCountRows(node)) return;
  switch (node.kind()) {
    case NodeKind::Name: {
      const std::string& name = static_cast<const NameNode&>(node).name;
      if (name == "*") hints.allColumns = true;
      else addName(hints, name);
      return;
    }
    case NodeKind::Member: {
      auto& m = static_cast<const MemberNode&>(node);
      addName(hints, m.member);
      collectNames(*m.target, hints);
      return;
    }
    case NodeKind::Literal:
    case NodeKind::VectorLiteral:
    case NodeKind::Value:
    case NodeKind::Omitted: return;
    case NodeKind::Unary:
    case NodeKind::Binary:
    case NodeKind::Call:
    case NodeKind::MethodCall:
    case NodeKind::Index:
    case NodeKind::Partial:
    case NodeKind::Alias:
    case NodeKind::Array:
    case NodeKind::CaseWhen:
      sql_compile_detail::forEachChild(node, [&](const ExprNode& child) { collectNames(child, hints); });
      return;
    default:
      // Nested queries, functions, metacode: what they read is not known here.
      hints.allColumns = true;
      return;
  }
}

// The column (and conversion) a condition's left side stands for.
bool columnSide(const ExprNode& node, std::string& column, std::string& function) {
  if (node.kind() == NodeKind::Name) {
    column = static_cast<const NameNode&>(node).name;
    return column != "*";
  }
  if (node.kind() != NodeKind::Call) return false;
  auto& call = static_cast<const CallNode&>(node);
  if (call.callee->kind() != NodeKind::Name || call.args.size() != 1 || call.args[0]->kind() != NodeKind::Name) return false;
  function = static_cast<const NameNode&>(*call.callee).name;
  column = static_cast<const NameNode&>(*call.args[0]).name;
  return true;
}

// A constant side: literals, vectors and pairs of literals, a negated literal, or a name.
bool constantSide(const ExprNode& node) {
  switch (node.kind()) {
    case NodeKind::Literal:
    case NodeKind::VectorLiteral:
    case NodeKind::Value:
    case NodeKind::Name: return true;
    case NodeKind::Unary: return constantSide(*static_cast<const UnaryNode&>(node).operand);
    case NodeKind::Array: {
      for (const ExprPtr& e : static_cast<const ArrayNode&>(node).elements)
        if (e->kind() == NodeKind::Name || !constantSide(*e)) return false;
      return true;
    }
    case NodeKind::Binary: {
      auto& b = static_cast<const BinaryNode&>(node);
      return b.op == ":" && b.left->kind() != NodeKind::Name && b.right->kind() != NodeKind::Name && constantSide(*b.left) &&
             constantSide(*b.right);
    }
    default: return false;
  }
}

// Whether a conversion of a condition's column gives each row's value from that row alone.
bool rowWise(const std::string& function) {
  static const char* const kConversions[] = {"date",   "month",  "year", "datehour", "datetime", "timestamp",
                                             "nanotimestamp", "hour", "minute", "second", "time"};
  if (function.empty()) return true;
  for (const char* f : kConversions)
    if (function == f) return true;
  return false;
}

// Answers whether `node` is made of conditions alone, each a test of one row.
bool collectConditions(const ExprNode& node, Scope& scope, ExprCompiler& compiler, ScanHints& hints) {
  if (node.kind() != NodeKind::Binary) return false;
  auto& b = static_cast<const BinaryNode&>(node);
  if (b.op == "and") {
    bool left = collectConditions(*b.left, scope, compiler, hints);
    bool right = collectConditions(*b.right, scope, compiler, hints);
    return left && right;
  }
  using Op = ScanCondition::Op;
  Op op;
  if (b.op == "==") op = Op::Eq;
  else if (b.op == "<") op = Op::Lt;
  else if (b.op == "<=") op = Op::Le;
  else if (b.op == ">") op = Op::Gt;
  else if (b.op == ">=") op = Op::Ge;
  else if (b.op == "in") op = Op::In;
  else if (b.op == "between") op = Op::Between;
  else return false;
  ScanHint hint;
  hint.op = op;
  if (!columnSide(*b.left, hint.column, hint.function) || !constantSide(*b.right)) return false;
  if (b.right->kind() == NodeKind::Name) hint.valueName = static_cast<const NameNode&>(*b.right).name;
  hint.value = compiler.compileExpr(*b.right, scope, false);
  bool ofRow = rowWise(hint.function);
  hints.conditions.push_back(std::move(hint));
  return ofRow;
}

void collectQueryNames(const SelectNode& query, ScanHints& hints) {
  auto names = [&](const std::vector<ExprPtr>& nodes) {
    for (const ExprPtr& n : nodes) collectNames(*n, hints);
  };
  names(query.columns);
  names(query.where);
  names(query.groupBy);
  names(query.having);
  for (const OrderItem& o : query.orderBy) collectNames(*o.expr, hints);
  for (const OrderItem& o : query.csort) collectNames(*o.expr, hints);
}

}  // namespace sql_scan_detail

using namespace sql_scan_detail;

void sql_compile_detail::attachScanHints(FromCode& from, const SelectNode& query, Scope& scope, ExprCompiler& compiler) {
  if (query.from->kind() == NodeKind::Join) return;
  auto hints = std::make_shared<ScanHints>();
  collectQueryNames(query, *hints);
  // The where clause's parts apply in order, each to the rows the ones before it kept,
  // so the table may skip rows only by the parts before the first that is not made of
  // conditions alone: that one may depend on other rows (cumsum, prev, rowNo, moving
  // windows, aggregates), and every row the parts before it kept must reach it.
  hints->whereIsConditions = true;
  for (const ExprPtr& w : query.where) {
    ScanHints part;
    if (!collectConditions(*w, scope, compiler, part)) {
      hints->whereIsConditions = false;
      break;
    }
    for (ScanHint& h : part.conditions) hints->conditions.push_back(std::move(h));
  }
  from.setScanHints(hints);
}

ScanRequest columnsReadBy(const SelectNode& query) {
  ScanHints hints;
  collectQueryNames(query, hints);
  ScanRequest request;
  request.allColumns = hints.allColumns;
  request.columns = hints.columns;
  return request;
}

ScanRequest scanRequest(const ScanHints& hints, Frame& frame, const Table& table) {
  ScanRequest request;
  request.allColumns = hints.allColumns;
  request.columns = hints.columns;
  request.rowsMayGo = hints.whereIsConditions;
  for (const ScanHint& h : hints.conditions) {
    if (!h.valueName.empty() && table.getColumnIndex(h.valueName) >= 0) continue;
    ScanCondition c;
    c.column = h.column;
    c.function = h.function;
    c.op = h.op;
    try {
      c.value = h.value->eval(frame);
    } catch (const std::exception&) {
      continue;  // not a constant here: the where clause alone decides
    }
    if (c.value) request.conditions.push_back(std::move(c));
  }
  return request;
}

bool whereIsEvery(const ScanHints& hints, const ScanRequest& request) {
  return hints.whereIsConditions && request.rowsMayGo && request.conditions.size() == hints.conditions.size();
}

}  // namespace vlm::script

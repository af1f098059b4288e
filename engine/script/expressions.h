// Expression nodes of the syntax tree.
#pragma once

#include <string>
#include <vector>

#include "engine/script/syntax_node.h"
#include "engine/values/constant.h"

namespace vlm::script {

// Whether a literal of this type is a number that a written '-' may negate (integers,
// floating point, durations).
bool isNumericLiteralType(int dataType);

// A literal as written: 1, 1.5f, "text", `sym, 2024.01.02, 5m, 00i, NULL, true.
// `text` is the literal's script form for every type but STRING and SYMBOL, whose
// `text` is the unquoted content.
class LiteralNode : public ExprNode {
 public:
  LiteralNode(SourcePosition pos, int dataType, std::string text, bool isNull = false)
      : ExprNode(NodeKind::Literal, pos), dataType(dataType), text(std::move(text)), isNull(isNull) {}
  void write(ScriptWriter& out) const override;
  std::string dump() const override;
  std::string script() const;
  bool isNumeric() const;

  int dataType;
  std::string text;
  bool isNull;
};
using LiteralPtr = ObjectPtr<LiteralNode>;

// A vector of juxtaposed literals: 1 2 3, `a`b`c, 2024.01.02 2024.01.03.
class VectorLiteralNode : public ExprNode {
 public:
  VectorLiteralNode(SourcePosition pos, std::vector<LiteralPtr> elements);
  int precedence() const override { return PREC_UNARY; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::vector<LiteralPtr> elements;
};

// An engine value placed in a tree by the metaprogramming builders; prints as the
// value's script text.
class ValueNode : public ExprNode {
 public:
  ValueNode(SourcePosition pos, ConstantPtr value) : ExprNode(NodeKind::Value, pos), value(std::move(value)) {}
  int precedence() const override;
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ConstantPtr value;
};

// [a, b, c]
class ArrayNode : public ExprNode {
 public:
  ArrayNode(SourcePosition pos, std::vector<ExprPtr> elements);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::vector<ExprPtr> elements;
};

// {key: value, ...}
class DictNode : public ExprNode {
 public:
  DictNode(SourcePosition pos, std::vector<ExprPtr> keys, std::vector<ExprPtr> values);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::vector<ExprPtr> keys;
  std::vector<ExprPtr> values;
};

// A variable, function or column name; "module::name" for a qualified name and "*"
// for all columns in a select list.
class NameNode : public ExprNode {
 public:
  NameNode(SourcePosition pos, std::string name) : ExprNode(NodeKind::Name, pos), name(std::move(name)) {}
  void write(ScriptWriter& out) const override { writeName(out); }
  std::string dump() const override { return name; }
  void writeName(ScriptWriter& out) const;

  std::string name;
};
using NamePtr = ObjectPtr<NameNode>;

// An argument left open in a partial application (f{, 2}) or an open end of a
// slice (x[2:]).
class OmittedNode : public ExprNode {
 public:
  explicit OmittedNode(SourcePosition pos) : ExprNode(NodeKind::Omitted, pos) {}
  void write(ScriptWriter& out) const override {}
  std::string dump() const override { return "_"; }
};

// -x, !x (also written `not x`)
class UnaryNode : public ExprNode {
 public:
  UnaryNode(SourcePosition pos, std::string op, ExprPtr operand);
  int precedence() const override { return PREC_UNARY; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::string op;  // "-" or "!"
  ExprPtr operand;
};

// a op b with a canonical operator (see operators.h).
class BinaryNode : public ExprNode {
 public:
  BinaryNode(SourcePosition pos, std::string op, ExprPtr left, ExprPtr right);
  int precedence() const override;
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::string op;
  ExprPtr left;
  ExprPtr right;
};

// f(a, b)
class CallNode : public ExprNode {
 public:
  CallNode(SourcePosition pos, ExprPtr callee, std::vector<ExprPtr> args);
  int precedence() const override { return PREC_POSTFIX; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr callee;
  std::vector<ExprPtr> args;
};

// x.f(a): the method f of a class instance x, or else the function f(x, a).
class MethodCallNode : public ExprNode {
 public:
  MethodCallNode(SourcePosition pos, ExprPtr target, std::string method, std::vector<ExprPtr> args);
  int precedence() const override { return PREC_POSTFIX; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr target;
  std::string method;
  std::vector<ExprPtr> args;
};

// x[i], m[i, j], x[1:3]
class IndexNode : public ExprNode {
 public:
  IndexNode(SourcePosition pos, ExprPtr target, std::vector<ExprPtr> indices);
  int precedence() const override { return PREC_POSTFIX; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr target;
  std::vector<ExprPtr> indices;
};

// t.col, obj.attr
class MemberNode : public ExprNode {
 public:
  MemberNode(SourcePosition pos, ExprPtr target, std::string member);
  int precedence() const override { return PREC_POSTFIX; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr target;
  std::string member;
};

// f{a, } fixes some arguments of f; omitted ones stay open.
class PartialNode : public ExprNode {
 public:
  PartialNode(SourcePosition pos, ExprPtr callee, std::vector<ExprPtr> args);
  int precedence() const override { return PREC_POSTFIX; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr callee;
  std::vector<ExprPtr> args;
};

// f:E, a higher-order template applied to a function; called as f:E(x, y).
// Letters: E each, L eachLeft, R eachRight, P eachPre, K eachPost, A accumulate,
// T reduce, C cross.
class TemplateNode : public ExprNode {
 public:
  TemplateNode(SourcePosition pos, ExprPtr function, char letter);
  int precedence() const override { return PREC_POSTFIX; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;
  // The engine function of a template letter ("each" for 'E'); empty when unknown.
  static std::string templateFunction(char letter);

  ExprPtr function;
  char letter;
};

// expr as name: a column alias in SQL and table(...) arguments.
class AliasNode : public ExprNode {
 public:
  AliasNode(SourcePosition pos, ExprPtr expr, std::string alias);
  int precedence() const override { return PREC_ALIAS; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr expr;
  std::string alias;
};

// A parameter of a function: `mutable` when the function may change the argument in
// place, with an optional default value.
struct ParamSpec {
  std::string name;
  bool isMutable = false;
  ExprPtr defaultValue;
};

// def name(params) { body }, def (params) { body }, x -> expr, (x, y) -> expr.
// A lambda's body is an expression; a def's body is a block.
class FunctionNode : public ExprNode {
 public:
  FunctionNode(SourcePosition pos, std::string name, std::vector<ParamSpec> params, NodePtr body, bool isLambda,
               bool isJit);
  int precedence() const override { return isLambda ? PREC_LOWEST : PREC_PRIMARY; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::string name;  // empty for anonymous functions
  std::vector<ParamSpec> params;
  NodePtr body;
  bool isLambda;
  bool isJit;  // declared compiled (@jit def ...)
};
using FunctionPtr = ObjectPtr<FunctionNode>;

// <expr>: unevaluated code as a value.
class MetaCodeNode : public ExprNode {
 public:
  MetaCodeNode(SourcePosition pos, NodePtr code);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  NodePtr code;
};

// case when c1 then v1 when c2 then v2 else d end
class CaseWhenNode : public ExprNode {
 public:
  CaseWhenNode(SourcePosition pos, std::vector<ExprPtr> conditions, std::vector<ExprPtr> values,
               ExprPtr otherwise);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::vector<ExprPtr> conditions;
  std::vector<ExprPtr> values;
  ExprPtr otherwise;  // may be null: no else branch
};

}  // namespace vlm::script

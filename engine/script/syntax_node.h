// The syntax tree of engine script.
//
// Nodes are engine objects held by counted pointers, so that a MetaCode value can
// hold an unevaluated expression or statement and share it. A node is not changed
// after construction: trees are shared freely between values and threads.
//
// Every node prints back to script text (getScript) that parses to an equal tree,
// and has a structural form (dump) used for equality and in tests:
//   parse("a + b * c")->dump() == "(+ a (* b c))"
#pragma once

#include <string>
#include <vector>

#include "engine/script/operators.h"
#include "engine/script/token.h"
#include "engine_support/object.h"

namespace vlm::script {

class ScriptWriter;

enum class NodeKind {
  // expressions
  Literal, VectorLiteral, Value, Array, Dict, Name, Omitted, Unary, Binary, Call, MethodCall, Index, Member,
  Partial, Template, Alias, Function, MetaCode, CaseWhen, Select, Join, Update, Delete, Insert,
  // statements
  Program, Block, Assign, If, For, While, DoWhile, Break, Continue, Return, Try, Throw, Share, Undef, Class,
};

// Deepest tree the parser builds; deeper input is refused with a syntax error so
// that printing, evaluating and freeing a tree never exhausts the stack.
constexpr int kMaxTreeDepth = 4000;

class SyntaxNode : public Object {
 public:
  SyntaxNode(NodeKind kind, SourcePosition position) : kind_(kind), position_(position) {}
  NodeKind kind() const noexcept { return kind_; }
  // Where the node starts in the script it was parsed from (1:1 for built nodes).
  const SourcePosition& position() const noexcept { return position_; }
  virtual bool isExpression() const { return false; }
  // Length of the longest path from this node to a leaf (a leaf has depth 1).
  int depth() const noexcept { return depth_; }

  // Script text of the node; parsing it gives an equal tree.
  std::string getScript() const;
  virtual void write(ScriptWriter& out) const = 0;
  // Structural form: node kinds, operators, names and literal texts.
  virtual std::string dump() const = 0;
  // Structural equality (positions are not compared).
  bool equals(const SyntaxNode& other) const { return dump() == other.dump(); }

 protected:
  // Makes this node at least one deeper than `child` (null children are ignored).
  void below(const SyntaxNode* child) {
    if (child && child->depth_ + 1 > depth_) depth_ = child->depth_ + 1;
  }
  template <class P>
  void below(const std::vector<P>& children) {
    for (const auto& c : children) below(c.get());
  }

 private:
  NodeKind kind_;
  SourcePosition position_;
  int depth_ = 1;
};

class ExprNode : public SyntaxNode {
 public:
  using SyntaxNode::SyntaxNode;
  bool isExpression() const override { return true; }
  // Binding strength when printed as an operand (Precedence values).
  virtual int precedence() const { return PREC_PRIMARY; }
};

using NodePtr = ObjectPtr<SyntaxNode>;
using ExprPtr = ObjectPtr<ExprNode>;

// Dump helpers: "(head a b c)".
std::string dumpList(const std::string& head, const std::vector<ExprPtr>& items);
std::string dumpOf(const SyntaxNode* node);  // "nil" for a missing node

}  // namespace vlm::script

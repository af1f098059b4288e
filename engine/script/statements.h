// Statement nodes of the syntax tree. An expression standing alone is a statement
// too: blocks hold any SyntaxNode.
#pragma once

#include <string>
#include <vector>

#include "engine/script/expressions.h"

namespace vlm::script {

// A whole script: statements without braces.
class ProgramNode : public SyntaxNode {
 public:
  ProgramNode(SourcePosition pos, std::vector<NodePtr> statements);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::vector<NodePtr> statements;
};

// { statements }
class BlockNode : public SyntaxNode {
 public:
  BlockNode(SourcePosition pos, std::vector<NodePtr> statements);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::vector<NodePtr> statements;
};
using BlockPtr = ObjectPtr<BlockNode>;

// a = 1; a, b = 1, 2; x += 1; x[i] = v; t.col = v
class AssignNode : public SyntaxNode {
 public:
  AssignNode(SourcePosition pos, std::string op, std::vector<ExprPtr> targets, std::vector<ExprPtr> values);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::string op;  // "=" or a compound operator such as "+="
  std::vector<ExprPtr> targets;
  std::vector<ExprPtr> values;
};

class IfNode : public SyntaxNode {
 public:
  IfNode(SourcePosition pos, ExprPtr condition, NodePtr thenBranch, NodePtr elseBranch);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr condition;
  NodePtr thenBranch;
  NodePtr elseBranch;  // may be null
};

// for (name in collection) body
class ForNode : public SyntaxNode {
 public:
  ForNode(SourcePosition pos, std::string variable, ExprPtr collection, NodePtr body);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::string variable;
  ExprPtr collection;
  NodePtr body;
};

class WhileNode : public SyntaxNode {
 public:
  WhileNode(SourcePosition pos, ExprPtr condition, NodePtr body);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr condition;
  NodePtr body;
};

// do body while (condition): the body runs at least once.
class DoWhileNode : public SyntaxNode {
 public:
  DoWhileNode(SourcePosition pos, NodePtr body, ExprPtr condition);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  NodePtr body;
  ExprPtr condition;
};

// break, continue
class JumpNode : public SyntaxNode {
 public:
  JumpNode(SourcePosition pos, NodeKind kind) : SyntaxNode(kind, pos) {}
  void write(ScriptWriter& out) const override;
  std::string dump() const override;
};

class ReturnNode : public SyntaxNode {
 public:
  ReturnNode(SourcePosition pos, ExprPtr value);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr value;  // may be null
};

// try { ... } catch (name) { ... }
class TryNode : public SyntaxNode {
 public:
  TryNode(SourcePosition pos, NodePtr body, std::string variable, NodePtr handler);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  NodePtr body;
  std::string variable;  // empty when the handler does not name the exception
  NodePtr handler;
};

class ThrowNode : public SyntaxNode {
 public:
  ThrowNode(SourcePosition pos, ExprPtr value);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr value;
};

// share t as name
class ShareNode : public SyntaxNode {
 public:
  ShareNode(SourcePosition pos, ExprPtr value, std::string name);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr value;
  std::string name;
};

// undef a, b (the call form undef(`a) is a function call)
class UndefNode : public SyntaxNode {
 public:
  UndefNode(SourcePosition pos, std::vector<std::string> names);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::vector<std::string> names;
};

// An attribute of a script class: name :: TYPE.
struct AttributeSpec {
  std::string name;
  std::string type;  // as written: INT, DOUBLE[], DECIMAL64(2) ...
};

// class Name { attr :: TYPE ... def Name(...) {...} def method(...) {...} }
// The method named like the class is its constructor.
class ClassNode : public SyntaxNode {
 public:
  ClassNode(SourcePosition pos, std::string name, std::vector<AttributeSpec> attributes,
            std::vector<FunctionPtr> methods);
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  std::string name;
  std::vector<AttributeSpec> attributes;
  std::vector<FunctionPtr> methods;
};

}  // namespace vlm::script

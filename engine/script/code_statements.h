// Executable statements (see code.h). Internal to the interpreter.
#pragma once

#include <string>
#include <vector>

#include "engine/script/code_nodes.h"

namespace vlm::script {

// Where an assignment stores: a local slot, a global name or an attribute of self.
struct VarTarget {
  enum Kind { LOCAL, GLOBAL, SELF_ATTR } kind = GLOBAL;
  int slot = -1;       // LOCAL: the slot; SELF_ATTR: the attribute index
  std::string name;
  bool readOnly = false;  // a parameter not declared mutable
  void store(Frame& frame, ConstantPtr value) const;
  // The value held now (for changes in place); throws when there is none.
  ConstantPtr current(Frame& frame, const SourcePosition& pos) const;
};

class ExprStmt : public Stmt {
 public:
  ExprStmt(SourcePosition pos, ExprCode expr, bool keepValue) : Stmt(pos), expr_(std::move(expr)), keep_(keepValue) {}
  Flow exec(Frame& frame) const override;

 private:
  ExprCode expr_;
  bool keep_;
};

class AssignStmt : public Stmt {
 public:
  AssignStmt(SourcePosition pos, VarTarget target, ExprCode value);
  Flow exec(Frame& frame) const override;
  // x = d[a + b]: whether the key is joined, and the hidden local it is made in (joinedKey).
  bool joinsKey() const noexcept { return read_ && read_->joinsKey(); }
  void keepKeyIn(int slot) noexcept { keySlot_ = slot; }

 private:
  VarTarget target_;
  ExprCode value_;
  const BinaryExpr* accumulate_ = nullptr;  // x = x op y on a local x
  const BinaryExpr* join_ = nullptr;        // x = a + b on a local x (see BinaryExpr::joinInto)
  const IndexExpr* read_ = nullptr;         // x = v[i] on a local x (see readInto)
  int keySlot_ = -1;                        // where a joined key of read_ is made

  // x = v[i]: a DOUBLE element goes into x's own DOUBLE scalar when x is its only holder.
  void readInto(Frame& frame) const;
};

// a, b = x, y (values evaluated before any is stored) and a, b = f() (the parts of one value).
class MultiAssignStmt : public Stmt {
 public:
  MultiAssignStmt(SourcePosition pos, std::vector<VarTarget> targets, std::vector<ExprCode> values)
      : Stmt(pos), targets_(std::move(targets)), values_(std::move(values)) {}
  Flow exec(Frame& frame) const override;

 private:
  std::vector<VarTarget> targets_;
  std::vector<ExprCode> values_;
};

// x[i] = v, x[i, j] = v, x[a:b] = v, t.col[i] = v; with `op` for x[i] += v.
class IndexAssignStmt : public Stmt {
 public:
  IndexAssignStmt(SourcePosition pos, VarTarget target, std::vector<std::string> members, std::vector<ExprCode> indices,
                  ExprCode value, std::string op);
  Flow exec(Frame& frame) const override;
  // x[a + b] = v: whether the key is joined, and the hidden local it is made in (joinedKey).
  bool joinsKey() const noexcept { return keyJoin_ != nullptr; }
  void keepKeyIn(int slot) noexcept { keySlot_ = slot; }

 private:
  VarTarget target_;
  std::vector<std::string> members_;  // t.col[i]: the member path below the variable
  std::vector<ExprCode> indices_;
  ExprCode value_;
  std::string op_;
  std::unique_ptr<OperatorFunction> fn_;
  const BinaryExpr* keyJoin_ = nullptr;  // the one index, when it is a + b on its own
  int keySlot_ = -1;
};

// t.col = v, obj.attr = v, d.key = v
class MemberAssignStmt : public Stmt {
 public:
  MemberAssignStmt(SourcePosition pos, VarTarget target, std::vector<std::string> members, ExprCode value,
                   std::string op);
  Flow exec(Frame& frame) const override;

 private:
  VarTarget target_;
  std::vector<std::string> members_;
  ExprCode value_;
  std::string op_;
  std::unique_ptr<OperatorFunction> fn_;
};

class BlockStmt : public Stmt {
 public:
  BlockStmt(SourcePosition pos, std::vector<StmtCode> body) : Stmt(pos), body_(std::move(body)) {}
  Flow exec(Frame& frame) const override;

 private:
  std::vector<StmtCode> body_;
};

class IfStmt : public Stmt {
 public:
  IfStmt(SourcePosition pos, ExprCode condition, StmtCode thenBranch, StmtCode elseBranch)
      : Stmt(pos), condition_(std::move(condition)), then_(std::move(thenBranch)), else_(std::move(elseBranch)) {}
  Flow exec(Frame& frame) const override;

 private:
  ExprCode condition_;
  StmtCode then_, else_;
};

class ForStmt : public Stmt {
 public:
  ForStmt(SourcePosition pos, VarTarget variable, ExprCode collection, StmtCode body);
  Flow exec(Frame& frame) const override;

 private:
  VarTarget variable_;
  ExprCode collection_;
  StmtCode body_;
  const RangeExpr* range_ = nullptr;  // the collection, when it is a range a..b
  // The collection, when it is a vector literal whose elements are read out as new
  // scalars (for (side in 0 1)): walked in place instead of copied on every run.
  ConstantPtr literal_;
};

class WhileStmt : public Stmt {
 public:
  WhileStmt(SourcePosition pos, ExprCode condition, StmtCode body, bool testFirst)
      : Stmt(pos), condition_(std::move(condition)), body_(std::move(body)), testFirst_(testFirst) {}
  Flow exec(Frame& frame) const override;

 private:
  ExprCode condition_;
  StmtCode body_;
  bool testFirst_;
};

class JumpStmt : public Stmt {
 public:
  JumpStmt(SourcePosition pos, Flow flow) : Stmt(pos), flow_(flow) {}
  Flow exec(Frame&) const override { return flow_; }

 private:
  Flow flow_;
};

class ReturnStmt : public Stmt {
 public:
  ReturnStmt(SourcePosition pos, ExprCode value) : Stmt(pos), value_(std::move(value)) {}
  Flow exec(Frame& frame) const override;

 private:
  ExprCode value_;
};

class TryStmt : public Stmt {
 public:
  TryStmt(SourcePosition pos, StmtCode body, VarTarget variable, bool named, StmtCode handler)
      : Stmt(pos), body_(std::move(body)), variable_(std::move(variable)), named_(named), handler_(std::move(handler)) {}
  Flow exec(Frame& frame) const override;

 private:
  StmtCode body_;
  VarTarget variable_;
  bool named_;
  StmtCode handler_;
};

class ThrowStmt : public Stmt {
 public:
  ThrowStmt(SourcePosition pos, ExprCode value) : Stmt(pos), value_(std::move(value)) {}
  Flow exec(Frame& frame) const override;

 private:
  ExprCode value_;
};

class ShareStmt : public Stmt {
 public:
  ShareStmt(SourcePosition pos, ExprCode value, std::string name)
      : Stmt(pos), value_(std::move(value)), name_(std::move(name)) {}
  Flow exec(Frame& frame) const override;

 private:
  ExprCode value_;
  std::string name_;
};

class UndefStmt : public Stmt {
 public:
  UndefStmt(SourcePosition pos, std::vector<VarTarget> targets) : Stmt(pos), targets_(std::move(targets)) {}
  Flow exec(Frame& frame) const override;

 private:
  std::vector<VarTarget> targets_;
};

// def name(...) {...} at the top level: defines a user function of the session.
class DefineFunctionStmt : public Stmt {
 public:
  DefineFunctionStmt(SourcePosition pos, ObjectPtr<FunctionLiteral> literal, std::string name)
      : Stmt(pos), literal_(std::move(literal)), name_(std::move(name)) {}
  Flow exec(Frame& frame) const override;

 private:
  ObjectPtr<FunctionLiteral> literal_;
  std::string name_;
};

// class Name { ... }: defines a script class of the session.
class DefineClassStmt : public Stmt {
 public:
  struct Attribute {
    std::string name;
    ConstantPtr defaultValue;
  };
  DefineClassStmt(SourcePosition pos, std::string name, std::vector<Attribute> attributes,
                  std::vector<std::pair<std::string, ObjectPtr<FunctionLiteral>>> methods)
      : Stmt(pos), name_(std::move(name)), attributes_(std::move(attributes)), methods_(std::move(methods)) {}
  Flow exec(Frame& frame) const override;

 private:
  std::string name_;
  std::vector<Attribute> attributes_;
  std::vector<std::pair<std::string, ObjectPtr<FunctionLiteral>>> methods_;
};

}  // namespace vlm::script

// The executable node classes that the compiler builds (see code.h). Internal to the
// interpreter.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ops/arithmetic_chain.h"
#include "engine/script/code.h"
#include "engine/script/script_class.h"
#include "engine/script/user_function.h"
#include "engine/values/function_def.h"
#include "engine/values/pooled.h"
#include "engine/values/vector.h"

namespace vlm::script {

class BinaryExpr;
class ScriptState;
class ValueSlots;

// ---- shared helpers ------------------------------------------------------------------------

[[noreturn]] void throwAt(const SourcePosition& pos, const std::string& message);
// Rethrows the exception being handled with the place appended to its message (see
// atPosition), unless the message names a place already; subclasses and exceptions
// of other kinds pass unchanged. Call it only inside a catch block.
[[noreturn]] void rethrowAt(const SourcePosition& pos);
// x[index]: an element, range, selection or mask of a vector or matrix, a key of a
// dictionary, a row or column of a table, an attribute of an instance.
ConstantPtr readIndexed(Heap* heap, const ConstantPtr& target, const ConstantPtr& index, const SourcePosition& pos);
// The instance of a script class that `value` is, or null. The type test comes first:
// for every other value it spares the dynamic cast (a walk of the class hierarchy).
inline OOInstance* asInstance(Constant* value) {
  return value->getType() == DT_OBJECT ? dynamic_cast<OOInstance*>(value) : nullptr;
}
inline const OOInstance* asInstance(const Constant* value) {
  return value->getType() == DT_OBJECT ? dynamic_cast<const OOInstance*>(value) : nullptr;
}
// Forms whose elements can be changed in place (what a variable or a literal copies).
inline bool isContainerForm(DATA_FORM form) {
  return form == DF_VECTOR || form == DF_PAIR || form == DF_MATRIX || form == DF_SET || form == DF_DICTIONARY;
}
// The value as a variable keeps it: a container that another holder may see (not a
// temporary) is copied, so that changing the variable in place changes nothing else;
// a pooled value (engine/values/pooled.h) is copied as it is now.
ConstantPtr storableShared(ConstantPtr value);
inline ConstantPtr storable(ConstantPtr value) {
  // The common case, a value nobody else holds, stays inline.
  if (value && value->refCount() == 1 && !value->isStatic() && !value->isPooled()) {
    if (value->isTemporary()) value->setTemporary(false);
    // A column the tables that shared it have let go: the variable's own now.
    if (value->isVector() && static_cast<const Vector&>(*value).sharedByTables())
      static_cast<const Vector&>(*value).markSharedByTables(false);
    return value;
  }
  return storableShared(std::move(value));
}
// Whether a local's value (not a parameter's) may be overwritten in place: the slot is
// its only holder, and it is neither pooled nor static.
inline bool overwritable(const Constant* held) {
  return held && held->refCount() == 1 && !held->isStatic() && !held->isPooled();
}
// Whether `slot` of the frame holds a parameter (a value its caller gave).
inline bool isParameterSlot(const Frame& frame, int slot) {
  return frame.function && slot < static_cast<int>(frame.function->functionTemplate()->params.size());
}
// The value as local `slot` keeps it: as storable, except that a local that is not a
// parameter keeps a pooled value (a message of the running call, not a table) as it is
// instead of a copy. The local ends with the call, and the producer rewrites its
// messages only between calls; whatever keeps the value beyond the call (a container, a
// global, an attribute, a closure) detaches it as it does the message itself, and a
// change in place through the variable detaches it first (ownLocal).
[[gnu::always_inline]] inline ConstantPtr storableLocal(const Frame& frame, int slot, ConstantPtr value) {
  if (value && value->isPooled() && !value->isTable() && !isParameterSlot(frame, slot)) return value;
  return storable(std::move(value));
}
// Local `slot` (assigned) for a change in place through the variable: a pooled value that
// storableLocal kept is replaced by its detached copy first. A parameter keeps what it
// was given (a change through a mutable parameter reaches the caller's value).
inline const ConstantPtr& ownLocal(Frame& frame, int slot) {
  ConstantPtr& value = frame.slots[slot];
  if (value && value->isPooled() && !isParameterSlot(frame, slot)) value = detachPooled(value);
  return value;
}
// The argument list of one builtin call, taken from the frame's kept lists and given
// back (its entries released) when the call ends.
class FrameArguments {
 public:
  FrameArguments(Frame& frame, size_t count) : lists_(frame.arguments), list_(lists_.take(count)) {}
  ~FrameArguments() { lists_.give(list_); }
  FrameArguments(const FrameArguments&) = delete;
  FrameArguments& operator=(const FrameArguments&) = delete;
  std::vector<ConstantPtr>& values() noexcept { return *list_; }
  ConstantPtr* data() noexcept { return list_->data(); }

 private:
  ArgumentLists& lists_;
  std::vector<ConstantPtr>* list_;
};
// The truth of a condition (if, while, ...): a scalar, null counts as false.
bool conditionValue(const ConstantPtr& value, const SourcePosition& pos);
// The key a + b of `join` made in hidden local `slot` of the frame (a local of the statement
// that reads or writes by it): two texts are joined into the STRING the slot holds when
// nothing else holds it (BinaryExpr::joinInto), so that a dictionary read or written by a
// joined key makes no new text scalar each time. Valid until the slot changes.
const ConstantPtr& joinedKey(Frame& frame, const BinaryExpr& join, int slot);
// The one index of `indices` when it is such a join (a + b on its own), else null.
const BinaryExpr* joinedKeyOf(const std::vector<ExprCode>& indices);
// The truth of `condition` evaluated: as conditionValue of its value, without making the
// value where the expression can tell (Expr::truth).
inline bool holds(const Expr& condition, Frame& frame) {
  ConstantPtr value;
  const int known = condition.truth(frame, value);
  return known >= 0 ? known != 0 : conditionValue(value, condition.position());
}
// Calls any function value with `count` arguments.
ConstantPtr callFunction(Heap* heap, const FunctionDef* fn, ConstantPtr* args, int count);
// Builds an instance of a class and runs its constructor (or sets the attributes in
// order when it has none).
ConstantPtr constructInstance(Heap* heap, const OstrelClass* cls, ConstantPtr* args, int count);
// Reads a global name: the run's bindings, the session's variables and shared
// objects, its user functions, then builtins. Empty when unknown.
ConstantPtr lookupGlobal(Heap* heap, const std::string& name);
// The first part of lookupGlobal: the run's bindings, the session's variables and
// shared objects. Empty when none has the name.
// `ownOnly` leaves out the shared objects and a store's tables: their names are plain
// identifiers, so a name that is not one (A::f) is never theirs.
ConstantPtr lookupVariable(Heap* heap, const std::string& name, bool ownOnly = false);
// Assigns a global name (a bound name of the current run, else a session variable).
void assignGlobal(Heap* heap, const std::string& name, const ConstantPtr& value);

// ---- values ----------------------------------------------------------------------------------

// Counts the literals that are not scalars (vectors, pairs, ...) compiled on this
// thread while it is alive. A run hands such a literal out as it is (as its result, an
// element of one, an argument of a Python function), where the receiver may change it
// in place; code without them can be kept for later runs (see ProgramCache).
class NonScalarLiterals {
 public:
  NonScalarLiterals() : outer_(current_) { current_ = this; }
  ~NonScalarLiterals() { current_ = outer_; }
  NonScalarLiterals(const NonScalarLiterals&) = delete;
  NonScalarLiterals& operator=(const NonScalarLiterals&) = delete;
  int count() const noexcept { return count_; }
  static void note() noexcept {
    if (current_) ++current_->count_;
  }

 private:
  int count_ = 0;
  NonScalarLiterals* outer_;
  static thread_local NonScalarLiterals* current_;
};

// A literal. Read in place (evalRef) it is the one shared object; taken as a value of
// its own (eval: a function's result, a variable, an element of a new container) a
// container literal is copied, so that whoever receives it (script, Python) may change
// it without changing what the code gives on its next run.
class ConstExpr : public Expr {
 public:
  ConstExpr(SourcePosition pos, ConstantPtr value);
  ConstantPtr eval(Frame&) const override { return copied_ ? copyOf(value_) : value_; }
  const ConstantPtr& evalRef(Frame&, ConstantPtr&) const override { return value_; }
  ConstantPtr constantValue() const override { return value_; }
  bool evalCopies() const override { return copied_; }
  bool readsOnly() const override { return true; }

 private:
  // A copy that shares no container with the literal (the containers a tuple holds are
  // copied too).
  static ConstantPtr copyOf(const ConstantPtr& literal);

  ConstantPtr value_;
  bool copied_;
};

class LocalRef : public Expr {
 public:
  LocalRef(SourcePosition pos, int slot, std::string name) : Expr(pos), slot_(slot), name_(std::move(name)) {}
  ConstantPtr eval(Frame& frame) const override {
    ConstantPtr unused;
    return evalRef(frame, unused);
  }
  const ConstantPtr& evalRef(Frame& frame, ConstantPtr&) const override {
    const ConstantPtr& v = frame.slots[slot_];
    if (!v) unassigned();
    return v;
  }
  ConstantPtr evalForChange(Frame& frame) const override {
    const ConstantPtr& v = ownLocal(frame, slot_);
    if (!v) unassigned();
    return v;
  }
  bool readsOnly() const override { return true; }
  int slot() const noexcept { return slot_; }
  const std::string& name() const noexcept { return name_; }

 private:
  [[noreturn]] void unassigned() const;
  int slot_;
  std::string name_;
};

class GlobalRef : public Expr {
 public:
  GlobalRef(SourcePosition pos, std::string name) : Expr(pos), name_(std::move(name)) {}
  ConstantPtr eval(Frame& frame) const override;
  bool readsOnly() const override { return true; }
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
};

// An attribute of the instance a method runs on, read by its bare name.
class SelfAttrRef : public Expr {
 public:
  SelfAttrRef(SourcePosition pos, int index) : Expr(pos), index_(index) {}
  ConstantPtr eval(Frame& frame) const override;
  int index() const noexcept { return index_; }

 private:
  int index_;
};

// [a, b, c]
class BuildVector : public Expr {
 public:
  BuildVector(SourcePosition pos, std::vector<ExprCode> elements);
  ConstantPtr eval(Frame& frame) const override;

 private:
  // [x[i], y[j]] of DOUBLE elements read in place (see eval); empty for other lists.
  ConstantPtr readDoubles(Frame& frame, ConstantPtr* values) const;

  std::vector<ExprCode> elements_;
  // When every element is a read of one element (x[i]) and the list is short: those reads.
  std::vector<const class IndexExpr*> reads_;
};

// {k: v, ...}
class BuildDict : public Expr {
 public:
  BuildDict(SourcePosition pos, std::vector<ExprCode> keys, std::vector<ExprCode> values)
      : Expr(pos), keys_(std::move(keys)), values_(std::move(values)) {}
  ConstantPtr eval(Frame& frame) const override;

 private:
  std::vector<ExprCode> keys_, values_;
};

// a..b: the inclusive range of integers, or of temporal values of one type by one unit.
class RangeExpr : public Expr {
 public:
  RangeExpr(SourcePosition pos, ExprCode from, ExprCode to) : Expr(pos), from_(std::move(from)), to_(std::move(to)) {}
  ConstantPtr eval(Frame& frame) const override;
  // The bounds as integers and the type of the range's elements (INT, LONG or the
  // bounds' temporal type); throws when they are neither integral scalars nor temporal
  // scalars of one type.
  void bounds(Frame& frame, long long& from, long long& to, int& type) const;
  // One element of a range of `type`.
  static ConstantPtr element(int type, long long value);

 private:
  ExprCode from_, to_;
};

// def / lambda as a value.
class FunctionLiteral : public Expr {
 public:
  FunctionLiteral(SourcePosition pos, FunctionTemplatePtr tmpl) : Expr(pos), template_(std::move(tmpl)) {}
  ConstantPtr eval(Frame& frame) const override;
  FunctionDefPtr make(Frame& frame) const;
  const FunctionTemplatePtr& functionTemplate() const noexcept { return template_; }

 private:
  FunctionTemplatePtr template_;
};

// f{a, , c}: null entries of `args` are left open.
class PartialExpr : public Expr {
 public:
  PartialExpr(SourcePosition pos, ExprCode callee, std::vector<ExprCode> args)
      : Expr(pos), callee_(std::move(callee)), args_(std::move(args)) {}
  ConstantPtr eval(Frame& frame) const override;

 private:
  ExprCode callee_;
  std::vector<ExprCode> args_;
};

// x[i], m[i, j], x[a:b] (open ends are null).
class IndexExpr : public Expr {
 public:
  IndexExpr(SourcePosition pos, ExprCode target, std::vector<ExprCode> indices);
  ConstantPtr eval(Frame& frame) const override;
  // t[`x] for a change in place: the column as the table gives it for a change, as t.x.
  ConstantPtr evalForChange(Frame& frame) const override;
  // Whether it reads one element by one index (no slice, no row and column).
  bool readsOneElement() const noexcept { return indices_.size() == 1 && !slice_; }
  // That read, as eval makes it; an element of a DOUBLE vector (the plain kind) is
  // written to `raw` instead, and the result is then empty. With `keySlot` (see
  // joinsKey) the joined index is made in that local of the frame.
  ConstantPtr readOne(Frame& frame, double* raw, int keySlot = -1) const;
  // The one index when it is a + b computed on its own (a key joined from two texts).
  const BinaryExpr* joinsKey() const noexcept { return keyJoin_; }

 private:
  // The value indexed, without a new reference where the target holds one already.
  const ConstantPtr& targetOf(Frame& frame, ConstantPtr& holder) const;
  template <bool kRaw>
  ConstantPtr readOneOf(Frame& frame, const ConstantPtr& target, double* raw, int keySlot) const;

  ExprCode target_;
  std::vector<ExprCode> indices_;
  // The one index when it is a slice a:b with an open end.
  const class SliceExpr* slice_ = nullptr;
  // Whether the target and the first index give copies (container literals: see targetOf).
  bool targetCopies_ = false;
  bool indexCopies_ = false;
  const class BinaryExpr* keyJoin_ = nullptr;
  // Whether the one index is a local (d[k]): a STRING key read again goes through the
  // frame's last keyed read (see KeyedRead), until that turns out of no use to this read.
  mutable std::atomic<bool> keyedRead_{false};
  mutable std::atomic<int> unusedKeyed_{0};
};

// x[a:b] where a or b may be left open: the index pair with the open ends filled in.
class SliceExpr : public Expr {
 public:
  SliceExpr(SourcePosition pos, ExprCode from, ExprCode to) : Expr(pos), from_(std::move(from)), to_(std::move(to)) {}
  ConstantPtr eval(Frame& frame) const override;
  // The slice of `target`.
  ConstantPtr slice(Frame& frame, const ConstantPtr& target) const;

 private:
  ExprCode from_, to_;
};

// t.col, obj.attr, d.key
class MemberExpr : public Expr {
 public:
  MemberExpr(SourcePosition pos, ExprCode target, std::string member)
      : Expr(pos), target_(std::move(target)), member_(std::move(member)) {}
  ConstantPtr eval(Frame& frame) const override;
  // t.x for a change in place: the column as the table gives it for a change.
  ConstantPtr evalForChange(Frame& frame) const override;
  static ConstantPtr member(const ConstantPtr& target, const std::string& name, const SourcePosition& pos);
  // The member that a change in place of target.name changes (Table::columnToChange).
  static ConstantPtr memberToChange(const ConstantPtr& target, const std::string& name, const SourcePosition& pos);

 private:
  ExprCode target_;
  std::string member_;
};

// case when c then v ... else d end (element-wise for vector conditions).
class CaseWhenExpr : public Expr {
 public:
  CaseWhenExpr(SourcePosition pos, std::vector<ExprCode> conditions, std::vector<ExprCode> values, ExprCode otherwise)
      : Expr(pos), conditions_(std::move(conditions)), values_(std::move(values)), otherwise_(std::move(otherwise)) {}
  ConstantPtr eval(Frame& frame) const override;

 private:
  ConstantPtr elementwise(Frame& frame, size_t first, const ConstantPtr& firstCondition) const;

  std::vector<ExprCode> conditions_, values_;
  ExprCode otherwise_;
};

// ---- operators -------------------------------------------------------------------------------

// An operator by its engine function name ("+_2", "and" ...), looked up once.
class OperatorFunction {
 public:
  explicit OperatorFunction(std::string name);
  const FunctionDef* get(const SourcePosition& pos) const;
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
  mutable std::atomic<const FunctionDef*> fn_{nullptr};
  mutable FunctionDefPtr hold_;
  mutable std::mutex mutex_;
};

enum class FastOp { NONE, ADD, SUB, MUL, EQ, NE, LT, LE, GT, GE };

// An expression that can be a step of an arithmetic chain (see ops::ArithmeticChain):
// an arithmetic operator, or a call of an element-wise builtin of one value.
class ChainStep {
 public:
  virtual ~ChainStep() = default;
  // This expression as a step of `chain` when it can join one; else its value, computed
  // after the steps it reads.
  virtual ops::ArithmeticChain::Operand evalChained(Frame& frame, ops::ArithmeticChain& chain) const = 0;
  // Whether its operands only read values or are such steps themselves: they may then be
  // evaluated in any order, and the steps run as one chain.
  virtual bool joinsChains() const = 0;

  // `operand` as an expression that can be a step of a chain, or null.
  static const ChainStep* of(const ExprCode& operand);
  // An operand of a step (`step` when the expression is a step itself) for evalChained.
  static ops::ArithmeticChain::Operand operand(Frame& frame, const ExprCode& operand, const ChainStep* step,
                                               ops::ArithmeticChain& chain);
};

class BinaryExpr : public Expr, public ChainStep {
 public:
  BinaryExpr(SourcePosition pos, std::string op, ExprCode left, ExprCode right);
  // An operator that runs the engine function `functionName` (pair, in, like ...).
  BinaryExpr(SourcePosition pos, std::string op, std::string functionName, ExprCode left, ExprCode right);
  ConstantPtr eval(Frame& frame) const override;
  // A comparison of two numbers, booleans or temporal values of one type (the ones its
  // shortcut takes) gives its truth without the boolean.
  int truth(Frame& frame, ConstantPtr& value) const override;
  static ConstantPtr apply(Heap* heap, const OperatorFunction& fn, FastOp fast, const ConstantPtr& a,
                           const ConstantPtr& b, const SourcePosition& pos);
  static FastOp fastOpOf(const std::string& op);
  // slot = slot op right, for an expression whose left operand is that local: changes
  // the slot's scalar in place when the slot is its only holder and the result has
  // its type, else stores the result.
  void assignToLeft(Frame& frame, ConstantPtr& slot) const;
  bool leftIsLocal(int slot) const;
  // Whether it is a + b computed on its own (no chain of steps): it may join two texts.
  bool joins() const noexcept { return fast_ == FastOp::ADD && !leftStep_ && !rightStep_; }
  // slot = a + b for local `slot` (no parameter) of such an expression: two texts are
  // joined into the slot's STRING in place when the slot is its only holder once the
  // operands are computed, else the value is stored as eval gives it.
  void joinInto(Frame& frame, ConstantPtr& slot, int slotIndex) const;
  // A comparison (== != < <= > >=): where clauses evaluate its operands themselves and
  // apply it block by block to a column compared with a scalar.
  bool isComparison() const noexcept { return fast_ >= FastOp::EQ; }
  bool isEquality() const noexcept { return fast_ == FastOp::EQ; }
  const std::string& op() const noexcept { return op_; }
  const ExprCode& left() const noexcept { return left_; }
  const ExprCode& right() const noexcept { return right_; }
  ConstantPtr applyTo(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) const {
    return apply(heap, fn_, fast_, a, b, position());
  }

 private:
  // a op b for operands evaluated already; holdA / holdB hold the operands that were
  // computed for this operator (nobody else's values), which it may overwrite and then
  // move out as the result.
  ConstantPtr combine(Frame& frame, const ConstantPtr& a, const ConstantPtr& b, ConstantPtr& holdA, ConstantPtr& holdB) const;
  ops::ArithmeticChain::Operand evalChained(Frame& frame, ops::ArithmeticChain& chain) const override;
  bool joinsChains() const override { return chains_; }

  std::string op_;
  OperatorFunction fn_;
  FastOp fast_;
  ExprCode left_, right_;
  // and / or, which take a shortcut for two booleans.
  enum class Logic : char { NONE, AND, OR } logic_ = Logic::NONE;
  // + - * / \ % whose operands only read values or are such operators themselves: its
  // operands may be evaluated in any order, and the steps run as one chain.
  bool chains_ = false;
  ops::BinaryOp chainOp_ = ops::BinaryOp::ADD;  // the operator, when chains_ holds
  // The operands that are steps (else null), when chains_ holds; eval runs the chain
  // when one of them is.
  const ChainStep* leftStep_ = nullptr;
  const ChainStep* rightStep_ = nullptr;
  // Whether the last run gave a vector: a chain of scalars (a script loop's arithmetic)
  // gains nothing from the chain and skips the bookkeeping. Either way gives the same
  // value and the same errors.
  mutable std::atomic<bool> vectorLast_{true};
};

class UnaryExpr : public Expr {
 public:
  UnaryExpr(SourcePosition pos, std::string op, ExprCode operand);
  ConstantPtr eval(Frame& frame) const override;
  // !x of an operand whose truth is known without its value.
  int truth(Frame& frame, ConstantPtr& value) const override;

 private:
  ConstantPtr applyTo(Frame& frame, ConstantPtr a) const;

  OperatorFunction fn_;
  bool negate_;
  bool not_;  // !x: a boolean scalar (a condition such as !isVoid(id)) is negated here
  ExprCode operand_;
};

// ---- calls -----------------------------------------------------------------------------------

// Finds a function by a name that is no builtin known when the code was compiled,
// caching what it found until a definition changes (see ScriptState): a user function,
// a class (whose constructor is called), a variable holding a function, or a builtin
// registered under the name (a module's namespaced function, which comes and goes with
// its module).
class FunctionResolver {
 public:
  explicit FunctionResolver(std::string name) : name_(std::move(name)), namespaced_(name_.find("::") != std::string::npos) {}
  ~FunctionResolver();
  // What a name resolved to. Cached entries do not own a user function or class: the
  // session's state owns them while the generation is unchanged (and a cache that
  // owned them would keep a recursive function or a class alive through its own code).
  // A builtin is owned by its entry: a module may remove it while a call runs.
  // Callers take a reference for the duration of a call.
  struct Found {
    const FunctionDef* fn = nullptr;
    const UserFunction* user = nullptr;
    const OstrelClass* cls = nullptr;
    const void* state = nullptr;
    uint64_t generation = 0;
    // A builtin: valid while the registry's count is this one and no variable takes
    // the name (variables come before builtins).
    bool builtin = false;
    uint64_t registryGeneration = 0;
    // A function held in a variable (not cached), or the builtin of a cached entry.
    FunctionDefPtr owner;
  };
  // Throws "The function [name] is not defined." when nothing has the name. What is
  // not cached (a function held in a variable) is filled into `scratch`.
  const Found& resolve(ScriptState& state, Heap* heap, const SourcePosition& pos, Found& scratch) const;
  // The cached entry while it is valid for `state` (and `heap`'s variables), else null.
  const Found* cached(const ScriptState& state, Heap* heap) const;
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
  // A module's function (A::f), whose name only a variable of the session can take.
  bool namespaced_;
  mutable std::atomic<Found*> cache_{nullptr};
  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<Found>> retired_;
};

class CallExpr : public Expr {
 public:
  CallExpr(SourcePosition pos, std::vector<ExprCode> args) : Expr(pos), args_(std::move(args)) {}

 protected:
  // Evaluates the arguments into `out` (at least args_.size() entries), checking the
  // ones that `fn` may change in place.
  void evalArgs(Frame& frame, ConstantPtr* out, const FunctionDef* fn, int offset = 0) const;
  // Appends the arguments to `out` for a script function: the values of locals and
  // literals lent (see UserFunction::invoke), computed ones held.
  void lendArgs(Frame& frame, ValueSlots& out, const UserFunction* fn) const;
  // Calls `fn` with `prefix` and then the arguments; failures that name no place in
  // the script are reported at this call (so are those of the two below).
  ConstantPtr invoke(Frame& frame, const FunctionDef* fn, const UserFunction* user, const ConstantPtr* prefix,
                     int prefixCount) const;
  // A new instance of `cls` built from the arguments.
  ConstantPtr construct(Frame& frame, const OstrelClass* cls) const;
  // The method of an instance called with the arguments.
  ConstantPtr invokeMethod(Frame& frame, const FunctionDefPtr& method, OOInstance* self) const;
  std::vector<ExprCode> args_;

 private:
  // An argument that `fn` may change in place (parameter `index`): a literal is
  // copied, a read-only parameter of the caller refused.
  void checkMutableArg(Frame& frame, const Expr* arg, ConstantPtr& value, const FunctionDef* fn, int index) const;
};

// A builtin known at compile time. A call of an element-wise builtin of one value (log,
// abs ...) whose argument only reads values or is a step itself is a step of the chain
// of the arithmetic around it.
class StaticCall : public CallExpr, public ChainStep {
 public:
  StaticCall(SourcePosition pos, FunctionDefPtr fn, std::vector<ExprCode> args);
  ConstantPtr eval(Frame& frame) const override;
  ops::ArithmeticChain::Operand evalChained(Frame& frame, ops::ArithmeticChain& chain) const override;
  bool joinsChains() const override { return chains_; }
  // isVoid(x) as a condition, without the boolean.
  int truth(Frame& frame, ConstantPtr& value) const override;

 private:
  // isVoid(x) of the one argument.
  bool argumentIsVoid(Frame& frame) const;
  // Builtins that only look at their one argument, computed here without an argument
  // list (a strategy asks isVoid(ctx[key]) and size(w) on every row).
  // iif(c, a, b) of a boolean scalar and two scalars of one type gives the chosen one, as
  // the builtin does, without its argument list (a strategy picks a key or a side with it).
  // sum(x) of a vector of INT, LONG or DOUBLE elements in one array is summed in place, and
  // so is sum(tail(x, n)) / sum(head(x, n)) (a moving window's sum): no argument lists, no
  // vector of the window. Other values go to the builtins as the general call does.
  // round(x) of a DOUBLE scalar and int(x), long(x), double(x) of an INT, LONG or DOUBLE
  // scalar give what the builtins give for it (the same functions), without the call.
  enum class Inline : char { NONE, IS_VOID, SIZE, IIF, SUM, ROUND, CAST };
  ConstantPtr chooseInline(Frame& frame) const;
  ConstantPtr sumInline(Frame& frame) const;
  ConstantPtr convertInline(Frame& frame) const;
  // The builtin called with its one argument `x`, read in place when `readInPlace` (a
  // container literal then goes as the copy eval gives).
  ConstantPtr callOne(Frame& frame, const ConstantPtr& x, bool readInPlace) const;
  // The window's values for sum(tail(x, n)): summed in place when x and n allow it (the
  // result in `sum`), else the window as tail/head gives it.
  ConstantPtr windowOf(Frame& frame, ConstantPtr& sum) const;

  FunctionDefPtr fn_;
  Inline inline_ = Inline::NONE;
  const StaticCall* window_ = nullptr;  // sum's argument, when it is head(x, n) or tail(x, n)
  bool windowHead_ = false;
  int castType_ = DT_VOID;  // the type int, long or double casts to
  bool chains_ = false;
  const ChainStep* argStep_ = nullptr;  // the argument, when it is a step itself
};

// A user function, function variable or class by name.
class GlobalCall : public CallExpr {
 public:
  GlobalCall(SourcePosition pos, std::string name, std::vector<ExprCode> args)
      : CallExpr(pos, std::move(args)), resolver_(std::move(name)) {}
  ConstantPtr eval(Frame& frame) const override;

 private:
  ConstantPtr call(Frame& frame, ScriptState& state, const FunctionResolver::Found& found) const;

  FunctionResolver resolver_;
};

// Any expression that gives a function: f(x) for a local f, (x -> x)(1), g(1)(2).
class ValueCall : public CallExpr {
 public:
  ValueCall(SourcePosition pos, ExprCode callee, std::vector<ExprCode> args)
      : CallExpr(pos, std::move(args)), callee_(std::move(callee)) {}
  ConstantPtr eval(Frame& frame) const override;

 private:
  ExprCode callee_;
};

// x.f(a): the method f of an instance x, else the function f(x, a).
class MethodCall : public CallExpr {
 public:
  MethodCall(SourcePosition pos, ExprCode target, std::string method, FunctionDefPtr builtin, std::vector<ExprCode> args)
      : CallExpr(pos, std::move(args)), target_(std::move(target)), builtin_(std::move(builtin)), resolver_(std::move(method)) {}
  ConstantPtr eval(Frame& frame) const override;

 private:
  ExprCode target_;
  FunctionDefPtr builtin_;
  FunctionResolver resolver_;
};

// A method called by its bare name inside another method of the class.
class SelfMethodCall : public CallExpr {
 public:
  SelfMethodCall(SourcePosition pos, std::string method, std::vector<ExprCode> args)
      : CallExpr(pos, std::move(args)), method_(std::move(method)) {}
  ConstantPtr eval(Frame& frame) const override;

 private:
  std::string method_;
};

// expr as name: the value named (a vector takes the name, as table(... as name) reads it).
class AliasExpr : public Expr {
 public:
  AliasExpr(SourcePosition pos, ExprCode expr, std::string alias) : Expr(pos), expr_(std::move(expr)), alias_(std::move(alias)) {}
  ConstantPtr eval(Frame& frame) const override;

 private:
  ExprCode expr_;
  std::string alias_;
};

// <code>
class MetaCodeLiteral : public Expr {
 public:
  MetaCodeLiteral(SourcePosition pos, ConstantPtr value) : Expr(pos), value_(std::move(value)) {}
  ConstantPtr eval(Frame&) const override { return value_; }

 private:
  ConstantPtr value_;
};

}  // namespace vlm::script

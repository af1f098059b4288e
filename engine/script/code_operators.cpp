// Executable operators. Every operator runs the engine's operator function of its
// name; scalar INT, LONG and DOUBLE operands of + - * and the comparisons take a
// shortcut with the same result, so that scalar loops do not pay for the general
// vectorised path.
#include <cmath>
#include <typeinfo>

#include "engine/functions/registry.h"
#include "engine/ops/elementwise.h"
#include "engine/script/code_nodes.h"
#include "engine/script/operators.h"
#include "engine/util/util.h"
#include "engine/values/string_scalar.h"

namespace vlm::script {

OperatorFunction::OperatorFunction(std::string name) : name_(std::move(name)) {}

const FunctionDef* OperatorFunction::get(const SourcePosition& pos) const {
  const FunctionDef* fn = fn_.load(std::memory_order_acquire);
  if (fn) return fn;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hold_) hold_ = FunctionRegistry::instance().find(name_);
  if (!hold_) throwAt(pos, "The operator function [" + name_ + "] is not available");
  fn_.store(hold_.get(), std::memory_order_release);
  return hold_.get();
}

namespace code_operators_detail {

enum NumKind { NK_NONE, NK_INT, NK_LONG, NK_DOUBLE };

// The kind of a non-null INT, LONG or DOUBLE scalar, with its value.
inline NumKind numeric(const Constant* c, long long& i, double& d) {
  if (c->getForm() != DF_SCALAR) return NK_NONE;
  switch (c->getType()) {
    case DT_INT: {
      int v = c->getInt();
      if (v == INT_NULL) return NK_NONE;
      i = v;
      return NK_INT;
    }
    case DT_LONG:
      i = c->getLong();
      return i == LONG_NULL ? NK_NONE : NK_LONG;
    case DT_DOUBLE:
      d = c->getDouble();
      return d == DOUBLE_NULL || std::isnan(d) ? NK_NONE : NK_DOUBLE;
    default:
      return NK_NONE;
  }
}

// Integral arithmetic wraps like the engine's kernels (two's complement).
inline long long wrapAdd(long long a, long long b) { return static_cast<long long>(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b)); }
inline long long wrapSub(long long a, long long b) { return static_cast<long long>(static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b)); }
inline long long wrapMul(long long a, long long b) { return static_cast<long long>(static_cast<unsigned long long>(a) * static_cast<unsigned long long>(b)); }

template <class T>
inline char compare(FastOp op, T a, T b) {
  switch (op) {
    case FastOp::EQ: return a == b;
    case FastOp::NE: return a != b;
    case FastOp::LT: return a < b;
    case FastOp::LE: return a <= b;
    case FastOp::GT: return a > b;
    default: return a >= b;
  }
}

// Two INT scalars, the most common operands of script loops: their values, when
// neither is null.
inline bool bothInts(const Constant* a, const Constant* b, int& x, int& y) {
  if (a->getForm() != DF_SCALAR || b->getForm() != DF_SCALAR || a->getType() != DT_INT || b->getType() != DT_INT)
    return false;
  x = a->getInt();
  y = b->getInt();
  return x != INT_NULL && y != INT_NULL;
}

inline int intResult(FastOp op, int x, int y) {
  long long r = op == FastOp::ADD ? wrapAdd(x, y) : op == FastOp::SUB ? wrapSub(x, y) : wrapMul(x, y);
  return static_cast<int>(r);
}

// The text of a STRING or SYMBOL scalar (in `buffer` or the value), or null.
inline const std::string_view* textOf(const Constant* c, std::string_view& buffer) {
  if (c->getForm() != DF_SCALAR || (c->getType() != DT_STRING && c->getType() != DT_SYMBOL)) return nullptr;
  return c->getStringConst(0, 1, &buffer);
}

// The value of a non-null BOOL scalar.
inline bool boolValue(const Constant* c, char& v) {
  if (c->getForm() != DF_SCALAR || c->getType() != DT_BOOL) return false;
  v = c->getBool();
  return v != CHAR_NULL;
}

// The shortcut of operands that are not numbers: two texts joined by + (a STRING, as
// the engine's kernel gives), two booleans or two temporal values of one type compared.
// Empty when none applies.
// The texts of two text scalars; false when either is no text scalar.
inline bool textsOf(const Constant* a, const Constant* b, std::string_view& x, std::string_view& y) {
  std::string_view bufferA, bufferB;
  const std::string_view* textA = textOf(a, bufferA);
  const std::string_view* textB = textA ? textOf(b, bufferB) : nullptr;
  if (!textB) return false;
  x = *textA;
  y = *textB;
  return true;
}

// x + y as a new STRING scalar.
inline ConstantPtr joinedString(std::string_view x, std::string_view y) {
  std::string joined;
  joined.reserve(x.size() + y.size());
  joined.append(x).append(y);
  return ConstantPtr::fromNew(new String(std::move(joined)));
}

[[gnu::noinline]] inline ConstantPtr joinedText(const Constant* a, const Constant* b) {
  std::string_view x, y;
  if (!textsOf(a, b, x, y)) return ConstantPtr();
  return joinedString(x, y);
}

// The comparison of two booleans or two temporal values of one type, or -1.
[[gnu::noinline]] inline int comparedOther(FastOp op, const Constant* a, const Constant* b) {
  char x, y;
  if (boolValue(a, x) && boolValue(b, y)) return compare(op, x, y);
  // Two temporal scalars of one type (a time of day against a cut-off), neither null:
  // their counts of the type's unit compare as the values do.
  if (a->getForm() == DF_SCALAR && b->getForm() == DF_SCALAR && a->getType() == b->getType() &&
      isTemporalType(a->getType()) && !a->isNull() && !b->isNull())
    return compare(op, a->getLong(), b->getLong());
  return -1;
}

// The shortcut of a comparison (op >= EQ): 1 or 0 for two numbers (INT, LONG, DOUBLE, none
// null), two booleans or two temporal values of one type; -1 when the operands need the
// general path.
inline int compared(FastOp op, const Constant* a, const Constant* b) {
  int x, y;
  if (bothInts(a, b, x, y)) return compare(op, x, y);
  long long ia = 0, ib = 0;
  double da = 0, db = 0;
  NumKind ka = numeric(a, ia, da);
  NumKind kb = ka == NK_NONE ? NK_NONE : numeric(b, ib, db);
  if (kb == NK_NONE) return comparedOther(op, a, b);
  if (ka == NK_DOUBLE || kb == NK_DOUBLE)
    return compare(op, ka == NK_DOUBLE ? da : static_cast<double>(ia), kb == NK_DOUBLE ? db : static_cast<double>(ib));
  return compare(op, ia, ib);
}

// The shortcut result, or empty when the operands need the general path.
inline ConstantPtr fast(FastOp op, const Constant* a, const Constant* b) {
  if (op >= FastOp::EQ) {
    const int r = compared(op, a, b);
    return r < 0 ? ConstantPtr() : Util::createBool(static_cast<char>(r));
  }
  int x, y;
  if (bothInts(a, b, x, y)) return Util::createInt(intResult(op, x, y));
  long long ia = 0, ib = 0;
  double da = 0, db = 0;
  NumKind ka = numeric(a, ia, da);
  NumKind kb = ka == NK_NONE ? NK_NONE : numeric(b, ib, db);
  if (kb == NK_NONE) return op == FastOp::ADD ? joinedText(a, b) : ConstantPtr();
  bool floating = ka == NK_DOUBLE || kb == NK_DOUBLE;
  if (floating) {
    double x = ka == NK_DOUBLE ? da : static_cast<double>(ia), y = kb == NK_DOUBLE ? db : static_cast<double>(ib);
    double r = op == FastOp::ADD ? x + y : op == FastOp::SUB ? x - y : x * y;
    return Util::createDouble(r);
  }
  long long r = op == FastOp::ADD ? wrapAdd(ia, ib) : op == FastOp::SUB ? wrapSub(ia, ib) : wrapMul(ia, ib);
  if (ka == NK_INT && kb == NK_INT) return Util::createInt(static_cast<int>(r));
  return Util::createLong(r);
}

// a op b written into `target` (one of the operands, held by nobody else) when the
// result has the target's type; false when the shortcut does not apply.
inline bool computeInto(FastOp op, Constant* target, const Constant* a, const Constant* b) {
  int x, y;
  if (bothInts(a, b, x, y) && target->getType() == DT_INT) {
    target->setInt(intResult(op, x, y));
    return true;
  }
  long long ia = 0, ib = 0;
  double da = 0, db = 0;
  NumKind ka = numeric(a, ia, da);
  if (ka == NK_NONE) return false;
  NumKind kb = numeric(b, ib, db);
  if (kb == NK_NONE) return false;
  if (ka == NK_DOUBLE || kb == NK_DOUBLE) {
    if (target->getType() != DT_DOUBLE) return false;
    double x = ka == NK_DOUBLE ? da : static_cast<double>(ia), y = kb == NK_DOUBLE ? db : static_cast<double>(ib);
    target->setDouble(op == FastOp::ADD ? x + y : op == FastOp::SUB ? x - y : x * y);
    return true;
  }
  int type = ka == NK_INT && kb == NK_INT ? DT_INT : DT_LONG;
  if (target->getType() != type) return false;
  long long r = op == FastOp::ADD ? wrapAdd(ia, ib) : op == FastOp::SUB ? wrapSub(ia, ib) : wrapMul(ia, ib);
  if (type == DT_INT) target->setInt(static_cast<int>(r));
  else target->setLong(r);
  return true;
}

// Whether `v` is a scalar that only the caller holds, so it may be overwritten.
[[gnu::always_inline]] inline bool reusable(const ConstantPtr& v) { return v && v->refCount() == 1 && !v->isStatic() && v->isScalar(); }
// Whether `v` is a vector that only the caller holds.
[[gnu::always_inline]] inline bool reusableVector(const ConstantPtr& v) {
  return v && v->refCount() == 1 && !v->isStatic() && v->isVector() && v->getForm() == DF_VECTOR;
}

inline ops::BinaryOp arithmeticOp(FastOp op) {
  return op == FastOp::ADD ? ops::BinaryOp::ADD : op == FastOp::SUB ? ops::BinaryOp::SUB : ops::BinaryOp::MUL;
}

// The arithmetic operators a chain computes (see ops::ArithmeticChain); false for others.
inline bool chainOpOf(const std::string& op, ops::BinaryOp& out) {
  static const std::pair<const char*, ops::BinaryOp> kOps[] = {
      {"+", ops::BinaryOp::ADD},    {"-", ops::BinaryOp::SUB},    {"*", ops::BinaryOp::MUL},
      {"/", ops::BinaryOp::DIVIDE}, {"\\", ops::BinaryOp::RATIO}, {"%", ops::BinaryOp::MOD},
  };
  for (const auto& [name, binary] : kOps)
    if (op == name) {
      out = binary;
      return true;
    }
  return false;
}

}  // namespace code_operators_detail

FastOp BinaryExpr::fastOpOf(const std::string& op) {
  if (op == "+") return FastOp::ADD;
  if (op == "-") return FastOp::SUB;
  if (op == "*") return FastOp::MUL;
  if (op == "==") return FastOp::EQ;
  if (op == "!=") return FastOp::NE;
  if (op == "<") return FastOp::LT;
  if (op == "<=") return FastOp::LE;
  if (op == ">") return FastOp::GT;
  if (op == ">=") return FastOp::GE;
  return FastOp::NONE;
}

BinaryExpr::BinaryExpr(SourcePosition pos, std::string op, ExprCode left, ExprCode right)
    : Expr(pos), op_(op), fn_(operatorFunctionName(op, 2)), fast_(fastOpOf(op)), left_(std::move(left)), right_(std::move(right)),
      logic_(op == "and" ? Logic::AND : op == "or" ? Logic::OR : Logic::NONE) {
  const bool arithmetic = code_operators_detail::chainOpOf(op_, chainOp_);
  chains_ = arithmetic && (ChainStep::of(left_) || left_->readsOnly()) && (ChainStep::of(right_) || right_->readsOnly());
  if (chains_) {
    leftStep_ = ChainStep::of(left_);
    rightStep_ = ChainStep::of(right_);
  }
}

const ChainStep* ChainStep::of(const ExprCode& operand) {
  auto* step = dynamic_cast<const ChainStep*>(operand.get());
  return step && step->joinsChains() ? step : nullptr;
}

ConstantPtr BinaryExpr::apply(Heap* heap, const OperatorFunction& fn, FastOp fast, const ConstantPtr& a,
                              const ConstantPtr& b, const SourcePosition& pos) {
  if (fast != FastOp::NONE) {
    ConstantPtr r = code_operators_detail::fast(fast, a.get(), b.get());
    if (r) return r;
  }
  try {
    return fn.get(pos)->call(heap, a, b);
  } catch (...) {
    rethrowAt(pos);
  }
}

[[gnu::always_inline]] inline ConstantPtr BinaryExpr::combine(Frame& frame, const ConstantPtr& a, const ConstantPtr& b,
                                                              ConstantPtr& holdA, ConstantPtr& holdB) const {
  using namespace code_operators_detail;
  if (fast_ != FastOp::NONE && fast_ < FastOp::EQ) {
    // An intermediate result (x * 2 in x * 2 + 1) takes the new value in place.
    // (The holders are the caller's to drop: moved out, they cost no counting.)
    if (reusable(holdA) && computeInto(fast_, holdA.get(), a.get(), b.get())) return std::move(holdA);
    if (reusable(holdB) && computeInto(fast_, holdB.get(), a.get(), b.get())) return std::move(holdB);
    // A vector intermediate takes the results over its elements instead of a new buffer.
    ops::BinaryOp op = arithmeticOp(fast_);
    if (reusableVector(holdA) && ops::applyBinaryInPlace(op, static_cast<Vector&>(*holdA), a, b)) return std::move(holdA);
    if (reusableVector(holdB) && ops::applyBinaryInPlace(op, static_cast<Vector&>(*holdB), a, b)) return std::move(holdB);
  }
  if (fast_ != FastOp::NONE)
    if (ConstantPtr r = fast(fast_, a.get(), b.get())) return r;
  if (logic_ != Logic::NONE) {
    // Two booleans: the kernel's and / or of their values.
    char x, y;
    if (boolValue(a.get(), x) && boolValue(b.get(), y))
      return Util::createBool(static_cast<char>(logic_ == Logic::AND ? x & y : x | y));
  }
  return apply(frame.heap, fn_, FastOp::NONE, a, b, position());
}

int BinaryExpr::truth(Frame& frame, ConstantPtr& value) const {
  if (logic_ != Logic::NONE) {
    // a and b, a or b: both operands evaluated, in order, as for the value; two truths
    // known without their booleans combine as those booleans would. Otherwise the known
    // one becomes its boolean and the operator takes the values.
    ConstantPtr a, b;
    const int x = left_->truth(frame, a);
    const int y = right_->truth(frame, b);
    if (x >= 0 && y >= 0) return logic_ == Logic::AND ? x & y : x | y;
    if (x >= 0) a = Util::createBool(static_cast<char>(x));
    if (y >= 0) b = Util::createBool(static_cast<char>(y));
    value = combine(frame, a, b, a, b);
    return -1;
  }
  if (!isComparison()) return Expr::truth(frame, value);
  ConstantPtr holdA, holdB;
  const ConstantPtr& a = left_->evalRef(frame, holdA);
  const ConstantPtr& b = right_->evalRef(frame, holdB);
  const int known = code_operators_detail::compared(fast_, a.get(), b.get());
  if (known < 0) value = combine(frame, a, b, holdA, holdB);
  return known;
}

ConstantPtr BinaryExpr::eval(Frame& frame) const {
  const bool chain = leftStep_ || rightStep_;
  if (chain && vectorLast_.load(std::memory_order_relaxed)) {
    ops::ArithmeticChain steps;
    ops::ArithmeticChain::Operand result = evalChained(frame, steps);
    if (result.pending()) return steps.value(result);
    if (result.held->isScalar()) vectorLast_.store(false, std::memory_order_relaxed);
    return std::move(result.held);
  }
  ConstantPtr holdA, holdB;
  const ConstantPtr& a = left_->evalRef(frame, holdA);
  const ConstantPtr& b = right_->evalRef(frame, holdB);
  ConstantPtr result = combine(frame, a, b, holdA, holdB);
  if (chain && !result->isScalar()) vectorLast_.store(true, std::memory_order_relaxed);
  return result;
}

ops::ArithmeticChain::Operand ChainStep::operand(Frame& frame, const ExprCode& operand, const ChainStep* step,
                                                  ops::ArithmeticChain& chain) {
  if (step) return step->evalChained(frame, chain);
  ops::ArithmeticChain::Operand read;
  ConstantPtr hold;
  const ConstantPtr& value = operand->evalRef(frame, hold);
  if (&value == &hold) read.held = std::move(hold);
  else read.ref = &value;  // a slot or a literal: nothing below changes it
  return read;
}

ops::ArithmeticChain::Operand BinaryExpr::evalChained(Frame& frame, ops::ArithmeticChain& chain) const {
  // Every operand below only reads values, so the steps may wait until the chain's
  // value is taken: nothing evaluated in between can change what they read.
  ops::ArithmeticChain::Operand left = ChainStep::operand(frame, left_, leftStep_, chain);
  ops::ArithmeticChain::Operand right = ChainStep::operand(frame, right_, rightStep_, chain);
  ops::ArithmeticChain::Operand step;
  // Two scalars (the operands of script loops) go straight to the operator.
  const bool scalars = !left.pending() && !right.pending() && left.value()->isScalar() && right.value()->isScalar();
  if (!scalars && chain.add(chainOp_, left, right, step)) return step;
  // Not a step: the steps it reads are computed now, and it runs as the operator alone.
  // A value computed for it (a step, an operator below) is its own to overwrite.
  auto computed = [&](ops::ArithmeticChain::Operand& operand, const ChainStep* below) {
    if (operand.pending()) return chain.value(operand);
    return below ? std::move(operand.held) : ConstantPtr();
  };
  ConstantPtr holdA = computed(left, leftStep_), holdB = computed(right, rightStep_);
  return ops::ArithmeticChain::Operand{combine(frame, holdA ? holdA : left.value(), holdB ? holdB : right.value(), holdA, holdB)};
}

bool BinaryExpr::leftIsLocal(int slot) const {
  auto* local = dynamic_cast<const LocalRef*>(left_.get());
  return local && local->slot() == slot && fast_ != FastOp::NONE && fast_ < FastOp::EQ;
}

void BinaryExpr::assignToLeft(Frame& frame, ConstantPtr& slot) const {
  using namespace code_operators_detail;
  ConstantPtr holdA, holdB;
  const ConstantPtr& b = right_->evalRef(frame, holdB);
  const ConstantPtr& a = left_->evalRef(frame, holdA);
  if (reusable(a) && computeInto(fast_, a.get(), a.get(), b.get())) return;
  slot = storable(apply(frame.heap, fn_, fast_, a, b, position()));
}

void BinaryExpr::joinInto(Frame& frame, ConstantPtr& slot, int slotIndex) const {
  ConstantPtr holdA, holdB;
  const ConstantPtr& a = left_->evalRef(frame, holdA);
  const ConstantPtr& b = right_->evalRef(frame, holdB);
  std::string_view x, y;
  if (!code_operators_detail::textsOf(a.get(), b.get(), x, y)) {
    slot = storableLocal(frame, slotIndex, combine(frame, a, b, holdA, holdB));
    return;
  }
  // The slot's own STRING takes the text when nothing else holds it (an operand held
  // for this join counts), and it is neither operand: the texts are read as written.
  Constant* held = slot.get();
  if (held != a.get() && held != b.get() && overwritable(held) && &typeid(*held) == &typeid(String) &&
      held->getType() == DT_STRING) {
    static_cast<String*>(held)->setJoined(x, y);
    return;
  }
  ConstantPtr joined = code_operators_detail::joinedString(x, y);
  // The operands are let go before the slot changes: one of them may be its value.
  holdA = ConstantPtr();
  holdB = ConstantPtr();
  slot = storableLocal(frame, slotIndex, std::move(joined));
}

const BinaryExpr* joinedKeyOf(const std::vector<ExprCode>& indices) {
  if (indices.size() != 1) return nullptr;
  auto* binary = dynamic_cast<const BinaryExpr*>(indices[0].get());
  return binary && binary->joins() ? binary : nullptr;
}

const ConstantPtr& joinedKey(Frame& frame, const BinaryExpr& join, int slot) {
  join.joinInto(frame, frame.slots[slot], slot);
  return frame.slots[slot];
}

BinaryExpr::BinaryExpr(SourcePosition pos, std::string op, std::string functionName, ExprCode left, ExprCode right)
    : Expr(pos), op_(std::move(op)), fn_(std::move(functionName)), fast_(FastOp::NONE), left_(std::move(left)), right_(std::move(right)) {}

UnaryExpr::UnaryExpr(SourcePosition pos, std::string op, ExprCode operand)
    : Expr(pos), fn_(operatorFunctionName(op, 1)), negate_(op == "-"), not_(op == "!"), operand_(std::move(operand)) {}

ConstantPtr UnaryExpr::eval(Frame& frame) const { return applyTo(frame, operand_->eval(frame)); }

int UnaryExpr::truth(Frame& frame, ConstantPtr& value) const {
  if (!not_) return Expr::truth(frame, value);
  ConstantPtr a;
  const int known = operand_->truth(frame, a);
  if (known >= 0) return known ^ 1;
  value = applyTo(frame, std::move(a));
  return -1;
}

ConstantPtr UnaryExpr::applyTo(Frame& frame, ConstantPtr a) const {
  if (negate_ && a->getForm() == DF_SCALAR) {
    if (a->getType() == DT_INT && a->getInt() != INT_NULL) return Util::createInt(static_cast<int>(0u - static_cast<unsigned>(a->getInt())));
    if (a->getType() == DT_DOUBLE && !a->isNull()) return Util::createDouble(-a->getDouble());
  }
  if (not_ && a->getForm() == DF_SCALAR && a->getType() == DT_BOOL) {
    const char b = a->getBool();
    if (b != CHAR_NULL) return Util::createBool(b == 0 ? 1 : 0);
  }
  FrameArguments args(frame, 1);
  args.data()[0] = std::move(a);
  try {
    return fn_.get(position())->call(frame.heap, args.values());
  } catch (...) {
    rethrowAt(position());
  }
}

}  // namespace vlm::script

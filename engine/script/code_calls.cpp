// Executable calls: builtins known at compile time, functions found by name (cached
// until a definition changes), function values, methods and constructors.
#include <algorithm>

#include "engine/functions/math/element_functions.h"
#include "engine/functions/registry.h"
#include "engine/functions/registry_generation.h"
#include "engine/functions/statistics/plain_sums.h"
#include "engine/ops/elementwise.h"
#include "engine/runtime/session.h"
#include "engine/script/code_nodes.h"
#include "engine/script/script_class.h"
#include "engine/values/pooled.h"
#include "engine/script/script_state.h"
#include "engine/script/value_slots.h"
#include "engine/util/util.h"

namespace vlm::script {

const UserFunction* asUserFunction(const FunctionDef* fn) {
  int kind = fn->getFunctionKind();
  if (kind != USERDEFFUNC && kind != JITFUNC) return nullptr;
  return dynamic_cast<const UserFunction*>(fn);
}

ConstantPtr callFunction(Heap* heap, const FunctionDef* fn, ConstantPtr* args, int count) {
  if (const UserFunction* user = asUserFunction(fn)) return user->callWith(heap, args, count);
  std::vector<ConstantPtr> v(args, args + count);
  return fn->call(heap, v);
}

ConstantPtr constructInstance(Heap* heap, const OstrelClass* cls, ConstantPtr* args, int count) {
  OOInstancePtr instance = cls->createInstance();
  FunctionDefPtr ctor = cls->getConstructor();
  if (ctor) {
    const UserFunction* user = asUserFunction(ctor.get());
    if (!user) throw RuntimeException("The constructor of class [" + cls->getName() + "] is not a script function.");
    user->callWith(heap, args, count, instance.get());
  } else if (count == cls->getAttributeCount()) {
    for (int i = 0; i < count; ++i) instance->setAttribute(i, args[i]);
  } else if (count != 0) {
    throw RuntimeException("The class [" + cls->getName() + "] has no constructor; give no argument or one per attribute (" +
                           std::to_string(cls->getAttributeCount()) + ").");
  }
  return instance;
}

// ---- function lookup by name ---------------------------------------------------------------

FunctionResolver::~FunctionResolver() { delete cache_.load(); }

const FunctionResolver::Found* FunctionResolver::cached(const ScriptState& state, Heap* heap) const {
  Found* c = cache_.load(std::memory_order_acquire);
  if (!c || c->state != &state || c->generation != ScriptState::generation()) return nullptr;
  if (c->builtin && (c->registryGeneration != functionRegistryGeneration() || lookupVariable(heap, name_, namespaced_))) return nullptr;
  return c;
}

const FunctionResolver::Found& FunctionResolver::resolve(ScriptState& state, Heap* heap, const SourcePosition& pos,
                                                         Found& scratch) const {
  if (const Found* hit = cached(state, heap)) return *hit;
  uint64_t generation = ScriptState::generation();

  auto found = std::make_unique<Found>();
  found->state = &state;
  found->generation = generation;
  if (FunctionDefPtr fn = state.findFunction(name_)) {
    found->fn = fn.get();
    found->user = asUserFunction(fn.get());
  } else if (ObjectPtr<OstrelClass> cls = state.findClass(name_)) {
    found->cls = cls.get();
  } else {
    // Counted before the look-up: a change after it makes the entry stale.
    uint64_t registryGeneration = functionRegistryGeneration();
    ConstantPtr v = lookupVariable(heap, name_);
    FunctionDefPtr builtin = v ? FunctionDefPtr() : FunctionRegistry::instance().find(name_);
    if (!builtin) {
      // A function held in a variable can change with any assignment: not cached.
      if (!v) v = lookupGlobal(heap, name_);
      if (!v) throwAt(pos, "The function [" + name_ + "] is not defined");
      if (v->getType() != DT_FUNCTIONDEF || !v->isScalar())
        throwAt(pos, "[" + name_ + "] is " + withArticle(getDataTypeName(v->getType())) + ", not a function");
      scratch.owner = v.as<FunctionDef>();
      scratch.fn = scratch.owner.get();
      scratch.user = asUserFunction(scratch.fn);
      scratch.cls = nullptr;
      return scratch;
    }
    found->builtin = true;
    found->registryGeneration = registryGeneration;
    found->owner = std::move(builtin);
    found->fn = found->owner.get();
    found->user = asUserFunction(found->fn);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Found* mine = found.release();
  Found* old = cache_.exchange(mine, std::memory_order_acq_rel);
  // Another thread may still read the entry it was given: keep it until the end.
  if (old) retired_.emplace_back(old);
  return *mine;
}

// ---- calls ------------------------------------------------------------------------------------

void CallExpr::checkMutableArg(Frame& frame, const Expr* arg, ConstantPtr& value, const FunctionDef* fn, int index) const {
  // The callee changes this argument in place: never a literal of the code, never a
  // read-only parameter of the caller.
  // A column that tables share (reached other than as t.x, which evalForChange gave
  // this table's own) is changed in a copy: the change must not show through a table.
  bool sharedColumn = value->isVector() && static_cast<const Vector&>(*value).sharedByTables();
  if (arg->constantValue() || arg->heldElsewhere() || sharedColumn) {
    value = value->getValue();
  } else if (auto* local = dynamic_cast<const LocalRef*>(arg)) {
    const FunctionTemplate* t = frame.function ? frame.function->functionTemplate().get() : nullptr;
    if (t && local->slot() < static_cast<int>(t->params.size()) && !t->params[local->slot()].isMutable)
      throwAt(arg->position(), "The parameter [" + local->name() + "] is read-only: declare it mutable to let [" +
                                   fn->getName() + "] change it in place");
  }
}

namespace code_calls_detail {
// A builtin that changes an argument in place (append!, dictUpdate! ...) may keep the
// others in it.
bool keepsArguments(const FunctionDef* fn) {
  if (!fn || fn->isUserDefined()) return false;
  for (int i = 0; i < fn->getParamCount(); ++i)
    if (fn->isMutableParam(i)) return true;
  return false;
}
}  // namespace code_calls_detail

void CallExpr::evalArgs(Frame& frame, ConstantPtr* out, const FunctionDef* fn, int offset) const {
  for (size_t i = 0; i < args_.size(); ++i) {
    int index = offset + static_cast<int>(i);
    bool changed = fn && fn->isMutableParam(index);
    out[index] = changed ? args_[i]->evalForChange(frame) : args_[i]->eval(frame);
    if (changed) checkMutableArg(frame, args_[i].get(), out[index], fn, index);
    // A pooled value a builtin stores into another argument is kept as it is now.
    else if (out[index]->isPooled() && code_calls_detail::keepsArguments(fn)) out[index] = detachPooled(out[index]);
  }
}

void CallExpr::lendArgs(Frame& frame, ValueSlots& out, const UserFunction* fn) const {
  for (const ExprCode& code : args_) {
    const Expr* arg = code.get();
    int index = out.size();
    ConstantPtr holder;
    bool changes = fn->changesInPlace(index);
    if (changes || arg->evalCopies()) {
      holder = changes ? arg->evalForChange(frame) : arg->eval(frame);
      if (changes) checkMutableArg(frame, arg, holder, fn, index);
      out.push(std::move(holder));
      continue;
    }
    // A local or a scalar literal stays in place for the whole call: the callee may
    // borrow it.
    const ConstantPtr& value = arg->evalRef(frame, holder);
    if (&value == &holder) out.push(std::move(holder));
    else out.lend(value);
  }
}

ConstantPtr CallExpr::invoke(Frame& frame, const FunctionDef* fn, const UserFunction* user, const ConstantPtr* prefix,
                             int prefixCount) const {
  int n = prefixCount + static_cast<int>(args_.size());
  // A failure that does not name its place in the script (a wrong argument count, a
  // type a builtin refuses) is reported at this call.
  try {
    if (user) {
      // The arguments go straight into the callee's frame.
      ValueSlots callee(std::max(n, user->frameSize()));
      for (int i = 0; i < prefixCount; ++i) callee.lend(prefix[i]);
      lendArgs(frame, callee, user);
      return user->callWith(frame.heap, callee);
    }
    FrameArguments args(frame, static_cast<size_t>(n));
    for (int i = 0; i < prefixCount; ++i) args.data()[i] = prefix[i];
    evalArgs(frame, args.data(), fn, prefixCount);
    return fn->call(frame.heap, args.values());
  } catch (...) {
    rethrowAt(position());
  }
}

ConstantPtr CallExpr::construct(Frame& frame, const OstrelClass* cls) const {
  try {
    std::vector<ConstantPtr> args(args_.size());
    evalArgs(frame, args.data(), nullptr);
    return constructInstance(frame.heap, cls, args.data(), static_cast<int>(args.size()));
  } catch (...) {
    rethrowAt(position());
  }
}

ConstantPtr CallExpr::invokeMethod(Frame& frame, const FunctionDefPtr& method, OOInstance* self) const {
  try {
    const UserFunction* user = asUserFunction(method.get());
    if (user) {
      ValueSlots callee(std::max(static_cast<int>(args_.size()), user->frameSize()));
      lendArgs(frame, callee, user);
      return user->callWith(frame.heap, callee, self);
    }
    std::vector<ConstantPtr> args(args_.size());
    evalArgs(frame, args.data(), method.get());
    args.insert(args.begin(), ConstantPtr(self));
    return method->call(frame.heap, args);
  } catch (...) {
    rethrowAt(position());
  }
}

StaticCall::StaticCall(SourcePosition pos, FunctionDefPtr fn, std::vector<ExprCode> args)
    : CallExpr(pos, std::move(args)), fn_(std::move(fn)) {
  chains_ = args_.size() == 1 && fn_ && math_functions::isElementFunction(fn_->getName()) &&
            (ChainStep::of(args_[0]) || args_[0]->readsOnly());
  if (chains_) argStep_ = ChainStep::of(args_[0]);
  if (args_.size() == 1 && fn_) {
    const std::string& name = fn_->getName();
    inline_ = name == "isVoid" ? Inline::IS_VOID : name == "size" ? Inline::SIZE : Inline::NONE;
    if (!fn_->isUserDefined()) {
      if (name == "round") inline_ = Inline::ROUND;
      castType_ = name == "int" ? DT_INT : name == "long" ? DT_LONG : name == "double" ? DT_DOUBLE : DT_VOID;
      if (castType_ != DT_VOID) inline_ = Inline::CAST;
    }
  }
  if (args_.size() == 3 && fn_ && fn_->getName() == "iif" && !fn_->isUserDefined()) inline_ = Inline::IIF;
  if (args_.size() == 1 && fn_ && fn_->getName() == "sum" && !fn_->isUserDefined()) {
    inline_ = Inline::SUM;
    auto* inner = dynamic_cast<const StaticCall*>(args_[0].get());
    if (inner && inner->args_.size() == 2 && inner->fn_ && !inner->fn_->isUserDefined()) {
      const std::string& name = inner->fn_->getName();
      if (name == "head" || name == "tail") {
        window_ = inner;
        windowHead_ = name == "head";
      }
    }
  }
}

ConstantPtr StaticCall::windowOf(Frame& frame, ConstantPtr& sum) const {
  // As tail's own call: its arguments in order, its failures reported at it.
  try {
    ConstantPtr held[2];
    const ConstantPtr* a[2];
    for (int i = 0; i < 2; ++i) a[i] = &args_[i]->evalRef(frame, held[i]);
    const Constant &x = **a[0], &n = **a[1];
    const int type = n.getType();
    if (aggregate_functions::summedInPlace(x) && n.isScalar() && (type == DT_INT || type == DT_LONG) && !n.isNull() &&
        n.getLong() >= 0) {
      const INDEX size = x.size();
      const INDEX count = static_cast<INDEX>(std::min<long long>(n.getLong(), size));
      sum = aggregate_functions::sumOfRange(x, windowHead_ ? 0 : size - count, count);
      return ConstantPtr();
    }
    // A container literal goes to the builtin as the copy eval gives.
    FrameArguments args(frame, 2);
    for (int i = 0; i < 2; ++i) args.data()[i] = a[i] != &held[i] && args_[i]->evalCopies() ? args_[i]->eval(frame) : *a[i];
    return fn_->call(frame.heap, args.values());
  } catch (...) {
    rethrowAt(position());
  }
}

ConstantPtr StaticCall::sumInline(Frame& frame) const {
  ConstantPtr held;
  const ConstantPtr* x;
  if (window_) {
    ConstantPtr sum;
    held = window_->windowOf(frame, sum);
    if (!held) return sum;
    x = &held;
  } else {
    x = &args_[0]->evalRef(frame, held);
  }
  if (aggregate_functions::summedInPlace(**x)) return aggregate_functions::sumOfRange(**x, 0, (*x)->size());
  return callOne(frame, *x, x != &held);
}

ConstantPtr StaticCall::convertInline(Frame& frame) const {
  ConstantPtr held;
  const ConstantPtr& x = args_[0]->evalRef(frame, held);
  const Constant& value = *x;
  if (value.getForm() == DF_SCALAR) {
    const int type = value.getType();
    if (inline_ == Inline::ROUND) {
      if (type == DT_DOUBLE) return math_functions::roundedScalar(value, 0);
    } else if (type == DT_INT || type == DT_LONG || type == DT_DOUBLE) {
      if (ConstantPtr cast = ops::castValue(x, ops::ElemType{castType_, 0})) return cast;
    }
  }
  return callOne(frame, x, &x != &held);
}

ConstantPtr StaticCall::callOne(Frame& frame, const ConstantPtr& x, bool readInPlace) const {
  FrameArguments args(frame, 1);
  args.data()[0] = readInPlace && args_[0]->evalCopies() ? args_[0]->eval(frame) : x;
  return fn_->call(frame.heap, args.values());
}

ConstantPtr StaticCall::chooseInline(Frame& frame) const {
  // The arguments are computed in order, as for the builtin (which has no mutable one);
  // locals and scalar literals are read in place (nothing an argument evaluates rebinds
  // a variable), and only the value chosen is counted.
  ConstantPtr held[3];
  const ConstantPtr* a[3];
  // A condition whose truth is known without its value (a comparison of two numbers)
  // is the BOOL scalar of that truth, made only when the builtin needs it.
  const int known = args_[0]->truth(frame, held[0]);
  a[0] = &held[0];
  for (int i = 1; i < 3; ++i) a[i] = &args_[i]->evalRef(frame, held[i]);
  const Constant &yes = **a[1], &no = **a[2];
  const Constant* cond = known >= 0 ? nullptr : a[0]->get();
  if ((!cond || (cond->isScalar() && cond->getType() == DT_BOOL)) && yes.isScalar() && no.isScalar()) {
    const int type = yes.getType();
    const char c = cond ? cond->getBool() : static_cast<char>(known);
    if (type == no.getType() && type != DT_VOID && !isDecimalType(type) && (c == 0 || c == 1)) return *a[c == 1 ? 1 : 2];
  }
  if (known >= 0) held[0] = Util::createBool(static_cast<char>(known));
  // Nulls, vectors, types to widen or to refuse: the builtin, with the values computed
  // (a container literal, read in place above, as the copy eval gives).
  FrameArguments args(frame, 3);
  for (int i = 0; i < 3; ++i) args.data()[i] = a[i] != &held[i] && args_[i]->evalCopies() ? args_[i]->eval(frame) : *a[i];
  return fn_->call(frame.heap, args.values());
}

ConstantPtr StaticCall::eval(Frame& frame) const {
  if (inline_ == Inline::NONE) return invoke(frame, fn_.get(), nullptr, nullptr, 0);
  try {
    if (inline_ == Inline::IIF) return chooseInline(frame);
    if (inline_ == Inline::SUM) return sumInline(frame);
    if (inline_ == Inline::ROUND || inline_ == Inline::CAST) return convertInline(frame);
    if (inline_ == Inline::IS_VOID) return Util::createBool(argumentIsVoid(frame) ? 1 : 0);
    ConstantPtr holder;
    return Util::createInt(args_[0]->evalRef(frame, holder)->size());
  } catch (...) {
    rethrowAt(position());
  }
}

bool StaticCall::argumentIsVoid(Frame& frame) const {
  ConstantPtr holder;
  const ConstantPtr& x = args_[0]->evalRef(frame, holder);
  return x->isScalar() && x->getType() == DT_VOID;
}

int StaticCall::truth(Frame& frame, ConstantPtr& value) const {
  if (inline_ != Inline::IS_VOID) return Expr::truth(frame, value);
  try {
    return argumentIsVoid(frame) ? 1 : 0;
  } catch (...) {
    rethrowAt(position());
  }
}

ops::ArithmeticChain::Operand StaticCall::evalChained(Frame& frame, ops::ArithmeticChain& chain) const {
  ops::ArithmeticChain::Operand arg = ChainStep::operand(frame, args_[0], argStep_, chain);
  ops::ElemType type;
  bool scalar = true;
  ops::ElementFunction function;
  ops::ArithmeticChain::Operand step;
  if (chain.typeOf(arg, type, scalar) && !scalar && math_functions::elementFunction(fn_->getName(), type, function) &&
      chain.addFunction(function, arg, step))
    return step;
  // Not a step: the steps it reads are computed now, and it runs as the call alone.
  try {
    FrameArguments args(frame, 1);
    args.data()[0] = arg.pending() ? chain.value(arg) : arg.value();
    return ops::ArithmeticChain::Operand{fn_->call(frame.heap, args.values())};
  } catch (...) {
    rethrowAt(position());
  }
}

ConstantPtr GlobalCall::eval(Frame& frame) const {
  ScriptState& state = ScriptState::of(frame.heap);
  if (const FunctionResolver::Found* hit = resolver_.cached(state, frame.heap)) return call(frame, state, *hit);
  FunctionResolver::Found scratch;
  return call(frame, state, resolver_.resolve(state, frame.heap, position(), scratch));
}

ConstantPtr GlobalCall::call(Frame& frame, ScriptState& state, const FunctionResolver::Found& found) const {
  // The call may undefine the function it runs: its state keeps it until the call returns.
  ScriptState::CallGuard guard(state);
  if (found.cls) return construct(frame, found.cls);
  return invoke(frame, found.fn, found.user, nullptr, 0);
}

ConstantPtr ValueCall::eval(Frame& frame) const {
  ConstantPtr callee = callee_->eval(frame);
  if (auto* cls = dynamic_cast<const OstrelClass*>(callee.get())) return construct(frame, cls);
  if (callee->getType() != DT_FUNCTIONDEF || !callee->isScalar())
    throwAt(position(), capitalized(withArticle(getDataTypeName(callee->getType()))) + " is called, but only functions can be");
  auto* fn = static_cast<const FunctionDef*>(callee.get());
  return invoke(frame, fn, asUserFunction(fn), nullptr, 0);
}

ConstantPtr MethodCall::eval(Frame& frame) const {
  // x.append!(y) changes x in place, as append!(x, y) does.
  const bool changes = builtin_ && builtin_->isMutableParam(0);
  ConstantPtr target = changes ? target_->evalForChange(frame) : target_->eval(frame);
  if (auto* instance = asInstance(target.get())) {
    FunctionDefPtr method = instance->getMethod(resolver_.name());
    if (method) return invokeMethod(frame, method, instance);
  }
  if (builtin_) return invoke(frame, builtin_.get(), nullptr, &target, 1);
  FunctionResolver::Found scratch;
  ScriptState& state = ScriptState::of(frame.heap);
  const FunctionResolver::Found& found = resolver_.resolve(state, frame.heap, position(), scratch);
  if (found.cls) throwAt(position(), "[" + resolver_.name() + "] is a class, not a method");
  ScriptState::CallGuard guard(state);
  return invoke(frame, found.fn, found.user, &target, 1);
}

ConstantPtr SelfMethodCall::eval(Frame& frame) const {
  if (!frame.self) throwAt(position(), "The method [" + method_ + "] is called outside a method");
  FunctionDefPtr method = frame.self->getMethod(method_);
  if (!method) throwAt(position(), "The class [" + frame.self->getClass()->getName() + "] has no method [" + method_ + "]");
  return invokeMethod(frame, method, frame.self);
}

}  // namespace vlm::script

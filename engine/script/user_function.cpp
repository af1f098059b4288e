/*
 * Runs functions defined in script. A call enters through callWith, callForEffect or callImpl,
 * which lend the arguments to a new frame, or through invoke with a frame the caller has built;
 * all of them end in run. There the missing arguments, the other locals and the captured values
 * are filled in before the body is evaluated. Nested runs are counted per thread, so endless
 * recursion ends in a script error.
 */
#include "engine/script/user_function.h"


#include <algorithm>

#include "engine/script/code_nodes.h"
#include "engine/script/step_budget.h"
#include "engine/util/stack_room.h"
#include "engine/script/value_slots.h"
#include "engine/util/util.h"
#include "engine_support/cancellation.h"

namespace vlm::script {

namespace user_function_detail {
thread_local int callDepth = 0;

// The guard has already taken its own count back, so the number is the depth that was reached:
// 1024 when call 1025 is refused, or 300 when the stack runs short at call 301.
[[noreturn]] __attribute__((noinline, cold)) void throwTooDeep(const UserFunction& fn) {
  throw RuntimeException("The call of [" + fn.getName() + "] nests script function calls deeper than " +
                         std::to_string(std::min(callDepth, UserFunction::kMaxCallDepth)) + " levels (endless recursion?).");
}

struct DepthGuard {
  explicit DepthGuard(const UserFunction& fn) {
    // Both checks may throw, so they come before the count is raised: the destructor does not run
    // for a guard whose constructor throws.
    cancellation::check();
    StepBudget::take();
    if (++callDepth > UserFunction::kMaxCallDepth || stackNearlySpent()) {
      // Undone by hand for the same reason; otherwise each refused call would leave the thread's
      // depth one too high.
      --callDepth;
      throwTooDeep(fn);
    }
  }
  ~DepthGuard() { --callDepth; }
};
}  // namespace user_function_detail

thread_local long long StepBudget::left_ = 0;

void StepBudget::spent() {
  left_ = 1;  // every further step fails too
  throw RuntimeException("The script ran out of its step budget.");
}

UserFunction::UserFunction(const FunctionTemplatePtr& tmpl, std::vector<ParamPtr> params, std::vector<ConstantPtr> captured)
    : FunctionDef(tmpl->isJit ? JITFUNC : USERDEFFUNC, tmpl->name, std::move(params), true, false, false),
      template_(tmpl),
      captured_(std::move(captured)) {
  // Caches which parameters are mutable for changesInPlace: parameters 0 and 2 give binary 101.
  // The 64-bit one matters, because a plain int could not be shifted to the higher positions.
  for (int i = 0; i < getParamCount() && i < ValueSlots::kMaxLent; ++i)
    if (isMutableParam(i)) mutableParams_ |= uint64_t{1} << i;
}

ConstantPtr UserFunction::invoke(Heap* heap, ValueSlots& frameSlots, OOInstance* self) const {
  ConstantPtr result = run(heap, frameSlots, self);
  if (!result) return Util::voidConstant();
  return result;
}

ConstantPtr UserFunction::run(Heap* heap, ValueSlots& frameSlots, OOInstance* self) const {
  user_function_detail::DepthGuard depth(*this);
  const FunctionTemplate& t = *template_;
  // Taken once and still used after the pushes below, so the frame must have room for all its
  // entries from the start.
  ConstantPtr* slots = frameSlots.data();
  static const ConstantPtr defaultMarker = Util::defaultConstant();
  int paramCount = static_cast<int>(params_.size());
  int count = frameSlots.size();
  // An argument left out arrives as an empty pointer or as the shared default marker, recognised
  // by its address. With borrowingParams = 1, a lent slot 0 stays lent and a lent slot 1 is held.
  for (int i = 0; i < count; ++i) {
    const Constant* arg = slots[i].get();
    if (!arg || arg == defaultMarker.get()) {
      frameSlots.set(i, defaultArgument(i));
    } else if (frameSlots.isLent(i) && !(t.borrowingParams >> i & 1)) {
      // A lent argument stays lent only for a parameter that the body never rebinds.
      frameSlots.hold(i);
    }
  }
  // Parameters beyond the given arguments: f(1) on two parameters starts here with i = 1.
  for (int i = count; i < paramCount; ++i) frameSlots.push(defaultArgument(i));
  frameSlots.fillEmpty();
  // Done last, when parameters and locals have their entries. captured_[i] belongs to captures[i],
  // whose second number is the slot in this frame.
  for (size_t i = 0; i < t.captures.size(); ++i) slots[t.captures[i].second] = captured_[i];

  Frame frame;
  frame.heap = heap;
  frame.slots = slots;
  frame.function = this;
  frame.self = self;
  if (t.lambdaBody) return t.lambdaBody->eval(frame);
  for (const StmtCode& s : t.body) {
    Flow flow = s->exec(frame);
    if (flow == Flow::Return) return std::move(frame.result);
    // Loops consume their own break and continue, so one that arrives here had no loop around it.
    if (flow != Flow::Normal) throw RuntimeException("break or continue outside a loop in [" + getScript() + "].");
  }
  // Empty means no value: invoke turns it into VOID, callForEffect passes it on.
  return ConstantPtr();
}

// For def f(a, b = 10), the call f(1) asks for i = 1 and gets the stored 10, which calls share
// while b is read-only.
ConstantPtr UserFunction::defaultArgument(int i) const {
  const ParamPtr& param = params_[i];
  if (!param->defaultValue)
    throw RuntimeException("The function [" + getScript() + "] is called without its argument [" + param->name + "].");
  // A mutable parameter may be changed in place: it gets its own copy.
  return param->readOnly ? param->defaultValue : param->defaultValue->getValue();
}

ConstantPtr UserFunction::callWith(Heap* heap, const ConstantPtr* args, int count, OOInstance* self) const {
  if (count < getMinParamCount() || count > getMaxParamCount()) checkArgumentCount(count);
  return invokeLent(heap, args, count, self);
}

ConstantPtr UserFunction::callForEffect(Heap* heap, const ConstantPtr* args, int count, OOInstance* self) const {
  if (count < getMinParamCount() || count > getMaxParamCount()) checkArgumentCount(count);
  // Room for the locals too: 2 arguments and a slotCount of 5 reserve 5 entries.
  ValueSlots frame(std::max(count, frameSize()));
  for (int i = 0; i < count; ++i) frame.lend(args[i]);
  return run(heap, frame, self);
}

// Does not check the count; callWith does so before coming here.
ConstantPtr UserFunction::invokeLent(Heap* heap, const ConstantPtr* args, int count, OOInstance* self) const {
  ValueSlots frame(std::max(count, frameSize()));
  for (int i = 0; i < count; ++i) frame.lend(args[i]);
  return invoke(heap, frame, self);
}

// The vector belongs to the caller and outlives the call, so its elements can be lent.
ConstantPtr UserFunction::callImpl(Heap* heap, std::vector<ConstantPtr>& arguments) const {
  return invokeLent(heap, arguments.data(), static_cast<int>(arguments.size()), nullptr);
}

std::string UserFunction::getString() const { return name_.empty() ? getScript() : name_; }

std::string UserFunction::getScript() const {
  if (!name_.empty()) return FunctionDef::getScript();
  return template_->syntax ? template_->syntax->getScript() : std::string("def (){}");
}

}  // namespace vlm::script

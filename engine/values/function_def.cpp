/*
 * Holds the call path and the identity rules shared by callable engine values. A constructor fixes
 * the accepted argument range, and both call overloads end in one path that checks the count,
 * checks for cancellation and then runs the subclass's callImpl. Equality and hashing go by full
 * name for builtins and operators, and by object for other kinds.
 */
#include "engine/values/function_def.h"

#include <functional>

#include "engine_support/cancellation.h"

namespace vlm {

FunctionDef::FunctionDef(int kind, std::string name, std::vector<ParamPtr> params, bool hasReturn, bool aggregation,
                         bool sequential, bool variadic)
    : Constant(DF_SCALAR, DT_FUNCTIONDEF, SYSTEM),
      kind_(kind),
      name_(std::move(name)),
      params_(std::move(params)),
      hasReturn_(hasReturn),
      variadic_(variadic) {
  // Counting stops at the first parameter with a default, so (a, b=1, c) gives a minimum of 1 and
  // a maximum of 3.
  int required = 0;
  for (const auto& p : params_) {
    if (p->defaultValue) break;
    ++required;
  }
  minParamNum_ = required;
  maxParamNum_ = variadic ? INT32_MAX : static_cast<int>(params_.size());
  setAggregate(aggregation);
  setSequential(sequential);
}

FunctionDef::FunctionDef(int kind, std::string name, int minParams, int maxParams, bool hasReturn, bool aggregation,
                         bool sequential)
    : Constant(DF_SCALAR, DT_FUNCTIONDEF, SYSTEM),
      kind_(kind),
      name_(std::move(name)),
      minParamNum_(minParams),
      maxParamNum_(maxParams),
      hasReturn_(hasReturn) {
  setAggregate(aggregation);
  setSequential(sequential);
}

ConstantPtr FunctionDef::getValue() const { return ConstantPtr(const_cast<FunctionDef*>(this)); }

bool FunctionDef::equal(const ConstantPtr& other) const {
  if (other.get() == this) return true;
  if (!other || other->getType() != DT_FUNCTIONDEF) return false;
  auto* f = dynamic_cast<const FunctionDef*>(other.get());
  // Two separate objects can be equal only when both are builtins or operators of the same kind
  // and full name. A user-defined or partial function equals nothing but itself.
  return f && f->kind_ == kind_ && f->kind_ <= OPERATORFUNC && f->getFullName() == getFullName();
}

uint64_t FunctionDef::hash() const {
  // Has to follow equal(): objects that match by full name must also hash by it, or a hash table
  // would miss one of them.
  if (kind_ <= OPERATORFUNC) return std::hash<std::string>()(getFullName());
  return Constant::hash();
}

void FunctionDef::checkArgumentCount(int count) const {
  if (count >= minParamNum_ && count <= maxParamNum_) return;
  std::string msg = "The function [" + getScript() + "] expects ";
  // A range of 2 to 2 prints "2", 1 to 3 prints "1~3", and an unbounded one prints "at least 1".
  if (minParamNum_ == maxParamNum_)
    msg += std::to_string(minParamNum_);
  else if (maxParamNum_ == INT32_MAX)
    msg += "at least " + std::to_string(minParamNum_);
  else
    msg += std::to_string(minParamNum_) + "~" + std::to_string(maxParamNum_);
  msg += " argument(s), but the actual number of arguments is: " + std::to_string(count);
  throw RuntimeException(msg);
}

ConstantPtr FunctionDef::call(Heap* heap, std::vector<ConstantPtr>& arguments) const {
  int count = static_cast<int>(arguments.size());
  // The placeholder of an absent callback takes whatever its caller passes.
  if ((count < minParamNum_ || count > maxParamNum_) && !isPlaceholder()) checkArgumentCount(count);
  cancellation::check();
  return callImpl(heap, arguments);
}

ConstantPtr FunctionDef::call(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) const {
  // The vector is local, so an argument entry that callImpl replaces is not seen by this caller.
  std::vector<ConstantPtr> args{a, b};
  return call(heap, args);
}

void FunctionDef::registerFalcoreImplementation(void*) {
  throw RuntimeException("registerFalcoreImplementation not implemented.");
}

void FunctionDef::setFalcoreReturnClass(const ConstantPtr&) {}

void FunctionDef::throwNotJitCompatible() const {
  throw RuntimeException(getScript() +
                         " is not a function that have a JIT-compatible implementation or can be JIT-compiled.");
}

}  // namespace vlm

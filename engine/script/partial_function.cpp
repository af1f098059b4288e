/*
 * Turns a function with some arguments already fixed into a function of the remaining ones. The
 * constructor works out the open parameters and the argument counts from the empty slots in the
 * fixed list, and callImpl() later fills those slots from left to right and calls the target. Both
 * depend on the same order: holes first, then the positions after the fixed list.
 */
#include "engine/script/partial_function.h"

#include <climits>

#include "engine/script/code_nodes.h"
#include "engine/util/util.h"

namespace vlm::script {

// Static and fed by arguments because it runs while the base is being initialised, before target_
// and fixed_ exist.
std::vector<ParamPtr> PartialFunction::openParams(const FunctionDef& target, const std::vector<ConstantPtr>& fixed) {
  std::vector<ParamPtr> open;
  auto paramAt = [&](size_t i) {
    if (static_cast<int>(i) < target.getParamCount()) return target.getParam(static_cast<int>(i));
    return ParamPtr(new Param("arg" + std::to_string(i)));
  };
  for (size_t i = 0; i < fixed.size(); ++i)
    if (!fixed[i]) open.push_back(paramAt(i));
  int max = target.getMaxParamCount();
  // An unbounded target lists just its declared parameters; looping up to INT32_MAX would be
  // endless in practice.
  int known = max == INT32_MAX ? target.getParamCount() : max;
  for (int i = static_cast<int>(fixed.size()); i < known; ++i) open.push_back(paramAt(static_cast<size_t>(i)));
  return open;
}

PartialFunction::PartialFunction(FunctionDefPtr target, std::vector<ConstantPtr> fixed)
    : FunctionDef(PARTIALFUNC, target->getName(), openParams(*target, fixed), target->hasReturnValue(),
                  target->isAggregate(), target->isSequential(), target->getMaxParamCount() == INT32_MAX),
      target_(std::move(target)),
      fixed_(std::move(fixed)) {
  if (static_cast<int>(fixed_.size()) > target_->getMaxParamCount())
    throw RuntimeException("The function [" + target_->getScript() + "] expects at most " +
                           std::to_string(target_->getMaxParamCount()) + " argument(s), but " +
                           std::to_string(fixed_.size()) + " are given in the partial application.");
  // Open parameters count as required up to the target's own minimum.
  int required = 0;
  // With a target taking 2 to 3 arguments and fixed {1, hole}, the hole at position 1 is below the
  // minimum, so one argument is required, while positions 1 and 2 are both open.
  for (size_t i = 0; i < fixed_.size(); ++i)
    if (!fixed_[i] && static_cast<int>(i) < target_->getMinParamCount()) ++required;
  for (int i = static_cast<int>(fixed_.size()); i < target_->getMinParamCount(); ++i) ++required;
  setParamCount(required, getMaxParamCount() == INT32_MAX ? INT32_MAX : getParamCount());
}

ConstantPtr PartialFunction::callImpl(Heap* heap, std::vector<ConstantPtr>& arguments) const {
  std::vector<ConstantPtr> merged;
  merged.reserve(fixed_.size() + arguments.size());
  size_t next = 0;
  for (const ConstantPtr& f : fixed_) {
    if (f) {
      merged.push_back(f);
    } else if (next < arguments.size()) {
      merged.push_back(arguments[next++]);
    } else {
      // A hole after the last argument given: the target's default, if it has one.
      merged.push_back(Util::defaultConstant());
    }
  }
  // Surplus arguments go after the fixed list. Trailing defaults are then dropped by object
  // identity, so fixed {1, hole} called without arguments reaches the target as {1}.
  for (; next < arguments.size(); ++next) merged.push_back(arguments[next]);
  while (!merged.empty() && merged.back().get() == Util::defaultConstant().get()) merged.pop_back();
  return callFunction(heap, target_.get(), merged.data(), static_cast<int>(merged.size()));
}

std::string PartialFunction::getScript() const {
  std::string out = target_->getScript() + "{";
  for (size_t i = 0; i < fixed_.size(); ++i) {
    if (i) out += ", ";
    if (fixed_[i]) out += fixed_[i]->getScript();
  }
  return out + "}";
}

}  // namespace vlm::script

// Partial application: f{a, , c} fixes some arguments of f and leaves the others (the
// holes, and every parameter after the last one given) to the caller.
#pragma once

#include <vector>

#include "engine/values/function_def.h"

namespace vlm::script {

class PartialFunction : public FunctionDef {
 public:
  // `fixed[i]` is the value of argument i, or empty for a hole.
  PartialFunction(FunctionDefPtr target, std::vector<ConstantPtr> fixed);

  const FunctionDefPtr& target() const noexcept { return target_; }
  const std::vector<ConstantPtr>& fixedArguments() const noexcept { return fixed_; }
  // f{1, } as script text.
  std::string getScript() const override;
  std::string getString() const override { return getScript(); }

 protected:
  ConstantPtr callImpl(Heap* heap, std::vector<ConstantPtr>& arguments) const override;

 private:
  static std::vector<ParamPtr> openParams(const FunctionDef& target, const std::vector<ConstantPtr>& fixed);
  FunctionDefPtr target_;
  std::vector<ConstantPtr> fixed_;
};

}  // namespace vlm::script

// Functions defined in script: `def name(params) { body }`, anonymous `def (x) {...}`
// and lambdas `x -> expr`.
//
// The compiler turns a function's syntax into a FunctionTemplate once: the body with
// every local name resolved to a frame slot (parameters first), the number of slots,
// and the slots that receive captured values. Evaluating the definition makes a
// UserFunction from the template: its default values evaluated, and the values of the
// enclosing function's locals that the body uses copied in (closures over values).
#pragma once

#include <string>
#include <vector>

#include "engine/script/code.h"
#include "engine/script/expressions.h"
#include "engine/script/value_slots.h"
#include "engine/values/function_def.h"

namespace vlm::script {

class FunctionTemplate : public Object {
 public:
  std::string name;              // empty for anonymous functions and lambdas
  FunctionPtr syntax;            // the definition as parsed (its script text)
  std::vector<ParamSpec> params;
  std::vector<ExprCode> defaults;  // per parameter; empty when it has none
  std::vector<StmtCode> body;      // a def's statements
  ExprCode lambdaBody;             // a lambda's expression, or that of a def whose body is one return
  int slotCount = 0;
  // (slot in the enclosing frame, slot in this function's frame) per captured value.
  std::vector<std::pair<int, int>> captures;
  // Bit i: parameter i may borrow its argument (the body never gives it another value,
  // assigns it); only the first 64 parameters can.
  uint64_t borrowingParams = 0;
  bool isJit = false;
  bool isMethod = false;
};
using FunctionTemplatePtr = ObjectPtr<FunctionTemplate>;

class UserFunction : public FunctionDef {
 public:
  UserFunction(const FunctionTemplatePtr& tmpl, std::vector<ParamPtr> params, std::vector<ConstantPtr> captured);

  // Runs the function on a frame whose first entries are the arguments (their count
  // already checked), with `self` for methods. The frame has room for frameSize()
  // entries at least. Arguments may be lent (see ValueSlots): the caller keeps them
  // alive and in place until the call returns, so a parameter that the body never
  // assigns nor changes in place refers to its argument without counting a reference.
  ConstantPtr invoke(Heap* heap, ValueSlots& frame, OOInstance* self = nullptr) const;
  // Checks the count and runs.
  ConstantPtr callWith(Heap* heap, ValueSlots& frame, OOInstance* self = nullptr) const {
    int count = frame.size();
    if (count < getMinParamCount() || count > getMaxParamCount()) checkArgumentCount(count);
    return invoke(heap, frame, self);
  }
  // Checks the count and runs on arguments that the caller lends.
  ConstantPtr callWith(Heap* heap, const ConstantPtr* args, int count, OOInstance* self = nullptr) const;
  // As callWith, for a caller that has no use for a VOID: the result is empty when the
  // function ends without a value, so no shared VOID is counted out and back.
  ConstantPtr callForEffect(Heap* heap, const ConstantPtr* args, int count, OOInstance* self = nullptr) const;
  // The entries a frame of this function needs: its parameters and other locals.
  int frameSize() const noexcept { return template_->slotCount; }
  // Whether parameter i is mutable (isMutableParam without reaching for the parameter).
  bool changesInPlace(int i) const noexcept {
    return i < ValueSlots::kMaxLent ? (mutableParams_ >> i & 1) : isMutableParam(i);
  }
  const FunctionTemplatePtr& functionTemplate() const noexcept { return template_; }

  // A named function shows its name; an anonymous one its code.
  std::string getString() const override;
  std::string getScript() const override;

  // Limit of nested calls of script functions on one thread: deeper recursion is an
  // error instead of a stack overflow.
  static constexpr int kMaxCallDepth = 1024;

 protected:
  ConstantPtr callImpl(Heap* heap, std::vector<ConstantPtr>& arguments) const override;

 private:
  // The value of parameter i when the call gives none; throws when it has no default.
  ConstantPtr defaultArgument(int i) const;
  // Runs on arguments that the caller lends (their count already checked).
  ConstantPtr invokeLent(Heap* heap, const ConstantPtr* args, int count, OOInstance* self) const;
  // invoke, but empty where invoke gives the VOID of a function that ends without a value.
  ConstantPtr run(Heap* heap, ValueSlots& frame, OOInstance* self) const;

  FunctionTemplatePtr template_;
  std::vector<ConstantPtr> captured_;
  uint64_t mutableParams_ = 0;  // bit i: parameter i is mutable (the first 64)
};

// The UserFunction behind `fn`, or null for any other kind of function.
const UserFunction* asUserFunction(const FunctionDef* fn);

}  // namespace vlm::script

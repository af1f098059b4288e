#include "engine/script/compiled_function.h"

#include <atomic>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"

namespace vlm::Falcore {

namespace compiled_function_detail {

std::atomic<bool> globalCompilable{false};
thread_local ConstantPtr lastResult;

void noop(const void*, FalcoreValue*, Heap*, FalcoreValue*, int) {}

void adapter(const void* context, FalcoreValue* result, Heap* heap, FalcoreValue* args, int count) {
  const FunctionDef* fn = static_cast<const FunctionDef*>(context);
  std::vector<ConstantPtr> values;
  values.reserve(count > 0 ? count : 0);
  for (int i = 0; i < count; ++i) values.push_back(fromFalcoreValue(args[i]));
  ConstantPtr out = fn->call(heap, values);
  lastResult = out ? out : Util::voidConstant();
  if (result) *result = toFalcoreValue(lastResult);
}

}  // namespace compiled_function_detail

CompiledEntry compiledEntryOf(const FunctionDef* fn) {
  CompiledEntry entry;
  if (!fn || !fn->isJIT()) return entry;
  if (fn->isPlaceholder()) return noopEntry();
  entry.fn = compiled_function_detail::adapter;
  entry.context = fn;
  return entry;
}

const CompiledEntry& noopEntry() noexcept {
  static const CompiledEntry entry{compiled_function_detail::noop, nullptr};
  return entry;
}

CompiledEntry callbackEntryOf(const FunctionDef* fn, const std::string& callbackName) {
  // A callback the strategy left out, as no function or as the placeholder, calls nothing.
  if (!fn || fn->isPlaceholder()) return noopEntry();
  CompiledEntry entry = compiledEntryOf(fn);
  if (!entry) throw RuntimeException(callbackName + " does not have a JIT version");
  return entry;
}

void setGlobalCompilable(bool on) noexcept { compiled_function_detail::globalCompilable.store(on); }
bool isGlobalCompilable() noexcept { return compiled_function_detail::globalCompilable.load(); }

namespace compiled_function_detail {

// isJIT(): whether this engine runs compiled functions (it does); isJIT(f): whether f
// is a compiled function.
ConstantPtr isJITFn(Heap*, std::vector<ConstantPtr>& a) {
  if (a.empty()) return Util::createBool(1);
  if (a[0]->getType() != DT_FUNCTIONDEF || !a[0]->isScalar())
    fnargs::throwArgument("isJIT", "isJIT expects a function.");
  return Util::createBool(static_cast<const FunctionDef*>(a[0].get())->isJIT() ? 1 : 0);
}

ConstantPtr setGlobalFalcoreCompilableFn(Heap*, std::vector<ConstantPtr>& a) {
  if (!a[0]->isScalar() || a[0]->isNull() || (a[0]->getCategory() != LOGICAL && a[0]->getCategory() != INTEGRAL))
    fnargs::throwArgument("setGlobalFalcoreCompilable", "setGlobalFalcoreCompilable expects a BOOL scalar.");
  setGlobalCompilable(a[0]->getBool() != 0);
  return Util::voidConstant();
}

const FunctionRegistrar registrars[] = {
    {"isJIT", isJITFn, 0, 1, {"func"}},
    {"setGlobalFalcoreCompilable", setGlobalFalcoreCompilableFn, 1, 1, {"flag"}, FunctionFlags::commandFn()},
};

}  // namespace compiled_function_detail

}  // namespace vlm::Falcore

namespace vlm {

JITEmptyFunctionDef::JITEmptyFunctionDef() : FunctionDef(SYSFUNC, "emptyJIT", 0, 0, false, false, false) {}

ConstantPtr JITEmptyFunctionDef::callImpl(Heap*, std::vector<ConstantPtr>&) const {
  return ConstantPtr(new Void(false, false));
}

}  // namespace vlm

// Calling a strategy callback: an absent callback (no function, or the placeholder a
// missing callback is installed as) is not called, and results are dropped. What the
// callback makes itself is refused past the memory limit even while the engine's change
// that called it is not (memory_budget::Enforced; batch_memory.h).
#pragma once

#include <typeinfo>
#include <vector>

#include "engine/script/compiled_function.h"
#include "engine/script/user_function.h"
#include "engine_support/memory_budget.h"
#include "engine_support/cancellation.h"
#include "plugins/backtest/common/function_lookup.h"

namespace vlm::BacktestPlugin {

inline void invokeCallback(const FunctionDefPtr& function, Heap* heap, std::vector<ConstantPtr>& arguments) {
  if (isAbsentCallback(function.get())) return;
  // The strategy's own values count against the memory limit (batch_memory.h).
  memory_budget::Enforced strategy;
  // A script function is called for its effect: the result a call would make of a body
  // that returns nothing (the shared VOID) is not made, once per quotation message.
  const FunctionDef& f = *function;
  if (f.getFunctionKind() == USERDEFFUNC && typeid(f) == typeid(script::UserFunction)) {
    const int count = static_cast<int>(arguments.size());
    if (count < f.getMinParamCount() || count > f.getMaxParamCount()) {
      function->call(heap, arguments);  // fails as calls with a wrong argument count fail
      return;
    }
    cancellation::check();
    static_cast<const script::UserFunction&>(f).callForEffect(heap, arguments.data(), count);
    return;
  }
  function->call(heap, arguments);
}

// Calls a compiled callback with the compiled context as its one argument.
inline void invokeCompiled(const CompiledEntry& entry, Heap* heap, const ConstantPtr& jitContext) {
  memory_budget::Enforced strategy;
  FalcoreValue result;
  FalcoreValue argument = Falcore::toFalcoreValue(jitContext);
  entry(&result, heap, &argument, 1);
}

}  // namespace vlm::BacktestPlugin

// Calling a strategy callback: an absent callback (no function, or the placeholder a
// missing callback is installed as) is not called, and results are dropped.
#pragma once

#include <vector>

#include "engine/script/compiled_function.h"
#include "plugins/backtest/common/function_lookup.h"

namespace vlm::BacktestPlugin {

inline void invokeCallback(const FunctionDefPtr& function, Heap* heap, std::vector<ConstantPtr>& arguments) {
  if (isAbsentCallback(function.get())) return;
  function->call(heap, arguments);
}

// Calls a compiled callback with the compiled context as its one argument.
inline void invokeCompiled(const CompiledEntry& entry, Heap* heap, const ConstantPtr& jitContext) {
  FalcoreValue result;
  FalcoreValue argument = Falcore::toFalcoreValue(jitContext);
  entry(&result, heap, &argument, 1);
}

}  // namespace vlm::BacktestPlugin

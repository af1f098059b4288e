// The backtester's plugin functions: one engine function per entry, each forwarding its
// call to the registry operation of the same name. Python sees them as the module
// attributes "plugin_backtest_<name>", script as "BacktestPlugin::<name>" while the
// runtime runs.
#pragma once

#include <array>
#include <cstddef>

#include "engine/functions/registry.h"
#include "engine_support/memory_budget.h"

namespace vlm::BacktestPlugin {

constexpr size_t BACKTEST_FUNCTION_COUNT = 39;

struct BacktestFunctionEntry {
  const char* name;
  SystemFunctionBody body;
};

// Runs `read`, a query of an engine's results, state or settings together with what its
// caller makes of the answer (a copy for Python), under the headroom every such query has:
// the last batch the memory limit admitted may have taken the count past it
// (batch_memory.h), so a query may take it a little further (memory_budget::Overdraft):
// small results stay readable, a large one is refused.
template <class Read>
ConstantPtr withQueryHeadroom(Read&& read) {
  memory_budget::Overdraft overdraft;
  return read();
}

// The entries in their fixed order (the order of the module attributes).
const std::array<BacktestFunctionEntry, BACKTEST_FUNCTION_COUNT>& backtestFunctionTable();

// A new engine function of an entry: its name, any 0 to 128 arguments, its body.
FunctionDefPtr makeBacktestFunction(const BacktestFunctionEntry& entry);

// Registers every entry as "BacktestPlugin::<name>" (again at every runtime start) and
// removes them when the runtime stops.
void installBacktestPluginFunctions();
void removeBacktestPluginFunctions();

}  // namespace vlm::BacktestPlugin

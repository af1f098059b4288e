#include "plugins/backtest/python/backtest_bindings.h"

#include <string>

#include "module/runtime.h"
#include "module/thread_context.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/function_table.h"
#include "values/function_def_class.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace backtest_bindings_detail {

// When the runtime stops, every engine goes first (a busy one is stopped and waited
// for), then the script names of the functions.
void onRuntimeStop() {
  vlm::BacktestPlugin::getBacktestEngineRegistry().dropAllBacktestEngines(getCurrentHeap());
  vlm::BacktestPlugin::removeBacktestPluginFunctions();
}

}  // namespace backtest_bindings_detail

void registerBacktestBindings(py::module_& m) {
  for (const vlm::BacktestPlugin::BacktestFunctionEntry& entry : vlm::BacktestPlugin::backtestFunctionTable()) {
    CorvalithFunctionDef object(vlm::BacktestPlugin::makeBacktestFunction(entry), FunctionOrigin::System);
    object.setBuiltin(true);
    std::string attribute = std::string("plugin_backtest_") + entry.name;
    // The attribute owns its own copy; a name the module already has fails the import.
    m.add_object(attribute.c_str(), py::cast(object, py::return_value_policy::copy));
  }
  addInitHook(&vlm::BacktestPlugin::installBacktestPluginFunctions);
  addUninitHook(&backtest_bindings_detail::onRuntimeStop);
}

}  // namespace pybind_velmora

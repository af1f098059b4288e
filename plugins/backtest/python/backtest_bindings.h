// The Python face of the backtester: the module attributes "plugin_backtest_<name>",
// one per plugin function, and the runtime hooks that register the functions for script
// ("BacktestPlugin::<name>") at every start and drop every engine when the runtime stops.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

void registerBacktestBindings(pybind11::module_& m);

}  // namespace pybind_velmora

// Questions about engine functions from Python: get_function_info (an engine
// function's parameter counts and aggregate and sequential flags, by name),
// check_aggregate_function, check_builtin_function and check_is_nothing.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

void registerFunctionInspection(pybind11::module_& m);

}  // namespace pybind_velmora

// Module functions that belong to no family of their own.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

// set_dynamic_config(key, value): sets one of the engine's dynamic settings.
void registerDynamicConfigFunction(pybind11::module_& m);
// fast_convert(table): a pandas DataFrame over the LONG columns of a table, without
// copying them.
void registerFastConvertFunction(pybind11::module_& m);

}  // namespace pybind_velmora

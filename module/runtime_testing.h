// Registration of the module core's testing submodule.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

void registerRuntimeTesting(pybind11::module_& m);

}  // namespace pybind_velmora

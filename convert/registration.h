// Registration of the conversion subsystem's Python-visible names.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

// The submodule `_convert_testing`: direct access to the conversion steps, so that
// the Python tests can check each of them on its own. Not part of the user-facing
// interface.
void registerConversionTesting(pybind11::module_& m);

}  // namespace pybind_velmora

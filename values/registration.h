// Registration of the value classes and the enum constants on the module.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

// Constant ... Unknown, in the module's class order, with the wrapper factories that
// build their objects from engine values.
void registerValueClasses(pybind11::module_& m);

// The submodule _values_testing (for the tests only).
void registerValuesTesting(pybind11::module_& m);

}  // namespace pybind_velmora

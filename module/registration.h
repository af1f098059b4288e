// Registration of every Python-visible name of the module, in a fixed order: later
// registrations rely on the classes registered before them.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

void registerModule(pybind11::module_& m);

}  // namespace pybind_velmora

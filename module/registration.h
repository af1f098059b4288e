// Registration of every Python-visible name of the module, in a fixed order: later
// registrations rely on the classes registered before them.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

void registerModule(pybind11::module_& m);

// The module version texts.
extern const char* const PLUGIN_VERSION;
extern const char* const PLUGIN_INFO;

}  // namespace pybind_velmora

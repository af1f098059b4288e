// The module functions that build engine containers of a requested type
// (create_vector, create_matrix, create_set, create_dictionary, create_table ...) or
// convert Python data into them (convert_scalar ...). Each parses its type
// arguments, builds the value with the conversion subsystem's factories and wraps it.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

// Registers the functions in the module's order.
void registerValueConstructionFunctions(pybind11::module_& m);

}  // namespace pybind_velmora

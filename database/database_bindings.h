// The database area's Python classes and enum on the module.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

// StorageType (with its members on the module), OLTPConnectionImpl,
// CatalogConnectionImpl and SchemaImpl, in that order.
void registerDatabaseBindings(pybind11::module_& m);

}  // namespace pybind_velmora

// Registration of the Python classes of connections and contexts, one function per
// class so that the module registration can keep its order.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

void registerConnectionClass(pybind11::module_& m);                 // ConnectionImpl
void registerBaseConnectionClass(pybind11::module_& m);             // BaseConnectionImpl
void registerContextClass(pybind11::module_& m);                    // ContextImpl
void registerDefaultSessionConnectionClass(pybind11::module_& m);   // DefaultSessionConnectionImpl
void registerEmptyContextClass(pybind11::module_& m);               // EmptyContextImpl

}  // namespace pybind_velmora

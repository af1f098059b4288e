// The module-level session functions _global_exec, _global_call, _global_vars,
// _global_undef and _global_sql: the Session operations in the session of the
// calling thread's current context.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

void registerGlobalSessionFunctions(pybind11::module_& m);

}  // namespace pybind_velmora

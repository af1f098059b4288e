// The builtin engine functions as module attributes.
//
// One static FunctionDef object per name of builtinFunctionNames lives from the
// loading of the module to the end of the process. Import adds each object to the
// module as "_" followed by the engine name, with every "!" written "_" (`_abs`,
// `_append_`); the attribute is the object itself, so binding it later changes what
// every Python reference to it calls. At the end of every cr_init each object is
// bound to the engine function of its name, looked up in the calling thread's
// current session, and marked builtin; a name the engine lacks leaves the object
// without an engine function, and calling it raises InterfaceError. cr_uninit leaves
// the objects as they are: their Python signatures are Python-side metadata, and the
// next cr_init replaces their engine functions.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "engine/runtime/session.h"

namespace pybind_velmora {

class CorvalithFunctionDef;

// Adds every builtin object to the module and hands the binding to the runtime.
// ImportError when an attribute name is taken already.
void registerBuiltinFunctions(pybind11::module_& m);

// Binds every builtin object through the calling thread's current session;
// InterfaceError when the runtime has not been started.
void bindBuiltinFunctions();
// Binds one object to the engine function `name` of `session` (or to none).
void bindBuiltinFunction(CorvalithFunctionDef& object, const std::string& name, vlm::Session& session);

}  // namespace pybind_velmora

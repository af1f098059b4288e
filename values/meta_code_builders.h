// Engine functions that the value classes call by name on the current heap: the
// MetaCode builders (expr, binaryExpr, makeCall, sqlCol, eval, parseExpr) and the
// operator functions ("+_2" ...) they take. Calling the engine's own functions with
// engine values as arguments keeps Python text out of any script.
#pragma once

#include <string>
#include <vector>

#include "engine/values/function_def.h"

namespace pybind_velmora {

// Whether the calling thread's current context builds MetaCode instead of evaluating.
bool inMetaCodeContext();

// The engine function `name` as the current session resolves it; InterfaceError when
// the engine has none.
vlm::FunctionDefPtr engineFunction(const std::string& name);
// Calls the engine function `name` on the current heap.
vlm::ConstantPtr callEngineFunction(const std::string& name, std::vector<vlm::ConstantPtr>& args);

// The engine's reference to column `column` of the table named `table`.
vlm::ConstantPtr columnReference(const std::string& column, const std::string& table);

}  // namespace pybind_velmora

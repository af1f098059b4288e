// The two crossings every module-core operation makes: a Python value into an engine
// value (type inferred; engine-backed objects pass unchanged) and an engine value
// back into its Python value class.
#pragma once

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"

namespace pybind_velmora {

vlm::ConstantPtr toEngineValue(pybind11::handle value);
pybind11::object toPythonValue(const vlm::ConstantPtr& value);

}  // namespace pybind_velmora

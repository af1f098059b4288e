#include "module/value_bridge.h"

#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

// The conversions between Python and engine values are being built; until they are
// in place every crossing is refused with a clear error rather than guessed.
vlm::ConstantPtr toEngineValue(py::handle) {
  throw BindInterfaceException("Converting Python values to engine values is not available yet.");
}

py::object toPythonValue(const vlm::ConstantPtr&) {
  throw BindInterfaceException("Converting engine values to Python values is not available yet.");
}

}  // namespace pybind_velmora

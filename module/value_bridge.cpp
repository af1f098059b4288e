/*
 * Both directions forward to the conversion subsystem; an empty TypeDescriptor names no type, so
 * the converter infers it.
 */
#include "module/value_bridge.h"

#include "convert/converter.h"
#include "convert/wrapper_factory.h"

namespace py = pybind11;

namespace pybind_velmora {

vlm::ConstantPtr toEngineValue(py::handle value) {
  return converter::Converter::toConstant(value, TypeDescriptor());
}

py::object toPythonValue(const vlm::ConstantPtr& value) { return wrapConstant(value); }

}  // namespace pybind_velmora

#include "module/module_functions.h"

#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "module/thread_context.h"
#include "module/value_bridge.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace module_functions_detail {
// A Python int becomes an INT when it fits 32 bits and a LONG otherwise (out of the
// 64-bit range: the cast error); anything else goes through the generic conversion.
vlm::ConstantPtr configValue(const py::object& value) {
  if (py::isinstance<py::int_>(value)) {
    long long v = value.cast<long long>();
    if (v >= INT32_MIN && v <= INT32_MAX) return vlm::Util::createInt(static_cast<int>(v));
    return vlm::Util::createLong(v);
  }
  return toEngineValue(value);
}
}  // namespace module_functions_detail

void registerDynamicConfigFunction(py::module_& m) {
  m.def("set_dynamic_config", [](const std::string& key, const py::object& value) {
    std::vector<vlm::ConstantPtr> args{vlm::Util::createString(key), module_functions_detail::configValue(value)};
    vlm::OperatorImp::setDynamicConfig(getCurrentHeap(), args);
  }, "set_dynamic_config(key, value): changes an engine setting while it runs (ints that fit 32\n"
     "bits go as INT, larger ones as LONG). Raises the engine's error for an unknown setting.");
}

}  // namespace pybind_velmora

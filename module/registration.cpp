#include "module/registration.h"

#include "convert/registration.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

const char* const PLUGIN_VERSION = "3.00.4.3";
const char* const PLUGIN_INFO = "3.00.4.3 2025.10.23";

namespace {

void registerPluginInfo(py::module_& m) {
  m.def("get_plugin_info", []() { return std::string(PLUGIN_INFO); });
  m.def("get_plugin_version", []() { return std::string(PLUGIN_VERSION); });
}

}  // namespace

void registerModule(py::module_& m) {
  m.doc() = "_corvalithcpp: accelerated Python interface of the Velmora analytics system.";
  // Module functions, first group.
  registerTypeCacheInit(m);
  // Registration functions of the other subsystems.
  registerExceptions(m);
  registerPluginInfo(m);
  registerConversionTesting(m);
}

}  // namespace pybind_velmora

// The submodule `_runtime_testing`: a look at the module core's internals (the
// calling thread's context stack and sessions, the text helpers), so that the Python
// tests can check them directly. Not part of the user-facing interface.
#include "module/runtime_testing.h"

#include <pybind11/stl.h>

#include "engine/functions/registry.h"
#include "engine/runtime/runtime_config.h"
#include "engine/util/util.h"
#include "engine/ops/operator_imp.h"
#include "module/connection.h"
#include "module/engine_operator.h"
#include "module/exceptions.h"
#include "module/interpreter_version.h"
#include "module/runtime.h"
#include "module/session.h"
#include "module/thread_context.h"
#include "module/utility.h"
#include "module/value_bridge.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace runtime_testing_detail {

vlm::ConstantPtr echo(vlm::Heap*, std::vector<vlm::ConstantPtr>& args) { return args[0]; }

// A plugin as plugins register their functions: "TestPlugin::echo" at every cr_init,
// removed at cr_uninit. Installed once per process.
void installTestPlugin() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  addInitHook([] {
    vlm::FunctionRegistry::instance().addToModule("TestPlugin", vlm::Util::createSystemFunction("echo", echo, 1, 1));
  });
  addUninitHook([] { vlm::FunctionRegistry::instance().remove("TestPlugin::echo"); });
}

// The registered function names that start with `prefix`.
std::vector<std::string> registeredFunctions(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& name : vlm::FunctionRegistry::instance().names())
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  return out;
}

}  // namespace runtime_testing_detail

void registerRuntimeTesting(py::module_& m) {
  py::module_ t = m.def_submodule("_runtime_testing");
  t.def("install_test_plugin", &runtime_testing_detail::installTestPlugin);
  t.def("registered_functions", &runtime_testing_detail::registeredFunctions);
  t.def("context_depth", [] { return threadContextDepth(); });
  t.def("current_session_id", [] { return getCurrentSession()->getSessionId(); });
  t.def("session_id", [](const CorvalithSession& s) { return s.getSession()->getSessionId(); });
  t.def("connection_session_id", [](CorvalithConnection& c) { return c.getSessionGuard().session->getSessionId(); });
  // The variable names of a Session object, or of the current session.
  t.def("variable_names", [](const CorvalithSession& s) { return s.getSession()->getHeap()->variableNames(); });
  t.def("variable_names", [] { return getCurrentSession()->getHeap()->variableNames(); });
  // The dynamic setting `name` as (type name, text), or None.
  t.def("dynamic_config", [](const std::string& name) -> py::object {
    vlm::ConstantPtr value = vlm::RuntimeConfig::instance().getDynamic(name);
    if (!value) return py::none();
    return py::make_tuple(vlm::getDataTypeName(value->getType()), value->getString());
  });
  // Python operators on value objects: `held` stands for the value object's constant.
  t.def("invoke_add", [](py::handle held, py::handle operand, bool reflected) {
    return invokeEngineOperator(&vlm::OperatorImp::add, toEngineValue(held), operand,
                                reflected ? OperandOrder::Reflected : OperandOrder::Normal);
  });
  t.def("interpreter_version_matches", [](const std::string& version, const std::string& compiledFor) {
    return interpreterVersionMatches(version.c_str(), compiledFor.c_str());
  });
  t.def("interpreter_mismatch_message", [](const std::string& version, const std::string& compiledFor) {
    return interpreterMismatchMessage(version.c_str(), compiledFor.c_str());
  });
  t.def("escape_invalid_utf8", [](const py::bytes& text) { return py::bytes(escapeInvalidUtf8(text)); });
  t.def("join_strings", &joinStrings);
  t.def("make_random_variable_name", &makeRandomVariableName);
  t.def("lookup_string_key", [](py::handle table, const std::string& column, const std::string& text) {
    vlm::TablePtr engineTable = toEngineValue(table).as<vlm::Table>();
    if (!engineTable) throw BindDataException("lookup_string_key takes a table.");
    return toPythonValue(lookupStringKey(engineTable, column, text));
  });
}

}  // namespace pybind_velmora

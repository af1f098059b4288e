#include "functions/builtin_functions.h"

#include <array>

#include "engine/functions/registry.h"
#include "functions/builtin_function_names.h"
#include "module/runtime.h"
#include "module/thread_context.h"
#include "values/function_def_class.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace builtin_functions_detail {

// Built in table order at load and destroyed in reverse order at exit; each keeps its
// address for the life of the process, and Python refers to them without owning them.
std::array<CorvalithFunctionDef, BUILTIN_FUNCTION_COUNT> builtinFunctionObjects;

// "_" + the engine name with every "!" written "_".
std::string attributeName(const char* engineName) {
  std::string name = std::string("_") + engineName;
  for (char& c : name)
    if (c == '!') c = '_';
  return name;
}

// The object's documentation: how it is called and the builtin's one-line description,
// "sum(X)\n\nSum of the values; nulls are skipped.".
std::string documentation(const std::string& name) {
  vlm::FunctionRegistry& registry = vlm::FunctionRegistry::instance();
  vlm::FunctionDefPtr function = registry.find(name);
  std::string description = registry.description(name);
  if (!function || description.empty()) return name + ": not available in this engine.";
  std::string syntax = name + "(";
  for (int i = 0; i < function->getParamCount(); ++i) syntax += (i ? ", " : "") + function->getParam(i)->name;
  return syntax + ")\n\n" + description;
}

// At interpreter exit the objects give up their Python signatures while Python is
// still there to take them.
void dropPythonReferences() {
  for (CorvalithFunctionDef& object : builtinFunctionObjects) object.dropPythonReferences();
}

}  // namespace builtin_functions_detail

void registerBuiltinFunctions(py::module_& m) {
  using namespace builtin_functions_detail;
  // help() documents the objects as functions: by name, as called with positions only
  // (they take no keywords), and with the builtin's description.
  py::module_ inspect = py::module_::import("inspect");
  py::object positionsOnly = inspect.attr("Signature")(
      py::make_tuple(inspect.attr("Parameter")("args", inspect.attr("Parameter").attr("VAR_POSITIONAL"))));
  for (std::size_t i = 0; i < BUILTIN_FUNCTION_COUNT; ++i) {
    py::object object = py::cast(&builtinFunctionObjects[i], py::return_value_policy::reference);
    std::string attribute = attributeName(builtinFunctionNames[i]);
    object.attr("__doc__") = documentation(builtinFunctionNames[i]);
    object.attr("__name__") = attribute;
    object.attr("__qualname__") = attribute;
    object.attr("__signature__") = positionsOnly;
    // Raises "Error during initialization: multiple incompatible definitions with
    // name ..." when the name is taken, which fails the import.
    m.add_object(attribute.c_str(), object);
  }
  setBuiltinFunctionBinding(&bindBuiltinFunctions, nullptr);
  addExitHook(&dropPythonReferences);
}

void bindBuiltinFunctions() {
  using namespace builtin_functions_detail;
  checkRuntimeInitialized();
  vlm::Session* session = getCurrentSession();
  for (std::size_t i = 0; i < BUILTIN_FUNCTION_COUNT; ++i)
    bindBuiltinFunction(builtinFunctionObjects[i], builtinFunctionNames[i], *session);
}

void bindBuiltinFunction(CorvalithFunctionDef& object, const std::string& name, vlm::Session& session) {
  // The object takes its reference before it lets go of the old one, so a look-up
  // that returns the function it holds already keeps that function alive.
  object.setFunction(session.lookupFunction(name));
  object.setBuiltin(true);
}

}  // namespace pybind_velmora

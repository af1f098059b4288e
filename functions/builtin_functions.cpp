#include "functions/builtin_functions.h"

#include <array>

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

// At interpreter exit the objects give up their Python signatures while Python is
// still there to take them.
void dropPythonReferences() {
  for (CorvalithFunctionDef& object : builtinFunctionObjects) object.dropPythonReferences();
}

}  // namespace builtin_functions_detail

void registerBuiltinFunctions(py::module_& m) {
  using namespace builtin_functions_detail;
  for (std::size_t i = 0; i < BUILTIN_FUNCTION_COUNT; ++i) {
    py::object object = py::cast(&builtinFunctionObjects[i], py::return_value_policy::reference);
    // Raises "Error during initialization: multiple incompatible definitions with
    // name ..." when the name is taken, which fails the import.
    m.add_object(attributeName(builtinFunctionNames[i]).c_str(), object);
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

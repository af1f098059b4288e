#include "functions/function_inspection.h"

#include <string>

#include "engine/runtime/velmora_lib.h"
#include "module/exceptions.h"
#include "module/runtime.h"
#include "values/function_def_class.h"
#include "values/value_object.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace function_inspection_detail {

CorvalithFunctionDef& functionObject(const py::handle& func) {
  if (!py::isinstance<CorvalithFunctionDef>(func)) throw BindProgrammingException("Except FunctionDef.");
  return func.cast<CorvalithFunctionDef&>();
}

// The engine function a function object holds; InterfaceError when it holds none
// (a builtin before the first cr_init, or one whose name the engine lacks).
vlm::FunctionDefPtr heldFunction(const py::handle& func) {
  vlm::FunctionDefPtr function = functionObject(func).function();
  if (!function) throw BindInterfaceException("Invalid Reference of Object.");
  return function;
}

// Looks the name up in a session of its own, so that the calling thread's context
// (and any function it defined) plays no part.
py::object getFunctionInfo(const std::string& name) {
  checkRuntimeInitialized();
  vlm::SessionPtr session = vlm::VelmoraLib::createSession();
  vlm::FunctionDefPtr function = session->lookupFunction(name);
  if (!function) return py::none();
  py::dict info;
  info["is_agg"] = py::bool_(function->isAggregate());
  info["is_seq"] = py::bool_(function->isSequential());
  info["min_param"] = py::int_(function->getMinParamCount());
  info["max_param"] = py::int_(function->getMaxParamCount());
  info["agg_count"] = py::int_(static_cast<int>(function->getAggregationCount()));
  return info;
}

// Whether the function is an aggregate that takes `argumentCount` arguments; -1 asks
// only whether it is an aggregate, and an aggregate of no fixed count takes any.
bool checkAggregateFunction(const py::object& func, int argumentCount) {
  vlm::FunctionDefPtr function = heldFunction(func);
  if (argumentCount == -1) return function->isAggregate();
  if (!function->isAggregate()) return false;
  unsigned char count = function->getAggregationCount();
  return count == 0 || argumentCount == count;
}

bool checkBuiltinFunction(const py::object& func) { return functionObject(func).isBuiltin(); }

bool checkIsNothing(const py::object& obj) {
  CorvalithConstant* object = asValueObject(obj);
  if (!object) throw BindProgrammingException("Except Constant.");
  return object->checked()->isNothing();
}

}  // namespace function_inspection_detail

void registerFunctionInspection(py::module_& m) {
  using namespace function_inspection_detail;
  m.def("check_aggregate_function", &checkAggregateFunction, py::arg("func"), py::arg("arg_nums") = -1,
        "Whether a FunctionDef is an aggregate (usable with arg_nums arguments). Raises\n"
        "ProgrammingError \"Except FunctionDef.\" for another object.");
  m.def("check_builtin_function", &checkBuiltinFunction, py::arg("func"),
        "Whether an object is one of the builtin function objects.");
  m.def("check_is_nothing", &checkIsNothing, py::arg("obj"), "Whether a value object holds the engine's nothing value.");
  m.def("get_function_info", &getFunctionInfo, py::arg("name"),
        "A dict of is_agg, is_seq, min_param, max_param and agg_count of an engine function, or None\n"
        "for an unknown name. Raises InterfaceError before cr_init.");
}

}  // namespace pybind_velmora

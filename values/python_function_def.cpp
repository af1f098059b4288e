#include "values/python_function_def.h"

#include <memory>

#include "convert/converter.h"
#include "convert/wrapper_factory.h"
#include "module/context.h"
#include "module/exceptions.h"
#include "module/thread_context.h"
#include "values/python_references.h"

namespace py = pybind11;

namespace pybind_velmora {

PythonFunctionDef::PythonFunctionDef(const std::string& name, std::vector<vlm::ParamPtr> params, bool aggregation,
                                     bool variadic, py::object callable)
    : vlm::FunctionDef(vlm::EXTERNALFUNC, name, std::move(params), true, aggregation, false, variadic),
      callable_(std::move(callable)) {}

PythonFunctionDef::~PythonFunctionDef() { dropPythonReference(callable_); }

vlm::ConstantPtr PythonFunctionDef::getInstance() const {
  throw BindNotSupportedException("unsupport getInstance of PythonFunctionDef.");
}

int PythonFunctionDef::serialize(char*, int, vlm::INDEX, int, int&, int&) const {
  throw BindNotSupportedException("unsupport serialize PythonFunctionDef.");
}

vlm::ConstantPtr PythonFunctionDef::callImpl(vlm::Heap* heap, std::vector<vlm::ConstantPtr>& arguments) const {
  py::gil_scoped_acquire gil;
  py::tuple wrapped(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) wrapped[i] = wrapConstant(arguments[i]);
  py::object result;
  {
    // While the callable runs, the module's engine work on this thread uses the heap of
    // this call; the context goes again however the callable ends.
    ScopedThreadContext scope(std::make_shared<HeapContext>(heap));
    result = callable_(*wrapped);
  }
  return converter::Converter::toConstant(result);
}

PythonFunction makePythonFunction(const py::object& callable, const std::string& name, bool aggregation) {
  py::module_ inspect = py::module_::import("inspect");
  py::object signature = inspect.attr("signature")(callable);
  py::object empty = inspect.attr("Parameter").attr("empty");
  std::vector<vlm::ParamPtr> params;
  bool variadic = false;
  for (const auto& parameter : py::iterable(signature.attr("parameters").attr("values")())) {
    int kind = parameter.attr("kind").cast<int>();
    if (kind == 2) {  // *args: any further arguments
      variadic = true;
      continue;
    }
    // Keyword-only and **kwargs parameters cannot be given by position, which is how
    // the engine passes arguments.
    if (kind > 2) continue;
    auto name_ = parameter.attr("name").cast<std::string>();
    py::object pyDefault = parameter.attr("default");
    vlm::ConstantPtr engineDefault;
    if (!pyDefault.is(empty)) engineDefault = converter::Converter::toConstant(pyDefault);
    params.emplace_back(new vlm::Param(name_, true, engineDefault));
  }
  PythonFunction made;
  made.function = new PythonFunctionDef(name, std::move(params), aggregation, variadic, callable);
  made.signature = signature;
  return made;
}

}  // namespace pybind_velmora

// create_partial: fixes some arguments of a function object and gives a function
// object over the engine's partial application, with a Python signature of the
// parameters still open.
#include "convert/converter.h"
#include "engine/script/partial_function.h"
#include "module/exceptions.h"
#include "values/function_def_class.h"

namespace py = pybind11;

namespace pybind_velmora {

std::unique_ptr<CorvalithFunctionDef> createPartialFunction(const CorvalithFunctionDef& func, const py::args& args,
                                                            const py::kwargs& kwargs) {
  vlm::FunctionDefPtr target = func.function();
  if (!target) throw BindInterfaceException("Invalid Reference of Object.");
  // A function object without a Python signature (builtins, functions made by script)
  // is bound through the signature of its engine parameters.
  py::object signature = func.signature();
  if (signature.is_none()) signature = engineSignature(*target);
  py::object parameters = signature.attr("parameters");
  py::dict params = py::isinstance<py::dict>(parameters) ? py::reinterpret_borrow<py::dict>(parameters)
                                                         : py::dict(parameters);
  // A value given under an alias is given under its name too.
  py::dict keywords(kwargs);
  for (const auto& [alias, name] : func.keywordMap()) {
    py::str key(alias);
    if (keywords.contains(key)) keywords[py::str(name)] = keywords[key];
  }

  std::vector<vlm::ConstantPtr> fixed;  // an empty entry is a position left open
  py::list open;
  size_t trailingOpen = 0, position = 0;
  for (const auto& [name, parameter] : params) {
    if (position < args.size()) {
      fixed.push_back(converter::Converter::toConstant(args[position++]));
      trailingOpen = 0;
      continue;
    }
    switch (parameter.attr("kind").cast<int>()) {
      case 0:  // positional only: open
        fixed.emplace_back();
        open.append(parameter);
        ++trailingOpen;
        break;
      case 1:  // positional or keyword: given by keyword, or open
        if (keywords.contains(name)) {
          fixed.push_back(converter::Converter::toConstant(keywords[name]));
          trailingOpen = 0;
        } else {
          fixed.emplace_back();
          open.append(parameter);
          ++trailingOpen;
        }
        break;
      case 2:  // *args: stays open, takes no position
        open.append(parameter);
        break;
      case 3: throw BindNotSupportedException("unsupport keyword_only param.");
      default: throw BindNotSupportedException("unsupport create PartialFunctionDef with **kwargs.");
    }
  }
  // Positions left open at the end are the partial function's own parameters.
  fixed.resize(fixed.size() - trailingOpen);

  vlm::ConstantPtr partial(new vlm::script::PartialFunction(target, std::move(fixed)));
  auto result = std::make_unique<CorvalithFunctionDef>(partial, FunctionOrigin::Partial);
  py::object openSignature = py::module_::import("inspect").attr("Signature")(open);
  result->setSignature(openSignature);
  result->setParamCount(static_cast<long long>(py::len(openSignature.attr("parameters"))));
  return result;
}

void registerPartialFunction(py::module_& m) {
  m.def("create_partial", [](const CorvalithFunctionDef& func, const py::args& args, const py::kwargs& kwargs) {
    return createPartialFunction(func, args, kwargs);
  }, "create_partial(func, *args, **kwargs): a FunctionDef with the given arguments of func fixed\n"
     "and the others left open. Raises NotSupportedError for a keyword-only or **kwargs\n"
     "parameter left open.");
}

}  // namespace pybind_velmora

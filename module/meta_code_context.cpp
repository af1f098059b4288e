/*
 * Builds engine expressions from Python arguments without evaluating them. The builders share one
 * path: Python arguments become engine values, an engine operator or MetaBuilders combines them
 * into code, and toPythonValue wraps the result. Operators that need a heap get the one of the
 * connection the context was created with. Only variable and tableJoiner look into that
 * connection's session, the first to define a missing name, the second to check that a join
 * function exists.
 */
#include "module/meta_code_context.h"

#include "convert/converter.h"
#include "engine/ops/operator_imp.h"
#include "engine/script/meta_builders.h"
#include "engine/util/util.h"
#include "module/exceptions.h"
#include "module/session.h"
#include "module/thread_context.h"
#include "module/value_bridge.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace meta_code_context_detail {

using vlm::script::MetaBuilders;

// The engine value of a Python value object (or of an object carrying one); DataError
// for anything else.
vlm::ConstantPtr engineValueOf(py::handle object, const char* role) {
  // Filled by unwrapConstant through its reference parameter, so it may be used only after that
  // call returned true. For a refused Python int among the conditions, the error text ends in "as
  // conditions, not int."
  vlm::ConstantPtr value;
  if (!converter::Converter::unwrapConstant(object, value))
    throw BindDataException(std::string("casewhen takes MetaCode or engine values as ") + role + ", not " +
                            py::str(py::type::of(object).attr("__name__")).cast<std::string>() + ".");
  return value;
}

// Keeps the order of the list. The first refused item throws, so no partial result gets out; an
// empty list gives an empty vector.
std::vector<vlm::ConstantPtr> engineValuesOf(const py::list& items, const char* role) {
  std::vector<vlm::ConstantPtr> values;
  values.reserve(items.size());
  for (const auto& item : items) values.push_back(engineValueOf(item, role));
  return values;
}

// Goes through the general conversion, so plain Python values are accepted here, whereas
// engineValuesOf takes only objects that already hold an engine value.
std::vector<vlm::ConstantPtr> converted(const py::args& args) {
  std::vector<vlm::ConstantPtr> values;
  values.reserve(args.size());
  for (const auto& arg : args) values.push_back(toEngineValue(arg));
  return values;
}

}  // namespace meta_code_context_detail

// The connection is picked once, here. Entering another context on the thread later does not
// change which connection this one was given.
std::shared_ptr<MetaCodeContext> MetaCodeContext::create() {
  return std::make_shared<MetaCodeContext>(currentContext().connectionPtr());
}

py::object MetaCodeContext::constant(py::handle value) {
  using meta_code_context_detail::MetaBuilders;
  // Two layers are needed: the converted value first becomes an operand node, and that node is
  // then wrapped as MetaCode.
  return toPythonValue(MetaBuilders::metaCode(MetaBuilders::operandNode(toEngineValue(value))));
}

py::object MetaCodeContext::variable(const std::string& name) {
  // Must come before the parse, which then meets a name the session knows. The guard is a
  // temporary, so it is given back at the end of this statement and is not held while parsing.
  defineVariableIfUnknown(connection_->getSessionGuard().session, name);
  std::vector<vlm::ConstantPtr> args{vlm::Util::createString(name)};
  // The name is parsed as script text, which turns it into a reference to the variable rather than
  // a string constant.
  return toPythonValue(vlm::OperatorImp::parseExpression(connection_->getHeap(), args));
}

// Without a qualifier the operator gets the name alone. The qualifier belongs in fourth place, so
// two void values fill the second and third: name "price" with qualifier "t" gives "price", void,
// void, "t".
py::object MetaCodeContext::column(const std::string& name, py::handle qualifier) {
  std::vector<vlm::ConstantPtr> args{vlm::Util::createString(name)};
  if (!qualifier.is_none()) {
    vlm::ConstantPtr voidValue = vlm::Util::voidConstant();
    args.insert(args.end(), {voidValue, voidValue, vlm::Util::createString(qualifier.cast<std::string>())});
  }
  return toPythonValue(vlm::OperatorImp::sqlCol(connection_->getHeap(), args));
}

py::object MetaCodeContext::columnAlias(py::handle column, py::handle alias) {
  std::vector<vlm::ConstantPtr> args{toEngineValue(column), toEngineValue(alias)};
  return toPythonValue(vlm::OperatorImp::sqlColAlias(connection_->getHeap(), args));
}

// Same operator as in variable, but the session is left alone: names used in the text are not
// defined here.
py::object MetaCodeContext::parse(py::handle text) {
  std::vector<vlm::ConstantPtr> args{toEngineValue(text)};
  return toPythonValue(vlm::OperatorImp::parseExpression(connection_->getHeap(), args));
}

// The function must already be an engine function definition; neither a Python callable that
// carries none nor a function name is looked up.
py::object MetaCodeContext::call(py::handle function, const py::args& args) {
  vlm::ConstantPtr fn;
  // The order of the tests matters: fn is set only when unwrapping succeeded, so its type may be
  // read only after that.
  if (!converter::Converter::unwrapConstant(function, fn) || fn->getType() != vlm::DT_FUNCTIONDEF)
    throw py::cast_error("Unable to cast Python instance of type " +
                         py::str(py::type::of(function)).cast<std::string>() + " to C++ type 'FunctionDef'");
  // The operator expects the function in front of its arguments: call(f, 1, 2) passes f, 1, 2.
  std::vector<vlm::ConstantPtr> callArgs{fn};
  for (auto& value : meta_code_context_detail::converted(args)) callArgs.push_back(std::move(value));
  return toPythonValue(vlm::OperatorImp::makeCall(connection_->getHeap(), callArgs));
}

py::object MetaCodeContext::tableJoiner(const std::string& name, const py::args& args) {
  // Converted before the guard is taken, so an argument that cannot be converted is reported ahead
  // of an unknown function name.
  std::vector<vlm::ConstantPtr> values = meta_code_context_detail::converted(args);
  // The join function is resolved in the connection's session: a name it does not
  // know is refused while the code is built, not later when it runs.
  SessionGuard guard = connection_->getSessionGuard();
  // The lookup only tests that the function exists; the builder below receives the name, not the
  // function found. A guard without a session is reported in the same way.
  if (!guard.session || !guard.session->lookupFunction(name))
    throw vlm::RuntimeException("The function [" + name + "] is not defined.");
  return toPythonValue(meta_code_context_detail::MetaBuilders::tableJoiner(name, values));
}

// Plain Python values are not converted here as they are in constant and call; a caller wraps them
// with const first. All three arguments are checked before the builder runs.
py::object MetaCodeContext::caseWhen(const py::list& conditions, const py::list& values, py::handle otherwise) {
  using namespace meta_code_context_detail;
  // Read in argument order, so that the first refused argument is the one reported.
  std::vector<vlm::ConstantPtr> conditionValues = engineValuesOf(conditions, "conditions");
  std::vector<vlm::ConstantPtr> resultValues = engineValuesOf(values, "values");
  vlm::ConstantPtr defaultValue = engineValueOf(otherwise, "default");
  return toPythonValue(MetaBuilders::caseWhen(conditionValues, resultValues, defaultValue));
}

void registerMetaCodeContextClass(py::module_& m) {
  // CorvalithContext has to be registered earlier, since pybind11 refuses a class whose base it
  // does not know. The shared_ptr holder matches what create returns, and with no constructor
  // bound, create is how Python gets an instance.
  py::class_<MetaCodeContext, CorvalithContext, std::shared_ptr<MetaCodeContext>>(
      m, "MetaCodeContextImpl",
      "A context whose builders give MetaCode (unevaluated code); while it is entered, Python\n"
      "operators on values build code instead of computing.")
      .def_static("create", &MetaCodeContext::create, "A MetaCode context over the current connection.")
      .def("var", &MetaCodeContext::variable,
           "var(name): code of a variable (an unknown name is defined as VOID in the session).")
      .def("col", &MetaCodeContext::column, py::arg("name"), py::kw_only(), py::arg("qualifier") = py::none(),
           "Code of a column, optionally of a table alias.")
      .def("const", &MetaCodeContext::constant, "const(value): code of a constant.")
      .def("col_alias", &MetaCodeContext::columnAlias, "col_alias(column, alias): code of a column with an alias.")
      .def("parse", &MetaCodeContext::parse, "parse(text): code of parsed script. Raises RuntimeError for a syntax error.")
      .def("call", &MetaCodeContext::call, "call(function, *args): code of a call.")
      .def("tablejoiner", &MetaCodeContext::tableJoiner,
           "tablejoiner(name, *args): code of a join by a join function the session knows.")
      .def("casewhen", &MetaCodeContext::caseWhen,
           "casewhen(conditions, values, default): code of a case expression.");
}

}  // namespace pybind_velmora

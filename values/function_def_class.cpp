#include "values/function_def_class.h"

#include <algorithm>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include <pybind11/stl.h>

#include "convert/converter.h"
#include "convert/wrapper_factory.h"
#include "engine/runtime/script_host.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "module/exceptions.h"
#include "module/thread_context.h"
#include "values/collected_references.h"
#include "values/interpreter_lock_policy.h"
#include "values/meta_code_builders.h"
#include "values/python_function_def.h"
#include "values/python_references.h"
#include "values/scalar_classes.h"
#include "values/table_insert_in_place.h"
#include "module/interpreter_lock.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace function_def_detail {

bool isDefaultVoid(const vlm::ConstantPtr& value) {
  if (!value || !value->isScalar() || value->getType() != vlm::DT_VOID) return false;
  auto* v = dynamic_cast<const vlm::Void*>(value.get());
  return v && v->isDefault();
}

}  // namespace function_def_detail

py::object engineSignature(const vlm::FunctionDef& function) {
  py::module_ inspect = py::module_::import("inspect");
  py::object parameter = inspect.attr("Parameter");
  py::object isKeyword = py::module_::import("keyword").attr("iskeyword");
  py::list parameters;
  py::set taken;
  // A name that Python cannot take as a parameter name gets a usable one.
  auto usableName = [&](std::string name, int index) {
    py::str candidate(name);
    if (name.empty() || !candidate.attr("isidentifier")().cast<bool>()) candidate = py::str("arg" + std::to_string(index));
    if (isKeyword(candidate).cast<bool>()) candidate = py::str(candidate.cast<std::string>() + "_");
    while (taken.contains(candidate)) candidate = py::str(candidate.cast<std::string>() + "_");
    taken.add(candidate);
    return candidate;
  };
  bool variadic = function.getMaxParamCount() == INT32_MAX;
  int count = variadic ? function.getParamCount() : function.getMaxParamCount();
  for (int i = 0; i < count; ++i) {
    const vlm::ParamPtr* record = i < function.getParamCount() ? &function.getParam(i) : nullptr;
    py::str name = usableName(record && *record ? (*record)->name : std::string(), i);
    vlm::ConstantPtr engineDefault = record && *record ? (*record)->defaultValue : vlm::ConstantPtr();
    bool optional = i >= function.getMinParamCount() || (engineDefault && !engineDefault->isNothing());
    if (!optional) {
      parameters.append(parameter(name, 1));
    } else {
      py::object defaultVoid = py::cast(std::make_unique<CorvalithVoid>(false, true));
      parameters.append(parameter(name, 1, py::arg("default") = defaultVoid));
    }
  }
  if (variadic) parameters.append(parameter(usableName("args", count), 2));
  return inspect.attr("Signature")(parameters);
}

namespace function_def_detail {

// The function script `code` evaluates to.
vlm::ConstantPtr evaluateFunctionCode(const std::string& code) {
  vlm::ScriptHost* host = vlm::ScriptHost::instance();
  if (!host) throw BindInterfaceException("The script interpreter is not available.");
  vlm::Heap* heap = getCurrentHeap();
  vlm::ConstantPtr value;
  {
    ReleasedInterpreterLock release;
    value = host->run(heap, code, nullptr);
  }
  if (!value || !value->isScalar() || value->getType() != vlm::DT_FUNCTIONDEF)
    throw BindProgrammingException("Invalid user defined function code.");
  return value;
}

std::string functionName(const vlm::FunctionDefPtr& function) { return function->getName(); }

// Keyword aliases: the value given under an alias is passed under its name.
void renameKeywords(const std::vector<std::pair<std::string, std::string>>& aliases, py::dict& kwargs) {
  for (const auto& [alias, name] : aliases) {
    py::str key(alias);
    if (!kwargs.contains(key)) continue;
    kwargs[py::str(name)] = kwargs.attr("pop")(key);
  }
}

// The positional arguments a call passes to the engine.
py::tuple bindArguments(const vlm::FunctionDefPtr& function, const py::object& signature, const py::tuple& args,
                        const py::dict& kwargs) {
  std::string name = functionName(function);
  if (!signature) {
    if (kwargs.size() > 0) {
      std::vector<std::string> keys;
      for (const auto& item : kwargs) keys.push_back(item.first.cast<std::string>());
      throw py::type_error(name + "() takes no keyword arguments: it has no Python signature (got " +
                           py::str(py::cast(keys)).cast<std::string>() + ").");
    }
    return args;
  }
  py::object bound = signature.attr("bind_partial")(*args, **kwargs);
  bound.attr("apply_defaults")();
  py::tuple positional = bound.attr("args");
  if (static_cast<long long>(positional.size()) < function->getMinParamCount()) {
    // Names in byte order, so that the message does not depend on the signature's order.
    py::dict given = bound.attr("arguments");
    std::vector<std::string> missing;
    for (const auto& item : py::dict(signature.attr("parameters")))
      if (!given.contains(item.first)) missing.push_back(item.first.cast<std::string>());
    std::sort(missing.begin(), missing.end());
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
    throw BindProgrammingException(name + " missing " + std::to_string(missing.size()) +
                                   " required positional arguments: " + list);
  }
  // A Python callable takes its keyword-only parameters and the dictionary of **kwargs
  // at the engine positions after the positional ones (unless *args takes those).
  py::dict leftover = bound.attr("kwargs");
  auto* python = dynamic_cast<const PythonFunctionDef*>(function.get());
  if (python && !python->layout().variadic && py::len(leftover) > 0) {
    py::list extended(positional);
    py::dict arguments = bound.attr("arguments");
    const PythonCallLayout& layout = python->layout();
    std::string missing;
    for (const std::string& keyword : layout.keywordOnly) {
      py::str key(keyword);
      if (arguments.contains(key))
        extended.append(arguments[key]);
      else
        missing += (missing.empty() ? "" : ", ") + keyword;
    }
    if (!missing.empty()) throw BindProgrammingException(name + " missing required keyword-only arguments: " + missing);
    py::object variadicKeywords =
        layout.variadicKeywords ? arguments[py::str(python->getParams().back()->name)] : py::object(py::dict());
    if (py::len(variadicKeywords) > 0) extended.append(variadicKeywords);
    return py::tuple(extended);
  }
  // Otherwise what did not become a position (keyword-only and ** parameters) cannot
  // reach the engine, which takes arguments by position only.
  py::list dropped;
  for (const auto& item : kwargs)
    if (leftover.contains(item.first)) dropped.append(item.first);
  if (py::len(dropped) > 0)
    throw py::type_error(name + "() got keyword arguments that no positional parameter takes: " +
                         py::str(dropped).cast<std::string>() + ".");
  return positional;
}

}  // namespace function_def_detail

CorvalithFunctionDef::CorvalithFunctionDef(const vlm::ConstantPtr& function, FunctionOrigin origin)
    : CorvalithScalar(function), origin_(origin), collectorNode_(collected_references::nodeOf(constant)) {}

CorvalithFunctionDef::CorvalithFunctionDef(const py::object& func, const std::string& name, bool aggregation)
    : origin_(FunctionOrigin::UserDefined) {
  PythonFunction made = makePythonFunction(func, name, aggregation);
  constant = made.function;
  constant->setTemporary(false);
  signature_ = made.signature;
  collectorNode_ = collected_references::nodeOf(constant);
}

CorvalithFunctionDef::CorvalithFunctionDef(const std::string& code, bool sequential)
    : CorvalithScalar(function_def_detail::evaluateFunctionCode(code)), origin_(FunctionOrigin::UserDefined) {
  auto* function = static_cast<vlm::FunctionDef*>(constant.get());
  // Only the function the code defines takes the flag: a builtin named by the code is
  // shared by every session and is left as it is.
  if (function->isUserDefined()) function->setSequential(sequential);
  signature_ = engineSignature(*function);
  collectorNode_ = collected_references::nodeOf(constant);
}

CorvalithFunctionDef::CorvalithFunctionDef(const CorvalithFunctionDef& other)
    : CorvalithScalar(other),
      keywordMap_(other.keywordMap_),
      argumentCheck_(other.argumentCheck_),
      origin_(other.origin_),
      signature_(other.signature_),
      paramCount_(other.paramCount_),
      isBuiltin_(other.isBuiltin_),
      collectorNode_(collected_references::nodeOf(constant)) {}

CorvalithFunctionDef::~CorvalithFunctionDef() { dropPythonReferences(); }

std::unique_ptr<CorvalithFunctionDef> CorvalithFunctionDef::fromSystemFunction(vlm::SystemFunctionBody body,
                                                                               const std::string& name, int minParams,
                                                                               int maxParams, bool aggregate,
                                                                               bool sequential,
                                                                               unsigned char aggregationCount) {
  vlm::FunctionFlags flags;
  flags.aggregate = aggregate;
  flags.sequential = sequential;
  flags.aggregationCount = aggregationCount;
  vlm::ConstantPtr function(new vlm::SystemFunction(name, body, minParams, maxParams, {}, flags));
  auto object = std::make_unique<CorvalithFunctionDef>(function, FunctionOrigin::System);
  object->isBuiltin_ = true;
  return object;
}

py::object CorvalithFunctionDef::toPython() { return py::cast(this, py::return_value_policy::reference); }

vlm::FunctionDefPtr CorvalithFunctionDef::function() const { return constant.as<vlm::FunctionDef>(); }

void CorvalithFunctionDef::setFunction(const vlm::FunctionDefPtr& function) {
  if (function) function->setTemporary(false);
  constant = function;
  collectorNode_ = collected_references::nodeOf(constant);
}

py::object CorvalithFunctionDef::signature() const { return signature_ ? signature_ : py::none(); }

void CorvalithFunctionDef::setSignature(const py::object& signature) {
  signature_ = signature.is_none() ? py::object() : signature;
}

void CorvalithFunctionDef::dropPythonReferences() {
  dropPythonReference(signature_);
  dropPythonReference(collectorNode_);
}

int CorvalithFunctionDef::traversePython(visitproc visit, void* arg) const {
  Py_VISIT(signature_.ptr());
  return collected_references::visit(constant, collectorNode_, visit, arg);
}

void CorvalithFunctionDef::clearPython() {
  // (The collector node clears what the function holds, when it is its to clear.)
  py::object signature = std::move(signature_);
}

void CorvalithFunctionDef::setMeta(const py::object& signature, const py::object& keywordMap) {
  if (!keywordMap.is_none()) {
    // Read completely before anything changes: a bad entry leaves the object as it was.
    std::vector<std::pair<std::string, std::string>> aliases;
    for (const auto& [alias, name] : keywordMap.cast<py::dict>())
      aliases.emplace_back(alias.cast<std::string>(), name.cast<std::string>());
    keywordMap_ = std::move(aliases);
  }
  setSignature(signature);
  paramCount_ = static_cast<long long>(py::len(signature.attr("parameters")));
}

py::object CorvalithFunctionDef::call(const py::args& args, const py::kwargs& kwargs) {
  using namespace function_def_detail;
  vlm::FunctionDefPtr target = function();
  if (!target) throw BindInterfaceException("Invalid Reference of Object.");
  py::dict keywords(kwargs);
  renameKeywords(keywordMap_, keywords);
  return callWith(target, bindArguments(target, signature_, args, keywords));
}

py::object CorvalithFunctionDef::callPositional(const py::tuple& args) {
  vlm::FunctionDefPtr target = function();
  if (!target) throw BindInterfaceException("Invalid Reference of Object.");
  // Without a signature and keywords the positions are the arguments as given (what
  // bindArguments answers for them).
  if (signature_) return call(py::reinterpret_borrow<py::args>(args), py::kwargs());
  return callWith(target, args);
}

py::object CorvalithFunctionDef::callWith(const vlm::FunctionDefPtr& target, const py::tuple& positional) {
  using namespace function_def_detail;
  long long count = static_cast<long long>(positional.size());
  if (count > target->getMaxParamCount())
    throw py::type_error(functionName(target) + "() takes at most " + std::to_string(target->getMaxParamCount()) +
                         " positional arguments (" + std::to_string(count) + " given).");
  if (argumentCheck_) argumentCheck_(positional);
  vlm::Heap* heap = getCurrentHeap();
  bool buildCall = inMetaCodeContext();
  // numpy columns for a stream table, once its table is converted (the first argument,
  // converted first as always): written into the table from their buffers when they can
  // be, with the same rows, count and errors.
  vlm::ConstantPtr first;
  if (!buildCall && mayInsertInPlace(positional) && isTableInsert(*target)) {
    first = converter::Converter::toConstant(positional[0]);
    long long inserted = 0;
    if (insertInPlace(first, positional, inserted)) return wrapConstant(vlm::Util::createInt(static_cast<int>(inserted)));
  }
  std::vector<vlm::ConstantPtr> arguments;
  arguments.reserve(positional.size() + 1);
  if (buildCall) arguments.push_back(target);
  size_t trailingDefaults = 0;
  for (const auto& arg : positional) {
    arguments.push_back(first && arguments.empty() ? std::move(first) : converter::Converter::toConstant(arg));
    trailingDefaults = isDefaultVoid(arguments.back()) ? trailingDefaults + 1 : 0;
  }
  // Parameters left at their default at the end are not passed at all.
  size_t optional = static_cast<size_t>(target->getMaxParamCount() - target->getMinParamCount());
  arguments.resize(arguments.size() - std::min(trailingDefaults, optional));

  vlm::FunctionDefPtr makeCall = buildCall ? engineFunction("makeCall") : vlm::FunctionDefPtr();
  vlm::ConstantPtr result;
  if (!buildCall && keepsInterpreterLock(*target, arguments)) {
    result = target->call(heap, arguments);
  } else {
    ReleasedInterpreterLock release;
    result = buildCall ? makeCall->call(heap, arguments) : target->call(heap, arguments);
  }
  return wrapConstant(result);
}

// ---- registration ---------------------------------------------------------------------------

namespace function_def_detail {

// The bound method of a function object used as a class attribute: the instance comes
// first. It holds the function object, so it can be called after the attribute is gone.
py::object boundMethod(const py::object& self, const py::object& instance) {
  return py::cpp_function([self, instance](const py::args& args, const py::kwargs& kwargs) {
    py::tuple withInstance(args.size() + 1);
    withInstance[0] = instance;
    for (size_t i = 0; i < args.size(); ++i) withInstance[i + 1] = args[i];
    return self.cast<CorvalithFunctionDef&>().call(py::args(withInstance), kwargs);
  });
}

PyTypeObject* functionDefClass = nullptr;

// The function object of a call on an instance of the class itself, read from the
// instance's value record; null for an instance of a subclass or one not initialised.
CorvalithFunctionDef* calledObject(PyObject* self) {
  if (Py_TYPE(self) != functionDefClass) return nullptr;
  return static_cast<CorvalithFunctionDef*>(
      reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder().value_ptr());
}

// A call through the class's __call__ as the interpreter's generic slot makes it.
PyObject* callThroughDunderCall(PyObject* self, PyObject* args, PyObject* kwargs) {
  static PyObject* const name = PyUnicode_InternFromString("__call__");
  PyObject* method = _PyType_Lookup(Py_TYPE(self), name);
  if (!method) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not callable", Py_TYPE(self)->tp_name);
    return nullptr;
  }
  descrgetfunc bind = Py_TYPE(method)->tp_descr_get;
  PyObject* bound = bind ? bind(method, self, reinterpret_cast<PyObject*>(Py_TYPE(self))) : Py_NewRef(method);
  if (!bound) return nullptr;
  PyObject* result = PyObject_Call(bound, args, kwargs);
  Py_DECREF(bound);
  return result;
}

// The class's call slot: a call goes from the interpreter straight to the object,
// without the binding library's dispatch of __call__ (overload resolution, argument
// casters and copies), which is a large part of calling a builtin on a few rows.
// Errors are translated as the dispatch translates them; a call on anything but an
// initialised instance of the class itself goes through __call__ as before.
PyObject* callSlot(PyObject* self, PyObject* args, PyObject* kwargs) {
  CorvalithFunctionDef* called = calledObject(self);
  if (!called) return callThroughDunderCall(self, args, kwargs);
  try {
    CorvalithFunctionDef& object = *called;
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
      // The call renames keywords in its dictionary: a copy, as the dispatch makes one.
      auto keywords = py::reinterpret_steal<py::kwargs>(PyDict_Copy(kwargs));
      if (!keywords) throw py::error_already_set();
      return object.call(py::reinterpret_borrow<py::args>(args), keywords).release().ptr();
    }
    return object.callPositional(py::reinterpret_borrow<py::tuple>(args)).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (...) {
    py::detail::try_translate_exceptions();
    return nullptr;
  }
}

}  // namespace function_def_detail

void registerFunctionDefClass(py::module_& m) {
  auto cls = py::class_<CorvalithFunctionDef, CorvalithScalar>(
      m, "FunctionDef",
      "An engine function as a Python callable: FunctionDef(func, *, name, aggregation) over a\n"
      "Python callable, FunctionDef(code, *, state) over script that gives a function. A call\n"
      "converts the arguments, runs the function and returns its value; keywords bind\n"
      "through the object's Python signature, when it has one.",
      py::dynamic_attr(), py::custom_type_setup(&collected_references::setUp<CorvalithFunctionDef>))
      .def(py::init([](const py::function& func, const std::string& name, const py::object& aggregation) {
             return std::make_unique<CorvalithFunctionDef>(func, name, !aggregation.is_none() && py::bool_(aggregation));
           }),
           py::arg("func"), py::kw_only(), py::arg("name") = "<lambda>", py::arg("aggregation") = py::none(),
           "An engine function that calls a Python callable; its parameters come from\n"
           "inspect.signature(func) (defaults converted). Raises DataError for a default that\n"
           "cannot be converted.")
      .def(py::init([](const std::string& code, const py::object& state) {
             return std::make_unique<CorvalithFunctionDef>(code, !state.is_none() && py::bool_(state));
           }),
           py::arg("code"), py::kw_only(), py::arg("state") = py::none(),
           "The function that script code evaluates to (state: it keeps state between calls).\n"
           "Raises ProgrammingError \"Invalid user defined function code.\" when the code gives no\n"
           "function, RuntimeError for a syntax error.")
      .def("set_meta", &CorvalithFunctionDef::setMeta,
           "set_meta(signature, keyword_map): the Python signature that binds keywords, and a dict\n"
           "of keyword aliases (None keeps the current ones).")
      .def("__get__", [](py::object self, const py::object& instance, const py::object&) {
        return function_def_detail::boundMethod(self, instance);
      })
      .def("__call__", &CorvalithFunctionDef::call);
  // After __call__ is defined (defining it sets the slot to the generic lookup of
  // __call__). Subclasses made in Python take the generic slot, and so __call__.
  function_def_detail::functionDefClass = reinterpret_cast<PyTypeObject*>(cls.ptr());
  function_def_detail::functionDefClass->tp_call = &function_def_detail::callSlot;
  registerWrapperFactory(WrapperClass::FunctionDef,
                         [](const vlm::ConstantPtr& value) { return py::cast(std::make_unique<CorvalithFunctionDef>(value)); });
}

}  // namespace pybind_velmora

#include "values/python_function_def.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/converter.h"
#include "convert/wrapper_factory.h"
#include "engine/streaming/streaming_shutdown.h"
#include "engine/util/stack_room.h"
#include "engine/values/scalar.h"
#include "module/context.h"
#include "module/exceptions.h"
#include "module/runtime.h"
#include "module/thread_context.h"
#include "values/pooled_hand_out.h"
#include "values/python_references.h"

namespace py = pybind11;

namespace pybind_velmora {

PythonFunctionDef::PythonFunctionDef(const std::string& name, std::vector<vlm::ParamPtr> params, bool aggregation,
                                     PythonCallLayout layout, py::object callable)
    : vlm::FunctionDef(vlm::EXTERNALFUNC, name, std::move(params), true, aggregation, false, layout.variadic),
      layout_(std::move(layout)),
      callable_(std::move(callable)) {}

PythonFunctionDef::~PythonFunctionDef() {
  for (auto& entry : wrapped_) dropPythonReference(entry.second);
  dropPythonReference(callable_);
}

py::object PythonFunctionDef::wrapArgument(size_t position, const vlm::ConstantPtr& value) const {
  // Pooled scalars are copied by every wrap; other values are wrapped as they are, so
  // that an object kept from an earlier call shows what a new one would.
  const bool kept = value && (value->isDictionary() ||
                               (value->isScalar() && !value->isPooled() && value->getType() == vlm::DT_VOID));
  if (!kept) return wrapConstant(value);
  if (wrapped_.size() <= position) wrapped_.resize(position + 1);
  auto& [wrappedValue, object] = wrapped_[position];
  if (wrappedValue != value.get() || !object) {
    // (settleWrappedArguments settles a pooled one.)
    object = wrapConstantUnnoted(value);
    wrappedValue = value.get();
  }
  return object;
}

void PythonFunctionDef::settleWrappedArguments(bool raise) const {
  for (auto& [wrappedValue, object] : wrapped_) {
    if (!object) continue;
    bool detached = false;
    try {
      detached = detachIfKept(object.ptr(), 1);
    } catch (...) {
      if (raise) throw;
    }
    // The object holds a copy now, no longer the value: the next call makes another.
    if (detached) {
      wrappedValue = nullptr;
      object = py::object();
    }
  }
}

int PythonFunctionDef::traversePython(visitproc visit, void* arg) const {
  Py_VISIT(callable_.ptr());
  for (const auto& entry : wrapped_) Py_VISIT(entry.second.ptr());
  return 0;
}

void PythonFunctionDef::clearPython() {
  // Moved out first: dropping an object may run Python code that reaches this function.
  std::vector<std::pair<const vlm::Constant*, py::object>> wrapped;
  wrapped.swap(wrapped_);
  py::object callable = std::exchange(callable_, py::none());
}

vlm::ConstantPtr PythonFunctionDef::getInstance() const {
  throw BindNotSupportedException("unsupport getInstance of PythonFunctionDef.");
}

int PythonFunctionDef::serialize(char*, int, vlm::INDEX, int, int&, int&) const {
  throw BindNotSupportedException("unsupport serialize PythonFunctionDef.");
}

namespace python_function_detail {

// The entries of the dictionary given for **kwargs as keywords of the Python call;
// a void or null argument gives none.
void addVariadicKeywords(const vlm::ConstantPtr& argument, const std::string& parameter, py::dict& keywords) {
  if (!argument || argument->isNothing() || (argument->isScalar() && argument->isNull())) return;
  if (argument->isDictionary() && argument->size() == 0) return;
  if (!argument->isDictionary() || argument->keys()->getCategory() != vlm::LITERAL)
    throw BindDataException("The argument for **" + parameter + " must be a dictionary with string keys, not " +
                            argument->getScript() + ".");
  vlm::ConstantPtr names = argument->keys();
  vlm::ConstantPtr values = argument->values();
  for (vlm::INDEX i = 0; i < names->size(); ++i) keywords[py::str(names->getString(i))] = wrapConstant(values->get(i));
}

// Script that calls Python that runs script again nests native frames that neither
// the engine's count of script calls (a call through Python needs no script function)
// nor Python's recursion limit (which users raise) bound. Such nesting is counted per
// thread and refused past kMaxNesting levels, or earlier when the thread's stack is
// nearly spent.
constexpr int kMaxNesting = 200;
thread_local int nesting = 0;

struct NestingGuard {
  explicit NestingGuard(const std::string& name) {
    if (nesting >= kMaxNesting || vlm::stackNearlySpent())
      throw vlm::RuntimeException("The call of the Python function [" + name +
                                  "] nests calls between the engine and Python too deeply (endless recursion?).");
    ++nesting;
  }
  ~NestingGuard() { --nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

// A subscription worker calls Python for every message it delivers. A thread that
// Python has no state for would get a new Python thread state with each call and drop
// it after (with its frame stack), which costs as much as a short handler: a worker
// keeps the state of its first call until it ends. Its end gives the state back while
// the interpreter runs (the runtime joins its workers before the interpreter finishes).
class KeptThreadState {
 public:
  void keep() {
    if (kept_) return;
    state_ = PyGILState_Ensure();
    saved_ = PyEval_SaveThread();
    kept_ = true;
  }
  ~KeptThreadState() {
    if (!kept_ || interpreterFinishing()) return;
    PyEval_RestoreThread(saved_);
    PyGILState_Release(state_);
  }

 private:
  bool kept_ = false;
  PyGILState_STATE state_{};
  PyThreadState* saved_ = nullptr;
};
thread_local KeptThreadState keptThreadState;

}  // namespace python_function_detail

vlm::ConstantPtr PythonFunctionDef::callImpl(vlm::Heap* heap, std::vector<vlm::ConstantPtr>& arguments) const {
  // Once the runtime stops, engine worker threads no longer enter Python.
  if (enginePythonCallsRefused() || interpreterFinishing())
    throw vlm::RuntimeException("The runtime is stopping: the Python function " + name_ + " was not called.");
  python_function_detail::NestingGuard nesting(getName());
  if (vlm::streaming::onSubscriptionWorkerThread()) python_function_detail::keptThreadState.keep();
  py::gil_scoped_acquire gil;
  // What Python keeps of the pooled values it is given (messages) is left a copy as it
  // was when the call ends, however it ends; the objects of the positional arguments
  // once they are dropped below.
  PooledHandOutScope handOuts;
  struct ArgumentSettling {
    const PythonFunctionDef& function;
    bool done = false;
    ~ArgumentSettling() {
      if (!done) function.settleWrappedArguments(false);
    }
  } argumentSettling{*this};
  // The first positions are the positional parameters (and *args); the next ones the
  // keyword-only parameters in order; the last one the dictionary for **kwargs.
  size_t count = arguments.size(), i = 0;
  size_t positions = layout_.variadic ? count : std::min(count, layout_.positional);
  // The positional values as one vector call (callbacks take a few: no allocation for
  // the vector), the slot before the first one free for the callee's use.
  constexpr size_t kInline = 8;
  py::object inlineValues[kInline];
  PyObject* inlineVector[kInline + 1];
  std::vector<py::object> moreValues;
  std::vector<PyObject*> moreVector;
  py::object* values = inlineValues;
  PyObject** vector = inlineVector;
  if (positions > kInline) {
    moreValues.resize(positions);
    moreVector.resize(positions + 1);
    values = moreValues.data();
    vector = moreVector.data();
  }
  vector[0] = nullptr;
  for (; i < positions; ++i) {
    values[i] = wrapArgument(i, arguments[i]);
    vector[i + 1] = values[i].ptr();
  }
  py::dict keywords;
  for (size_t k = 0; k < layout_.keywordOnly.size() && i < count; ++k, ++i)
    keywords[py::str(layout_.keywordOnly[k])] = wrapConstant(arguments[i]);
  if (layout_.variadicKeywords && i < count) {
    const vlm::ParamPtr& last = params_.back();
    python_function_detail::addVariadicKeywords(arguments[i], last->name, keywords);
  }
  py::object result;
  {
    // While the callable runs, the module's engine work on this thread uses the heap of
    // this call; the context goes again however the callable ends.
    ScopedThreadContext scope(std::make_shared<HeapContext>(heap));
    try {
      PyObject* called;
      if (keywords.empty()) {
        called = PyObject_Vectorcall(callable_.ptr(), vector + 1, positions | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
      } else {
        py::tuple positional(positions);
        for (size_t p = 0; p < positions; ++p) positional[p] = values[p];
        called = PyObject_Call(callable_.ptr(), positional.ptr(), keywords.ptr());
      }
      if (!called) throw py::error_already_set();
      result = py::reinterpret_steal<py::object>(called);
      for (size_t p = 0; p < positions; ++p) values[p] = py::object();
      if (PyDict_GET_SIZE(keywords.ptr()) > 0) PyDict_Clear(keywords.ptr());
      settleWrappedArguments(true);
      argumentSettling.done = true;
      handOuts.settle();
    } catch (py::error_already_set& e) {
      // On an engine worker the error is recorded, not raised into Python: keep its
      // type and text, without the traceback.
      if (!vlm::streaming::onSubscriptionWorkerThread()) throw;
      std::string text = py::str(e.type().attr("__name__")).cast<std::string>() + ": " + py::str(e.value()).cast<std::string>();
      throw vlm::RuntimeException(text);
    }
  }
  return converter::Converter::toConstant(result);
}

PythonFunction makePythonFunction(const py::object& callable, const std::string& name, bool aggregation) {
  py::module_ inspect = py::module_::import("inspect");
  py::object signature = inspect.attr("signature")(callable);
  py::object empty = inspect.attr("Parameter").attr("empty");
  std::vector<vlm::ParamPtr> params;
  PythonCallLayout layout;
  for (const auto& parameter : py::iterable(signature.attr("parameters").attr("values")())) {
    int kind = parameter.attr("kind").cast<int>();
    auto parameterName = parameter.attr("name").cast<std::string>();
    if (kind == 2) {  // *args: any further positions
      layout.variadic = true;
      continue;
    }
    if (kind == 4) {  // **kwargs: an optional dictionary, always the last parameter
      layout.variadicKeywords = true;
      params.emplace_back(new vlm::Param(parameterName, true, vlm::ConstantPtr(new vlm::Void())));
      continue;
    }
    if (kind == 3)
      layout.keywordOnly.push_back(parameterName);
    else
      ++layout.positional;
    py::object pyDefault = parameter.attr("default");
    vlm::ConstantPtr engineDefault;
    if (!pyDefault.is(empty)) engineDefault = converter::Converter::toConstant(pyDefault);
    params.emplace_back(new vlm::Param(parameterName, true, engineDefault));
  }
  PythonFunction made;
  made.function = new PythonFunctionDef(name, std::move(params), aggregation, std::move(layout), callable);
  made.signature = signature;
  return made;
}

}  // namespace pybind_velmora

// FunctionDef: engine function definitions as Python callables.
//
// A call converts the Python arguments to engine values and runs the engine function
// on the current heap with the interpreter lock released; inside a MetaCode context
// it builds the engine call expression instead. A Python signature (inspect.Signature),
// when the object has one, binds keyword arguments to positions and supplies
// defaults; it is Python-side metadata and outlives runtime restarts.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "engine/functions/registry.h"
#include "engine/values/function_def.h"
#include "values/value_object.h"

namespace pybind_velmora {

// How a function object was made.
enum class FunctionOrigin : int { Engine = 0, System = 3, UserDefined = 4, Partial = 5 };

class CorvalithFunctionDef : public CorvalithScalar {
 public:
  // No engine function yet (the builtin function objects, bound at runtime start).
  CorvalithFunctionDef() = default;
  // Over an engine function definition.
  explicit CorvalithFunctionDef(const vlm::ConstantPtr& function, FunctionOrigin origin = FunctionOrigin::Engine);
  // A function that calls the Python callable `func`, with its Python signature.
  CorvalithFunctionDef(const pybind11::object& func, const std::string& name, bool aggregation);
  // The function that script `code` (a function literal) evaluates to.
  CorvalithFunctionDef(const std::string& code, bool sequential);
  CorvalithFunctionDef(const CorvalithFunctionDef& other);
  ~CorvalithFunctionDef() override;

  // A builtin over a native body.
  static std::unique_ptr<CorvalithFunctionDef> fromSystemFunction(vlm::SystemFunctionBody body, const std::string& name,
                                                                  int minParams, int maxParams, bool aggregate,
                                                                  bool sequential, unsigned char aggregationCount);

  pybind11::object getDataType() override { return dataTypeObject(vlm::DT_FUNCTIONDEF); }
  std::string OperatorStr() override { return getString(); }
  std::string OperatorRepr() override { return "FunctionDef(" + getString() + ")"; }
  // The function object itself.
  pybind11::object toPython() override;

  pybind11::object call(const pybind11::args& args, const pybind11::kwargs& kwargs);
  // The call without keywords.
  pybind11::object callPositional(const pybind11::tuple& args);
  // Stores the Python signature and, unless None, the keyword aliases (alias -> name).
  void setMeta(const pybind11::object& signature, const pybind11::object& keywordMap);

  // ---- state read and written by the builtin function objects and partials ---------------
  // The engine function, or empty.
  vlm::FunctionDefPtr function() const;
  void setFunction(const vlm::FunctionDefPtr& function);
  bool isBuiltin() const noexcept { return isBuiltin_; }
  void setBuiltin(bool builtin) noexcept { isBuiltin_ = builtin; }
  FunctionOrigin origin() const noexcept { return origin_; }
  // The Python signature; None when the object has none.
  pybind11::object signature() const;
  void setSignature(const pybind11::object& signature);
  long long paramCount() const noexcept { return paramCount_; }
  void setParamCount(long long count) noexcept { paramCount_ = count; }
  const std::vector<std::pair<std::string, std::string>>& keywordMap() const noexcept { return keywordMap_; }
  // A check of the Python arguments that runs before they are converted, so that it can
  // name what the conversion could only call an unsupported object.
  using ArgumentCheck = std::function<void(const pybind11::tuple&)>;
  void setArgumentCheck(ArgumentCheck check) { argumentCheck_ = std::move(check); }
  // Drops the Python references the object holds (for objects that outlive the
  // interpreter: the static builtin function objects at exit).
  void dropPythonReferences();
  // What the garbage collector sees through the object: its signature and the collector
  // node of its engine function (collected_references.h).
  int traversePython(visitproc visit, void* arg) const;
  void clearPython();

 private:
  // Runs the engine function on the engine positions of a call.
  pybind11::object callWith(const vlm::FunctionDefPtr& target, const pybind11::tuple& positional);

  std::vector<std::pair<std::string, std::string>> keywordMap_;
  ArgumentCheck argumentCheck_;
  FunctionOrigin origin_ = FunctionOrigin::Engine;
  pybind11::object signature_;  // empty stands for None
  long long paramCount_ = 0;
  bool isBuiltin_ = false;
  // The collector node of the engine function; empty for one that reaches no Python
  // callable. Made wherever the function is set.
  pybind11::object collectorNode_;
};

// The inspect.Signature of an engine function from its parameter records: one
// parameter per position (optional ones default to the default-argument void, so a
// call that leaves them out at the end passes nothing for them), and *args when the
// function takes any number of arguments.
pybind11::object engineSignature(const vlm::FunctionDef& function);

// create_partial(func, *args, **kwargs): fixes arguments of `func` and gives a new
// function object over the engine's partial application.
std::unique_ptr<CorvalithFunctionDef> createPartialFunction(const CorvalithFunctionDef& func,
                                                            const pybind11::args& args,
                                                            const pybind11::kwargs& kwargs);

// The FunctionDef class and the module function create_partial.
void registerFunctionDefClass(pybind11::module_& m);
void registerPartialFunction(pybind11::module_& m);

}  // namespace pybind_velmora

// PythonFunctionDef: an engine function whose body is a Python callable, so that
// engine script, higher-order functions and engine worker threads can call Python.
//
// A call takes the interpreter lock itself (it may come on any engine thread), wraps
// the engine arguments as value objects, makes the engine heap of the call the
// current heap of the thread while the callable runs, and converts its result back.
// It holds no engine lock while it waits for the interpreter lock or runs Python.
#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "engine/values/function_def.h"

namespace pybind_velmora {

// Where the engine's positional arguments go in the Python call. The engine passes
// arguments by position only; its parameter list holds every parameter of the callable
// except *args: the positional ones, then the keyword-only ones, then **kwargs.
struct PythonCallLayout {
  size_t positional = 0;                  // parameters that take a position
  std::vector<std::string> keywordOnly;   // keyword-only parameters, in order
  bool variadic = false;                  // *args: further positions go to it
  bool variadicKeywords = false;          // **kwargs: the last engine parameter
};

class PythonFunctionDef : public vlm::FunctionDef {
 public:
  PythonFunctionDef(const std::string& name, std::vector<vlm::ParamPtr> params, bool aggregation,
                    PythonCallLayout layout, pybind11::object callable);
  ~PythonFunctionDef() override;

  // A Python callable counts as compiled: compiled callers reach it through the
  // engine's adapter entry point.
  bool isJIT() const override { return true; }
  vlm::ConstantPtr getInstance() const override;
  int serialize(char* buf, int bufSize, vlm::INDEX indexStart, int offset, int& numElement,
                int& partial) const override;
  const PythonCallLayout& layout() const noexcept { return layout_; }

  // The Python objects the function holds (its callable, the objects of its last
  // arguments), for the garbage collector: visits them, or drops them to break a cycle
  // through them (a later call then fails as a call of None). The interpreter lock is
  // held.
  int traversePython(visitproc visit, void* arg) const;
  void clearPython();

 protected:
  vlm::ConstantPtr callImpl(vlm::Heap* heap, std::vector<vlm::ConstantPtr>& arguments) const override;

 private:
  // The Python object of argument `position`. A dictionary (a strategy's context, a
  // pooled message) or the void value given at the same position as in the previous
  // call keeps the object made then: a callback called thousands of times with the same
  // values does not make and drop their objects every time (unless Python kept the
  // object of a pooled value: see settleWrappedArguments). The interpreter lock is held.
  pybind11::object wrapArgument(size_t position, const vlm::ConstantPtr& value) const;
  // After a call, once its argument objects are dropped: a kept object of a pooled value
  // (a message) gets a copy as it is now and leaves the cache. A copy that fails raises
  // with `raise`, else leaves its object live.
  void settleWrappedArguments(bool raise) const;

  PythonCallLayout layout_;
  pybind11::object callable_;
  // By position: the value last wrapped there and its object (which holds the value).
  mutable std::vector<std::pair<const vlm::Constant*, pybind11::object>> wrapped_;
};

// The engine function over a Python callable, with one engine parameter per parameter
// of inspect.signature(callable) other than *args (defaults converted; **kwargs is
// optional and takes a dictionary), and that signature.
struct PythonFunction {
  vlm::FunctionDefPtr function;
  pybind11::object signature;
};
PythonFunction makePythonFunction(const pybind11::object& callable, const std::string& name, bool aggregation);

}  // namespace pybind_velmora

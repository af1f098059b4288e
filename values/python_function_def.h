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

class PythonFunctionDef : public vlm::FunctionDef {
 public:
  // `variadic`: the callable takes *args, so the engine function takes any number of
  // arguments from the parameters on.
  PythonFunctionDef(const std::string& name, std::vector<vlm::ParamPtr> params, bool aggregation, bool variadic,
                    pybind11::object callable);
  ~PythonFunctionDef() override;

  // A Python callable counts as compiled: compiled callers reach it through the
  // engine's adapter entry point.
  bool isJIT() const override { return true; }
  vlm::ConstantPtr getInstance() const override;
  int serialize(char* buf, int bufSize, vlm::INDEX indexStart, int offset, int& numElement,
                int& partial) const override;

 protected:
  vlm::ConstantPtr callImpl(vlm::Heap* heap, std::vector<vlm::ConstantPtr>& arguments) const override;

 private:
  pybind11::object callable_;
};

// The engine function over a Python callable, with one engine parameter per
// positional parameter of inspect.signature(callable) (defaults converted), and that
// signature.
struct PythonFunction {
  vlm::FunctionDefPtr function;
  pybind11::object signature;
};
PythonFunction makePythonFunction(const pybind11::object& callable, const std::string& name, bool aggregation);

}  // namespace pybind_velmora

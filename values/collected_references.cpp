#include "values/collected_references.h"

#include "engine/script/partial_function.h"
#include "values/python_function_def.h"

namespace pybind_velmora::collected_references {

namespace {

// Calls `each` on every Python function within `value` that only the path from the
// caller's holder reaches.
template <class Each>
void forOwnedPythonFunctions(const vlm::Constant* value, Each&& each) {
  if (!value || value->refCount() != 1 || !value->isScalar() || value->getType() != vlm::DT_FUNCTIONDEF) return;
  if (auto* python = dynamic_cast<const PythonFunctionDef*>(value)) {
    each(const_cast<PythonFunctionDef&>(*python));
    return;
  }
  if (auto* partial = dynamic_cast<const vlm::script::PartialFunction*>(value)) {
    forOwnedPythonFunctions(partial->target().get(), each);
    for (const vlm::ConstantPtr& fixed : partial->fixedArguments()) forOwnedPythonFunctions(fixed.get(), each);
  }
}

}  // namespace

int visit(const vlm::ConstantPtr& value, visitproc visitor, void* arg) {
  int stop = 0;
  forOwnedPythonFunctions(value.get(), [&](PythonFunctionDef& function) {
    if (!stop) stop = function.traversePython(visitor, arg);
  });
  return stop;
}

void clear(const vlm::ConstantPtr& value) {
  forOwnedPythonFunctions(value.get(), [](PythonFunctionDef& function) { function.clearPython(); });
}

}  // namespace pybind_velmora::collected_references

#include "module/engine_operator.h"

#include "module/exceptions.h"
#include "module/thread_context.h"
#include "module/value_bridge.h"

namespace py = pybind11;

namespace pybind_velmora {

py::object invokeEngineOperator(EngineOperator op, const vlm::ConstantPtr& held, py::handle operand,
                                OperandOrder order) {
  try {
    vlm::ConstantPtr other = toEngineValue(operand);
    vlm::Heap* heap = getCurrentHeap();
    vlm::ConstantPtr result = order == OperandOrder::Normal ? op(heap, held, other) : op(heap, other, held);
    return toPythonValue(result);
  } catch (const BindDataException&) {
    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  } catch (const vlm::IncompatibleTypeException& e) {
    // The operand converted, but the engine has no such operator for the two types:
    // say so with the engine's text rather than let Python report a bare TypeError.
    PyErr_SetString(PyExc_NotImplementedError, e.what());
    throw py::error_already_set();
  }
}

}  // namespace pybind_velmora

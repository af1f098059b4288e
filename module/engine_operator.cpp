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
  } catch (const vlm::IncompatibleTypeException&) {
    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  }
}

}  // namespace pybind_velmora

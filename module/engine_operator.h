// How a Python operator on a value object runs an engine operator: the other operand
// is converted, the operator runs on the current heap and the result is wrapped.
#pragma once

#include <pybind11/pybind11.h>

#include "engine/runtime/session.h"

namespace pybind_velmora {

using EngineOperator = vlm::ConstantPtr (*)(vlm::Heap* heap, const vlm::ConstantPtr& a, const vlm::ConstantPtr& b);

enum class OperandOrder {
  Normal,     // operator(held, operand): x + y on x
  Reflected,  // operator(operand, held): y + x on x (__radd__ ...)
};

// The wrapped result; Python NotImplemented when the operand cannot be converted, so
// that Python tries the other operand and finally raises its own TypeError (or
// compares identities for == and !=); NotImplementedError with the engine's text when
// the operand converts but its type cannot meet the held value's. Other errors
// propagate.
pybind11::object invokeEngineOperator(EngineOperator op, const vlm::ConstantPtr& held, pybind11::handle operand,
                                      OperandOrder order);

}  // namespace pybind_velmora

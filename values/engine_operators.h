// How value objects run engine operators: operand conversion, the current heap, the
// Python fallbacks, and the translation of Python indexes into engine indexes.
#pragma once

#include <pybind11/pybind11.h>

#include "module/engine_operator.h"
#include "values/value_object.h"

namespace pybind_velmora {

// Runs `op` on the held value and `other` in the given order (engine_operator.h);
// InterfaceError before anything else when nothing is held.
pybind11::object invokeHeldOperator(EngineOperator op, const vlm::ConstantPtr& holder, const pybind11::object& other,
                                    OperandOrder order);
// A unary operator: `op` with the held value and the engine's void value.
pybind11::object invokeEngineUnary(EngineOperator op, const vlm::ConstantPtr& holder);

// An engine index from a Python index into `indexed`: a tuple becomes an ANY vector
// of its converted elements, a slice the pair of its bounds (start:stop, a missing
// bound a null LONG), or, when it has a step other than 1, the positions it visits.
// Any other object is converted with no target type.
vlm::ConstantPtr indexToConstant(pybind11::handle index, const vlm::Constant& indexed);
// One index element; `axis` is its position in a tuple (-1 outside one).
vlm::ConstantPtr sliceToPair(pybind11::handle element, const vlm::Constant& indexed, int axis);

// __copy__ and __deepcopy__: the engine's copy of the held value.
pybind11::object copyValue(const vlm::ConstantPtr& holder, bool deep);

}  // namespace pybind_velmora

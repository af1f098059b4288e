// The conversions the container classes call: engine containers to Python lists,
// sets, dicts, numpy arrays and pandas frames, and one kind of Python data each into
// an engine container (the static from_* methods).
#pragma once

#include <pybind11/pybind11.h>

#include "convert/conversion_context.h"
#include "convert/type_descriptor.h"
#include "engine/values/constant.h"

namespace pybind_velmora {

pybind11::object vectorToNumpy(const vlm::ConstantPtr& vector);
// The elements as a list (the two elements of a pair).
pybind11::object vectorToList(const vlm::ConstantPtr& vector);
pybind11::object matrixToNumpy(const vlm::ConstantPtr& matrix);
// The list of the matrix's columns, each a list.
pybind11::object matrixToList(const vlm::ConstantPtr& matrix);
pybind11::object setToPython(const vlm::ConstantPtr& set);
pybind11::object dictionaryToPython(const vlm::ConstantPtr& dictionary);
pybind11::object tableToPandas(const vlm::ConstantPtr& table);

// A list or tuple as an engine vector of `type` (inferred when unknown).
vlm::ConstantPtr vectorFromSequence(pybind11::handle data, const TypeDescriptor& type, converter::CreationKind kind);
// A numpy array as an engine vector (dimensions 1) or matrix (dimensions 2).
vlm::ConstantPtr vectorFromNumpy(pybind11::handle data, const TypeDescriptor& type, converter::CreationKind kind,
                                 int dimensions);
vlm::ConstantPtr setFromPython(pybind11::handle data, const TypeDescriptor& type);
vlm::ConstantPtr dictionaryFromPython(pybind11::handle data, const TypeDescriptor& keyType,
                                      const TypeDescriptor& valueType);
// A pandas DataFrame as an engine table; `types` names the types of some columns.
vlm::ConstantPtr tableFromPandas(pybind11::handle data, const pybind11::dict& types);

}  // namespace pybind_velmora

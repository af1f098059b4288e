// Parsing of the type arguments that Python callers pass: a DataType object, an int
// type code, a type string, a [type, scale] list, or None for "no type".
#pragma once

#include <optional>

#include <pybind11/pybind11.h>

#include "convert/type_descriptor.h"

namespace pybind_velmora {

// How a Python `DataType` object is recognised. The value classes install a reader
// when they register `DataType`. It returns false when `object` is not a DataType;
// otherwise it sets `packed` to the object's packed DataType value, or leaves it
// empty when the object holds no engine constant.
using DataTypeReader = bool (*)(pybind11::handle object, std::optional<int>& packed);
void setDataTypeReader(DataTypeReader reader);

// The descriptor a Python type argument names; DataError (or InterfaceError for an
// empty DataType object) when it names none.
TypeDescriptor parseTypeArgument(pybind11::handle argument);

}  // namespace pybind_velmora

// The predefined scalar objects behind the class attributes NULL_VALUE (one null
// value per scalar class that has one) and Void's VOID_VALUE, NULL_VALUE and
// DFLT_VALUE. They are made on first use and live until the process ends; the class
// attributes hand out these very objects.
#pragma once

#include <pybind11/pybind11.h>

#include "values/scalar_classes.h"

namespace pybind_velmora {

// The null value object of scalar type `type`.
CorvalithScalar& predefinedNullValue(int type);

enum class VoidKind { Void, Null, Default };
CorvalithVoid& predefinedVoid(VoidKind kind);

// The object handed to Python by reference: Python does not own it.
pybind11::object predefinedObject(CorvalithScalar& value);

}  // namespace pybind_velmora

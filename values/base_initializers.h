// Guards the __init__ of value classes that other classes derive from.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

// Calling a base class's __init__ on an object of a derived class (for example
// Constant.__init__ on an Int) would abort the interpreter: the object holds no part
// of the base's type to initialise. After every class is registered, the __init__ of
// each class of `m` that another class of `m` derives from refuses such objects with
// a TypeError; objects of Python subclasses of the class itself are accepted.
void guardBaseInitializers(pybind11::module_& m);

}  // namespace pybind_velmora

// Guards the initialisation of the module's classes.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

// After every class of `m` is registered:
// - An object whose __init__ never ran (cls.__new__(cls)) raises InterfaceError
//   "Invalid Reference of Object." when a method or a conversion reaches it, as an object
//   without a value does: the binding library would otherwise run the method on memory
//   it allocates there and then, which holds no object (and crash the process).
// - Calling a base class's __init__ on an object of a derived class (for example
//   Constant.__init__ on an Int) would abort the interpreter: the object holds no part
//   of the base's type to initialise. The __init__ of each class of `m` that another
//   class of `m` derives from refuses such objects with a TypeError; objects of Python
//   subclasses of the class itself are accepted.
void guardInitialization(pybind11::module_& m);

}  // namespace pybind_velmora

// dump, load, dumps and loads: one engine value to and from a Python file object or
// bytes, in the engine's marshal format (docs/marshal_format.md).
//
// A value is written as its 16-bit flag (form * 256 + type) and its body. `load`
// takes from a file only the bytes of one value, so values written one after another
// into one file load one after another; `loads` ignores bytes after the value.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

void registerSerialization(pybind11::module_& m);

}  // namespace pybind_velmora

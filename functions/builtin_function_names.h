// The engine names of the builtin functions that the module exposes as attributes,
// in ascending byte order. A name the engine lacks still gets its attribute; the
// object simply holds no engine function.
#pragma once

#include <array>
#include <cstddef>

namespace pybind_velmora {

constexpr std::size_t BUILTIN_FUNCTION_COUNT = 947;

extern const std::array<const char*, BUILTIN_FUNCTION_COUNT> builtinFunctionNames;

}  // namespace pybind_velmora

// Element counts (sizes, capacities, shapes) given from Python.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "engine/types/data_type.h"

namespace pybind_velmora {

// `count` as an element count of one engine vector: 0 to 2^31 - 1. Any other Python int
// (negative, or beyond 64 bits) raises DataError "<container> <what> must be from 0 to
// 2147483647, got <count>.".
vlm::INDEX elementCount(const pybind11::int_& count, const std::string& container, const char* what);

}  // namespace pybind_velmora

// numpy's .npy array files: one array of a fixed-width element type (bool, signed and
// unsigned integers, floats, datetime64, byte and unicode texts), 0 to 2 dimensions,
// in C or Fortran order and either byte order.
#pragma once

#include <string>
#include <string_view>

#include "engine/values/constant.h"

namespace vlm::npy {

// The array in `bytes` (the whole content of a .npy file) as a scalar, vector or
// matrix. `function` and `source` (a path, or a path and an archive member) name the
// failure in messages; malformed or unsupported content throws RuntimeException.
ConstantPtr decode(const std::string& function, const std::string& source, std::string_view bytes);

// The .npy bytes of a numeric or temporal vector (1-D) or matrix (2-D, written in
// Fortran order). Throws RuntimeException for values that have no numpy form.
std::string encode(const std::string& function, const ConstantPtr& value);

}  // namespace vlm::npy

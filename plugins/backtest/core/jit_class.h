// Declaring a compiled class from a field list.
#pragma once

#include <string>
#include <vector>

#include "engine/script/script_class.h"
#include "plugins/backtest/common/field.h"

namespace vlm {

// A new finished class in module "Backtest" with one attribute per field, in order:
// a scalar field starts as the typed null, a vector field as an empty vector of its type.
// A field of another form is reported on standard error and gets no default.
OstrelClassPtr createJitClass(const std::vector<Field>& fields, const std::string& className);

}  // namespace vlm

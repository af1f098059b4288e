// Argument checks shared by the stream-table and subscription operations. Failures are
// RuntimeExceptions that name the operation.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::streaming::operation_arguments {

// Argument `index` (0-based); an empty entry: "Argument <i> of <op> is missing.".
const ConstantPtr& required(const std::vector<ConstantPtr>& args, size_t index, const char* op);
// The argument, or empty when it is absent or VOID (an empty entry is refused).
ConstantPtr given(const std::vector<ConstantPtr>& args, size_t index, const char* op);
// A STRING or SYMBOL scalar ("" when not given).
std::string text(const ConstantPtr& value, const char* op, const char* what);
// An integral scalar (`fallback` when not given).
long long integer(const ConstantPtr& value, long long fallback, const char* op, const char* what);
// A BOOL (or integral) scalar (`fallback` when not given).
bool flag(const ConstantPtr& value, bool fallback, const char* op, const char* what);

}  // namespace vlm::streaming::operation_arguments

// Calls a function on the pieces of its arguments that lie in each window, for the
// builtins that take a user function (moving, tmoving, window, twindow, aggrTopN).
// funcArgs is one vector or a tuple of vectors (and scalars, passed whole); every
// vector must have the length of the series.
#pragma once

#include <string>
#include <vector>

#include "engine/values/function_def.h"
#include "engine/values/vector.h"

namespace vlm::window_apply {

// The function argument as a FunctionDef, or an error naming `name`.
FunctionDefPtr functionArg(const std::string& name, const ConstantPtr& value);
// The arguments of funcArgs; `length` receives the common vector length (-1 when
// there are only scalars).
std::vector<ConstantPtr> splitArgs(const std::string& name, const ConstantPtr& funcArgs, INDEX& length);
// One result per window: func over the rows lo[i] .. hi[i] (inclusive), or null
// where the window is empty (lo > hi). Scalar results form a vector of their type.
ConstantPtr applyOnRanges(const std::string& name, Heap* heap, const FunctionDefPtr& func, const std::vector<ConstantPtr>& args,
                          const std::vector<INDEX>& lo, const std::vector<INDEX>& hi);
// func over the rows `rows` of the arguments; one call.
ConstantPtr applyOnRows(Heap* heap, const FunctionDefPtr& func, const std::vector<ConstantPtr>& args, const std::vector<INDEX>& rows);
// Scalar results as one vector of the first non-null result's type (DOUBLE when all
// are null); nulls stand for missing results.
ConstantPtr collectScalars(const std::string& name, const std::vector<ConstantPtr>& results);

}  // namespace vlm::window_apply

// Text helpers of the session builtins that other builtin families share.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::script::session_functions {

// The arguments' texts joined by blanks (what print and writeLog write).
std::string textOf(const std::vector<ConstantPtr>& a);
// The text as one log line: line breaks and other control characters written as
// escapes, so that script text can't forge further lines of the log.
std::string oneLogLine(const std::string& text);

}  // namespace vlm::script::session_functions

// The parameters the text-loading builtins share (loadText, loadTextEx, textChunkDS):
// a one-character delimiter and a row count to skip, with the same checks and messages.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::text_file_functions {

// A one-character parameter: a CHAR scalar or a text of one character.
char charParam(const std::string& function, const std::string& param, const ConstantPtr& value);
// The delimiter at `index` (',' when absent); quotes and line breaks are refused.
char delimiterParam(const std::string& function, const std::vector<ConstantPtr>& a, size_t index);
// skipRows at `index` (0 when absent), not negative.
long long skipRowsParam(const std::string& function, const std::vector<ConstantPtr>& a, size_t index);

}  // namespace vlm::text_file_functions

// The RE2 pattern that matches exactly what a parsed ECMAScript pattern matches, byte
// by byte (for RE2's Latin-1 mode, where each byte is one character): every byte set
// becomes an explicit class, ^ and $ the ends of the text, groups keep their numbers.
#pragma once

#include <string>

#include "engine/regex/regex_syntax.h"

namespace vlm::regex {

std::string toRe2Pattern(const Syntax& syntax);

}  // namespace vlm::regex

// One-line descriptions of the regex builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::regex_descriptions {

const FunctionDescriptions descriptions{
    {"regexCount", "Number of matches of a regular expression."},
    {"regexFind", "Position of the first match of a regular expression; -1 when none."},
    {"regexFindStr", "Text of the first (or every) match of a regular expression."},
    {"regexReplace", "Every match of a regular expression replaced."},
};

}  // namespace vlm::regex_descriptions

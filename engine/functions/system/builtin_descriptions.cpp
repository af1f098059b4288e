// One-line descriptions of the system builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::system_descriptions {

const FunctionDescriptions descriptions{
    {"constantDesc", "Dictionary describing a value's form, type, size and memory."},
    {"exists", "Whether a file or directory exists at each path."},
    {"getMemoryStat", "Memory allocated and kept free by the engine's allocator."},
    {"mem", "Memory use of the process."},
    {"refCount", "Number of holders of a variable's value."},
    {"share", "Shares a table or dictionary under a name for every session."},
    {"sleep", "Pauses the session for milliseconds."},
    {"syncDict", "A dictionary that sessions may use at once."},
    {"writeLogLevel", "Writes a line to the log at a level."},
};

}  // namespace vlm::system_descriptions

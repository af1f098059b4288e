// One-line descriptions of the codecs builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::codecs_descriptions {

const FunctionDescriptions descriptions{
    {"compress", "Compresses a vector into a CHAR vector with \"lz4\" (default) or \"zstd\"."},
    {"decompress", "Restores the vector that compress made."},
};

}  // namespace vlm::codecs_descriptions

// One-line descriptions of the files builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::files_descriptions {

const FunctionDescriptions descriptions{
    {"extractTextSchema", "Column names and types that loadText would give a text file."},
    {"loadNpy", "Reads an array from a .npy file."},
    {"loadNpz", "Reads the arrays of a .npz archive as a dictionary by name."},
    {"loadRecord", "Reads a file of fixed-length binary records as a table."},
    {"loadText", "Reads a delimited text file as a table."},
    {"ploadText", "Reads a delimited text file as a table, in parallel."},
    {"saveAsNpy", "Writes a vector or matrix to a .npy file."},
    {"saveText", "Writes a table, vector or matrix to a delimited text file."},
    {"saveTextFile", "Writes a text, or texts one per line, to a file."},
};

}  // namespace vlm::files_descriptions

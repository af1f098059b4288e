// One-line descriptions of the json builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::json_descriptions {

const FunctionDescriptions descriptions{
    {"fromJson", "The value that toJson wrote."},
    {"fromStdJson", "Parses standard JSON into dictionaries, vectors and scalars."},
    {"jsonExtract", "Extracts the value at a JSON path as a type."},
    {"parseJsonTable", "Parses JSON objects into a table by a schema."},
    {"toJson", "JSON text of a value that keeps its form and types."},
    {"toStdJson", "Standard JSON text of a value."},
};

}  // namespace vlm::json_descriptions

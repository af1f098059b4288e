// One-line descriptions of the remote-run builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::remote_descriptions {

const FunctionDescriptions descriptions{
    {"remoteRun", "Runs a script or a function with arguments on a remote engine."},
    {"remoteRunCompatible", "Runs a script or a function on a remote engine (the same as remoteRun)."},
    {"remoteRunWithCompression", "Runs a script or a function on a remote engine (the same as remoteRun)."},
    {"runSQL", "Runs a query text with variables bound for the run."},
    {"xdb", "Connects to a remote engine and gives the connection handle."},
};

}  // namespace vlm::remote_descriptions

// One-line descriptions of the script-level builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::script_descriptions {

// Pairs the script name of each builtin listed here with a one-line help text, in a single object
// built during static initialization. Being const at namespace scope, the object has internal
// linkage, so code in other source files cannot refer to it by name and whatever it contributes
// has to come from its constructor. Initialization order between source files is not fixed by the
// language, so another static initializer must not count on these texts being there yet. Names are
// spelled as scripts write them, including the mark in update!, and are kept in alphabetical
// order.
const FunctionDescriptions descriptions{
    {"accumulate", "Running application of a binary function: the result of each step feeds the next."},
    {"binaryExpr", "Code object of a binary operator applied to two operands."},
    {"call", "Calls a function with arguments."},
    {"contextby", "Applies a function to the values of each group, keeping every row."},
    {"cross", "Applies a function to every pair of X and Y elements."},
    {"defined", "Whether names are defined as variables, shared objects or functions."},
    {"defs", "Table of the functions of the session, with their parameter counts."},
    {"each", "Applies a function to each element (or row, or column) of its arguments."},
    {"eachLeft", "Applies a function to each element of X with the whole of Y."},
    {"eachPost", "Applies a function to each element and the one after it."},
    {"eachPre", "Applies a function to each element and the one before it."},
    {"eachRight", "Applies a function to the whole of X with each element of Y."},
    {"eval", "Evaluates a code object."},
    {"expr", "Code object of an expression built from its parts."},
    {"funcByName", "The function of a name."},
    {"getCurrentSessionAndUser", "Session id and user name of the current session."},
    {"getUserAccess", "Access rights of a user."},
    {"isJIT", "Whether a function is compiled."},
    {"loop", "Applies a function to each element of its arguments; results in an ANY vector."},
    {"makeCall", "Code object of a call of a function with arguments."},
    {"makeUnifiedCall", "Code object of a call of a function with a tuple of arguments."},
    {"moving", "Applies a function over moving windows."},
    {"objByName", "The variable or shared object of a name."},
    {"objs", "Table of the variables (or shared objects) of the session."},
    {"parseExpr", "Parses a text into a code object."},
    {"partial", "A function with some arguments fixed."},
    {"pcall", "Applies a function to parts of its arguments in parallel."},
    {"pj", "Prevailing window join of two tables."},
    {"ploop", "Applies a function to each element of its arguments in parallel."},
    {"print", "Writes values to the output."},
    {"pwj", "Prevailing window join of two tables."},
    {"reduce", "Folds a binary function over the elements; gives the last result."},
    {"segmentby", "Applies a function to each segment of consecutive equal values."},
    {"setGlobalFalcoreCompilable", "Turns compilation of functions on or off for the process."},
    {"sql", "Code object of a select statement built from its parts."},
    {"sqlCol", "Code object of a column selection, with a function and alias."},
    {"sqlColAlias", "Code object of a column expression with an alias."},
    {"sqlDelete", "Code object of a delete statement."},
    {"sqlUpdate", "Code object of an update statement."},
    {"syntax", "Call syntax of a function."},
    {"undef", "Removes variables, shared objects or functions."},
    {"unifiedCall", "Calls a function with a tuple of arguments."},
    {"unifiedExpr", "Code object of operators applied between a tuple of operands."},
    {"update!", "Updates columns of a table in place, optionally for filtered rows."},
    {"wj", "Window join of two tables."},
    {"writeLog", "Writes a line to the log."},
};

}  // namespace vlm::script_descriptions

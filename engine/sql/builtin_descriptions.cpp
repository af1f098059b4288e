// One-line descriptions of the table and join builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::sql_descriptions {

// Nothing else in this file refers to this object, and a const at namespace scope has internal
// linkage, so the entries take effect only through its constructor, which runs during static
// initialisation. The order of that against objects of other source files is not fixed by the
// language. Each entry pairs a builtin's name, spelt as scripts call it with any trailing
// exclamation mark, with one short text ending in a full stop. The entries stand in alphabetical
// order, which makes a missing or doubled name easy to spot; a new one goes in its place.
const FunctionDescriptions descriptions{
    {"addColumn", "Adds empty columns to a table in place."},
    {"aj", "As-of join: each left row with the latest right row at or before it."},
    {"cj", "Cross join of two tables."},
    {"columnNames", "Column names of a table."},
    {"dropColumns!", "Removes columns from a table in place."},
    {"ej", "Equi-join: the rows with matching keys on both sides."},
    {"fj", "Full outer join."},
    {"indexedTable", "A table indexed by key columns."},
    {"keyedTable", "A table keyed by key columns; a new row with an existing key replaces it."},
    {"latestIndexedTable", "An indexed table that keeps the row of the latest time per key."},
    {"latestKeyedTable", "A keyed table that keeps the row of the latest time per key."},
    {"lj", "Left join."},
    {"lsj", "Left semi join: each left row once, with its first match."},
    {"pivot", "Applies a function to values laid out by a row and a column key."},
    {"rename!", "Renames columns of a table in place."},
    {"reorderColumns!", "Reorders the columns of a table in place."},
    {"schema", "Dictionary describing a table's columns."},
    {"sej", "Equi-join sorted by the keys."},
    {"table", "A table from vectors, matrices and tuples, or an empty one of given types."},
    {"tableInsert", "Appends rows to a table; gives the number appended."},
    {"ungroup", "Expands the array-vector columns of a table into rows."},
    {"unionAll", "Table of the rows of two tables, one after the other."},
    {"unpivot", "Turns columns of a table into rows of key and value."},
    {"upsert!", "Updates rows of a keyed table by key and appends new keys, in place."},
};

}  // namespace vlm::sql_descriptions

// One-line descriptions of the database builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::storage::database_descriptions {

const FunctionDescriptions descriptions{
    {"createDimensionTable", "Creates an unpartitioned table of a database from a table's columns and gives it."},
    {"createPartitionedTable", "Creates a partitioned table of a database from a table's columns and gives it."},
    {"database", "Opens a database on disk, or creates one with a partition scheme and an engine kind."},
    {"dropTable", "Removes a table of a database."},
    {"existsDatabase", "Whether a database exists at a path."},
    {"existsTable", "Whether a database has a table of that name."},
    {"getTables", "The names of a database's tables, in the order they were created."},
    {"loadTable", "Gives a table of a database, read lazily from its files."},
};

}  // namespace vlm::storage::database_descriptions

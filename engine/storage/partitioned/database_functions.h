// The script functions of the databases: database, createPartitionedTable,
// createDimensionTable, loadTable, getTables, dropTable, truncate, dropDatabase,
// existsDatabase and existsTable.
#pragma once

#include <vector>

#include "engine/values/constant.h"

namespace vlm::storage {

// truncate(dbPath, tableName): one commit that empties the table. The builtin named
// truncate also rounds numbers; it hands two texts here.
ConstantPtr truncateTable(Heap* heap, std::vector<ConstantPtr>& args);

}  // namespace vlm::storage

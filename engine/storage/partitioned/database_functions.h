// The script functions of the databases: database, createPartitionedTable,
// createDimensionTable, loadTable, getTables, dropTable, truncate, existsDatabase and
// existsTable (dropDatabase, which also removes catalog entries, is the catalogs').
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::storage {

class Database;
class TableStore;

// Argument checks the database builtins share (messages "<function>: <param> must ...").
namespace database_functions_detail {
bool isText(const ConstantPtr& v);
std::string textArg(const char* function, const char* param, const ConstantPtr& v);
// Texts of a STRING scalar or vector (none for a void).
std::vector<std::string> textsArg(const char* function, const char* param, const ConstantPtr& v);
// The database of a handle argument (or, with pathToo, of a dfs:// path).
std::shared_ptr<Database> databaseArg(const char* function, const ConstantPtr& v, bool pathToo);
// The table object of a database table.
ConstantPtr tableObject(const std::shared_ptr<Database>& db, const std::shared_ptr<TableStore>& store);
}  // namespace database_functions_detail
// The text of a STRING scalar argument; "<function>: <param> must be a STRING."
// for anything else.
std::string textArgument(const char* function, const char* param, const ConstantPtr& value);

// truncate(dbPath, tableName): one commit that empties the table. The builtin named
// truncate also rounds numbers; it hands two texts here.
ConstantPtr truncateTable(Heap* heap, std::vector<ConstantPtr>& args);

}  // namespace vlm::storage

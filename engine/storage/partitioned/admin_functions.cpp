// Script functions that administer databases: partitions (addValuePartitions,
// addRangePartitions, dropPartition), tables (renameTable, setColumnComment, saveTable,
// savePartition, saveDualPartition), retention (setRetentionPolicy) and the active
// partition (enableActivePartition, disableActivePartition), saveDatabase.
#include <fcntl.h>
#include <unistd.h>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/storage/fs/files.h"
#include "engine/storage/fs/names.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/database_functions.h"
#include "engine/storage/partitioned/database_handle.h"
#include "engine/storage/partitioned/partition_admin.h"
#include "engine/storage/partitioned/partitioned_table.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/util/util.h"

namespace vlm::storage::admin_functions {

using namespace database_functions_detail;
using fnargs::optionalArg;
using fnargs::throwArgument;

int levelArg(const char* function, const DatabaseMeta& meta, const ConstantPtr& v) {
  if (!v) return 0;
  long long level = fnargs::integerParam(function, "level", v);
  if (level < 0 || level >= static_cast<long long>(meta.levels.size()))
    throwArgument(function, std::string(function) + ": level must be between 0 and " +
                                std::to_string(meta.levels.size() - 1) + ".");
  return static_cast<int>(level);
}

// The database table a table argument stands for.
PartitionedTable* databaseTableArg(const char* function, const ConstantPtr& v) {
  auto* t = v && v->isTable() ? dynamic_cast<PartitionedTable*>(v.get()) : nullptr;
  if (!t) throwArgument(function, std::string(function) + ": the first argument must be a database table (loadTable).");
  t->store()->checkLive();
  return t;
}

// addValuePartitions(dbHandle, newValues, [level=0]): the values a VALUE level gains.
ConstantPtr addValuePartitionsFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "addValuePartitions";
  std::shared_ptr<Database> db = databaseArg(fn, a[0], true);
  int level = levelArg(fn, db->meta(), optionalArg(a, 2));
  int added = 0;
  db->updateMeta([&](DatabaseMeta& m) { added = addSchemeValues(m.levels[static_cast<size_t>(level)], a[1]); });
  return Util::createInt(added);
}

// addRangePartitions(dbHandle, newRanges, [level=0]): ranges added above the last.
ConstantPtr addRangePartitionsFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "addRangePartitions";
  std::shared_ptr<Database> db = databaseArg(fn, a[0], true);
  int level = levelArg(fn, db->meta(), optionalArg(a, 2));
  int added = 0;
  db->updateMeta([&](DatabaseMeta& m) { added = addSchemeRanges(m.levels[static_cast<size_t>(level)], a[1]); });
  return Util::createInt(added);
}

// dropPartition(dbHandle, partitionPaths, [tableName]): one commit per table that
// removes the partitions named; without a table name, from every table. Returns the
// number of files removed.
ConstantPtr dropPartitionFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "dropPartition";
  std::shared_ptr<Database> db = databaseArg(fn, a[0], true);
  std::vector<std::string> tables;
  if (ConstantPtr t = optionalArg(a, 2)) tables.push_back(textArg(fn, "tableName", t));
  else tables = db->tableNames();
  long long removed = 0;
  for (const std::string& name : tables) {
    std::shared_ptr<TableStore> store = db->table(name);
    if (store->meta().dimension) continue;
    removed += static_cast<long long>(
        store->dropPartitions(matchPartitions(db->meta(), store->meta(), *store->version(), a[1])));
  }
  return Util::createLong(removed);
}

ConstantPtr renameTableFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "renameTable";
  std::shared_ptr<Database> db = databaseArg(fn, a[0], true);
  std::string from = textArg(fn, "tableName", a[1]), to = textArg(fn, "newTableName", a[2]);
  checkIdentifierName("table", to);
  db->renameTable(from, to);
  return Util::voidConstant();
}

// setColumnComment(table, dict column -> comment).
ConstantPtr setColumnCommentFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "setColumnComment";
  PartitionedTable* t = databaseTableArg(fn, a[0]);
  if (!a[1]->isDictionary()) throwArgument(fn, "setColumnComment: columnComments must be a dictionary of column names to texts.");
  ConstantPtr keys = a[1]->keys();
  std::vector<std::pair<std::string, std::string>> comments;
  for (INDEX i = 0; i < keys->size(); ++i) {
    ConstantPtr comment = a[1]->getMember(keys->get(i));
    if (!isText(comment)) throwArgument(fn, "setColumnComment: each comment must be a STRING.");
    comments.emplace_back(keys->getString(i), comment->getString());
  }
  t->store()->setComments(comments);
  return Util::voidConstant();
}

// setRetentionPolicy(dbHandle, retentionHours, [retentionDimension], [hoursToColdVolume]):
// partitions of the temporal level whose time ends more than retentionHours ago are
// dropped now and after every append; 0 hours keeps everything.
ConstantPtr setRetentionPolicyFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "setRetentionPolicy";
  std::shared_ptr<Database> db = databaseArg(fn, a[0], true);
  long long hours = fnargs::integerParam(fn, "retentionHours", a[1]);
  if (hours < 0) throwArgument(fn, "setRetentionPolicy: retentionHours must not be negative.");
  int level = optionalArg(a, 2) ? levelArg(fn, db->meta(), optionalArg(a, 2)) : temporalLevel(db->meta());
  if (hours > 0 && (level < 0 || !isDateLevel(db->meta().levels[static_cast<size_t>(level)])))
    throw RuntimeException("setRetentionPolicy needs a database with a VALUE or RANGE level of dates or times.");
  long long cold = 0;
  if (ConstantPtr c = optionalArg(a, 3)) {
    cold = fnargs::integerParam(fn, "hoursToColdVolume", c);
    if (cold < 0) throwArgument(fn, "setRetentionPolicy: hoursToColdVolume must not be negative.");
  }
  db->updateMeta([&](DatabaseMeta& m) {
    m.retentionHours = hours;
    m.retentionLevel = level < 0 ? 0 : level;
    m.hoursToColdVolume = cold;
  });
  for (const std::string& name : db->tableNames()) db->table(name)->applyRetention();
  return Util::voidConstant();
}

// enableActivePartition(dbHandle, activeDate, [siteAlias]): the partition of that date
// is kept by retention and moves to the cold volume. This node is the only site: a
// siteAlias, when given, must be empty or this node's.
ConstantPtr enableActivePartitionFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "enableActivePartition";
  std::shared_ptr<Database> db = databaseArg(fn, a[0], true);
  if (ConstantPtr site = optionalArg(a, 2)) {
    std::string alias = textArg(fn, "siteAlias", site);
    if (!alias.empty() && alias != "local" && alias != "<local>")
      throw RuntimeException("enableActivePartition: this node is the only site; siteAlias '" + alias + "' is unknown.");
  }
  if (!a[1]->isScalar() || a[1]->isNull() || !isTemporalType(a[1]->getType()))
    throwArgument(fn, "enableActivePartition: activeDate must be a date or time.");
  int level = temporalLevel(db->meta());
  if (level < 0) throw RuntimeException("enableActivePartition needs a database with a VALUE or RANGE level of dates or times.");
  levelKeys(db->meta().levels[static_cast<size_t>(level)], a[1]);  // refuses a value of another kind
  ConstantPtr active = a[1]->getValue();
  db->updateMeta([&](DatabaseMeta& m) { m.activePartition = active; });
  return Util::voidConstant();
}

ConstantPtr disableActivePartitionFn(Heap*, std::vector<ConstantPtr>& a) {
  std::shared_ptr<Database> db = databaseArg("disableActivePartition", a[0], true);
  db->updateMeta([](DatabaseMeta& m) { m.activePartition = ConstantPtr(); });
  return Util::voidConstant();
}

// A table of a database to save into: the existing one, or one made with the saved
// table's columns by `create`.
std::shared_ptr<TableStore> tableToSave(const std::shared_ptr<Database>& db, const std::string& name,
                                        const std::function<void()>& create) {
  if (!db->hasTable(name)) create();
  return db->table(name);
}

std::vector<ConstantPtr> columnsOfTable(const char* function, const ConstantPtr& t) {
  if (!t || !t->isTable()) throwArgument(function, std::string(function) + ": table must be a table.");
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < t->columns(); ++c) columns.push_back(t->getColumn(c));
  return columns;
}

ConstantPtr runCreation(Heap* heap, const char* function, std::vector<ConstantPtr> args) {
  FunctionDefPtr f = FunctionRegistry::instance().find(function);
  return f->call(heap, args);
}

// saveTable(dbHandle, table, [tableName], [append=false]): the rows of an in-memory
// table as an unpartitioned (dimension) table of the database, made with the table's
// columns when missing; without append its former rows are replaced, in one commit
// (so a refusal keeps them). Returns the number of rows written.
ConstantPtr saveTableFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* fn = "saveTable";
  std::shared_ptr<Database> db = databaseArg(fn, a[0], false);
  std::vector<ConstantPtr> columns = columnsOfTable(fn, a[1]);
  std::string name = optionalArg(a, 2) ? textArg(fn, "tableName", a[2]) : static_cast<Table*>(a[1].get())->getName();
  checkIdentifierName("table", name);
  bool append = optionalArg(a, 3) && fnargs::boolParam(fn, "append", a[3]);
  std::shared_ptr<TableStore> store =
      tableToSave(db, name, [&] { runCreation(heap, "createDimensionTable", {a[0], a[1], Util::createString(name)}); });
  return Util::createLong(append ? store->append(columns) : store->replace(columns));
}

// savePartition(dbHandle, table, tableName, [partitionColumns]): appends the rows to a
// partitioned table, made with the table's columns (partitioned by partitionColumns)
// when missing. Returns the number of rows written.
ConstantPtr savePartitionFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* fn = "savePartition";
  std::shared_ptr<Database> db = databaseArg(fn, a[0], false);
  std::vector<ConstantPtr> columns = columnsOfTable(fn, a[1]);
  std::string name = textArg(fn, "tableName", a[2]);
  std::shared_ptr<TableStore> store = tableToSave(db, name, [&] {
    ConstantPtr partitionColumns = optionalArg(a, 3);
    if (!partitionColumns)
      throw RuntimeException("savePartition: table '" + name + "' does not exist; give partitionColumns to create it.");
    runCreation(heap, "createPartitionedTable", {a[0], a[1], Util::createString(name), partitionColumns});
  });
  return Util::createLong(store->append(columns));
}

// saveDualPartition(dbHandle, dbHandle2, table, tableName, partitionColumn1,
// partitionColumn2): savePartition into a database of two levels, the second of which
// dbHandle2 describes (a scheme handle of the same kind, or the database itself).
ConstantPtr saveDualPartitionFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* fn = "saveDualPartition";
  std::shared_ptr<Database> db = databaseArg(fn, a[0], false);
  auto* second = a[1]->getType() == DT_HANDLE ? dynamic_cast<SystemHandle*>(a[1].get()) : nullptr;
  if (!second) throwArgument(fn, "saveDualPartition: dbHandle2 must be a database or scheme handle.");
  const DatabaseMeta& meta = db->meta();
  const auto& levels = second->getDomain()->levels();
  if (meta.levels.size() != 2 || levels.empty() || levels.back().kind != meta.levels[1].kind ||
      levels.back().type != meta.levels[1].type)
    throw RuntimeException("saveDualPartition needs a database of two partition levels whose second level dbHandle2 describes.");
  VectorPtr partitionColumns = Util::createVector(DT_STRING, 0, 2);
  partitionColumns->append(Util::createString(textArg(fn, "partitionColumn1", a[4])));
  partitionColumns->append(Util::createString(textArg(fn, "partitionColumn2", a[5])));
  std::vector<ConstantPtr> args{a[0], a[2], a[3], partitionColumns};
  return savePartitionFn(heap, args);
}

// saveDatabase(dbHandle): makes the database's metadata and committed files durable
// (they are written durably as they commit; this syncs its file system once more).
ConstantPtr saveDatabaseFn(Heap*, std::vector<ConstantPtr>& a) {
  std::shared_ptr<Database> db = databaseArg("saveDatabase", a[0], false);
  FileHandle dir = openFile(db->directory(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (::syncfs(dir.get()) != 0) throwFileError("Syncing the file system of", db->directory());
  return Util::voidConstant();
}

const FunctionRegistrar registrars[] = {
    {"addValuePartitions", addValuePartitionsFn, 2, 3, {"dbHandle", "newValues", "level"}},
    {"addRangePartitions", addRangePartitionsFn, 2, 3, {"dbHandle", "newRanges", "level"}},
    {"dropPartition", dropPartitionFn, 2, 3, {"dbHandle", "partitionPaths", "tableName"}, FunctionFlags::commandFn()},
    {"renameTable", renameTableFn, 3, 3, {"dbHandle", "tableName", "newTableName"}, FunctionFlags::commandFn()},
    {"setColumnComment", setColumnCommentFn, 2, 2, {"table", "columnComments"}, FunctionFlags::commandFn()},
    {"setRetentionPolicy", setRetentionPolicyFn, 2, 4, {"dbHandle", "retentionHours", "retentionDimension", "hoursToColdVolume"},
     FunctionFlags::commandFn()},
    {"enableActivePartition", enableActivePartitionFn, 2, 3, {"dbHandle", "activeDate", "siteAlias"}, FunctionFlags::commandFn()},
    {"disableActivePartition", disableActivePartitionFn, 1, 1, {"dbHandle"}, FunctionFlags::commandFn()},
    {"saveTable", saveTableFn, 2, 4, {"dbHandle", "table", "tableName", "append"}},
    {"savePartition", savePartitionFn, 3, 4, {"dbHandle", "table", "tableName", "partitionColumns"}},
    {"saveDualPartition", saveDualPartitionFn, 6, 6,
     {"dbHandle1", "dbHandle2", "table", "tableName", "partitionColumn1", "partitionColumn2"}},
    {"saveDatabase", saveDatabaseFn, 1, 1, {"dbHandle"}, FunctionFlags::commandFn()},
};

const FunctionDescriptions descriptions{
    {"addValuePartitions", "Adds values to a VALUE partition scheme of a database; gives how many were new."},
    {"addRangePartitions", "Adds ranges above the last boundary of a RANGE partition scheme; gives how many."},
    {"dropPartition", "Removes partitions (by directory or by value) from a table or every table of a database."},
    {"renameTable", "Renames a table of a database."},
    {"setColumnComment", "Sets comments on columns of a database table (shown by schema)."},
    {"setRetentionPolicy", "Keeps only the partitions of the last hours of a database's date or time level."},
    {"enableActivePartition", "Marks the partition of a date as active: retention and volume moves leave it alone."},
    {"disableActivePartition", "Clears the active partition of a database."},
    {"saveTable", "Saves an in-memory table as an unpartitioned table of a database."},
    {"savePartition", "Appends an in-memory table to a partitioned table, creating it when missing."},
    {"saveDualPartition", "Appends an in-memory table to a table of a two-level partitioned database."},
    {"saveDatabase", "Makes a database's metadata and committed files durable on disk."},
};

}  // namespace vlm::storage::admin_functions

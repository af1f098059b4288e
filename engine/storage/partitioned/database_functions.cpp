/*
 * Implements the script functions that create, open, list, load, drop and look for databases and
 * their tables. Each one turns its argument array into checked C++ values and leaves the disk work
 * to Database or TableStore, with failures thrown as messages for the script's user. For a new
 * table the metadata is filled in and checked against the database's engine and partition levels
 * before createTable sees it, so a call refused by these checks has written nothing. The
 * registrars table ties names, argument counts and parameter order to the functions, which read
 * their arguments by position.
 */
#include "engine/storage/partitioned/database_functions.h"

#include <algorithm>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/storage/fs/names.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/database_handle.h"
#include "engine/storage/partitioned/partition_admin.h"
#include "engine/storage/partitioned/partitioned_table.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/tables/column_values.h"
#include "engine/util/util.h"

namespace vlm::storage {

namespace database_functions_detail {

using fnargs::optionalArg;
using fnargs::throwArgument;

// A null pointer gives false, so an absent argument can be passed without a test of its own.
bool isText(const ConstantPtr& v) { return v && v->isScalar() && v->getCategory() == LITERAL; }


// Texts of a STRING scalar or vector (none for a void).
std::vector<std::string> textsArg(const char* function, const char* param, const ConstantPtr& v) {
  std::vector<std::string> out;
  // An absent argument and an empty vector both give an empty list, so callers can't tell them
  // apart and treat either as not given.
  if (!v || v->getType() == DT_VOID) return out;
  if (v->getCategory() != LITERAL || !(v->isScalar() || v->isVector()))
    throwArgument(function, std::string(function) + ": " + param + " must be a STRING or a STRING vector.");
  if (v->isScalar()) out.push_back(v->getString());
  else
    for (INDEX i = 0; i < v->size(); ++i) out.push_back(v->getString(i));
  return out;
}

// Gives null for anything but a system handle. The pointer is borrowed from `v` and is valid only
// while `v` lives.
SystemHandle* handleArg(const ConstantPtr& v) {
  auto* h = v && v->getType() == DT_HANDLE ? dynamic_cast<SystemHandle*>(v.get()) : nullptr;
  return h;
}

// The database of a handle argument (or, where allowed, a dfs:// path).
std::shared_ptr<Database> databaseArg(const char* function, const ConstantPtr& v, bool pathToo) {
  if (SystemHandle* h = handleArg(v)) {
    // Handles made by database("", type, scheme) describe a partition scheme only and carry no
    // database.
    if (!h->database()) throwArgument(function, std::string(function) + ": the handle has no database.");
    // A handle can outlast its database, so one that was dropped or stopped is refused here,
    // before the caller starts its work.
    h->database()->checkLive();
    return h->database();
  }
  if (pathToo && isText(v)) return Database::open(v->getString());
  throwArgument(function, std::string(function) + ": the first argument must be a database handle" +
                              (pathToo ? " or a database path." : "."));
}

EngineKind engineArg(const ConstantPtr& v) {
  // Without an engine argument the database is OLAP.
  if (!v) return EngineKind::Olap;
  if (v->isScalar() && v->getCategory() == INTEGRAL && !v->isNull()) {
    switch (v->getInt()) {
      case 0: return EngineKind::Olap;
      case 1: throw RuntimeException("OLTP is not a database engine; use the OLTP store.");
      case 2: return EngineKind::Tsdb;
      case 4: return EngineKind::Pkey;
      // Unknown codes such as 3, like nulls and unknown names, end in the error at the bottom,
      // which quotes the value.
      default: break;
    }
  } else if (isText(v)) {
    std::string name = v->getString();
    // Names must match in exact upper case: "TSDB" works and "tsdb" is refused, unlike the names
    // in keepArg.
    if (name == "OLAP") return EngineKind::Olap;
    if (name == "TSDB") return EngineKind::Tsdb;
    if (name == "PKEY") return EngineKind::Pkey;
    if (name == "OLTP") throw RuntimeException("OLTP is not a database engine; use the OLTP store.");
  }
  throw RuntimeException("The database engine must be \"OLAP\", \"TSDB\" or \"PKEY\", not " + v->getString() + ".");
}

// The levels of a COMPO scheme: 2 or 3 scheme handles made by database("", ...).
std::vector<SchemeLevel> compoLevels(const ConstantPtr& scheme) {
  const char* message = "A COMPO scheme is a list of 2 or 3 scheme handles made by database(\"\", type, scheme).";
  if (!scheme->isVector() || scheme->getType() != DT_ANY || scheme->size() < 2 || scheme->size() > 3)
    throw RuntimeException(message);
  std::vector<SchemeLevel> levels;
  for (INDEX i = 0; i < scheme->size(); ++i) {
    SystemHandle* h = handleArg(scheme->get(i));
    // Each element must be a scheme handle without a database and with exactly one level, which
    // also rules out nesting one COMPO scheme in another. The order of the handles becomes the
    // order of the levels.
    if (!h || h->database() || h->getDomain()->levels().size() != 1) throw RuntimeException(message);
    levels.push_back(h->getDomain()->levels()[0]);
  }
  return levels;
}

// Works in two ways. With a path alone it opens an existing database; with a type and a scheme it
// creates one, or gives a bare scheme handle when the path is empty. A type without a scheme, or
// the reverse, is refused.
ConstantPtr databaseFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string path = textArgument("database", "the path", a[0]);
  ConstantPtr type = optionalArg(a, 1), scheme = optionalArg(a, 2);
  if (!type && !scheme) {
    if (path.empty()) throwArgument("database", "database: a scheme handle needs a partition type and a scheme.");
    std::shared_ptr<Database> db = Database::open(path);
    // The reference stays valid while `db` lives, even if the metadata is replaced meanwhile,
    // because Database keeps its old versions.
    const DatabaseMeta& m = db->meta();
    return new SystemHandle(path, new Domain(m.partitionType, m.levels, m.engine), db);
  }
  if (!type || !scheme) throwArgument("database", "database: give both a partition type and a partition scheme.");
  DatabaseMeta meta;
  meta.partitionType = parsePartitionKind(type);
  if (meta.partitionType == PartitionKind::Compo) meta.levels = compoLevels(scheme);
  else meta.levels.push_back(parseSchemeLevel(meta.partitionType, scheme));
  meta.engine = engineArg(optionalArg(a, 4));
  if (ConstantPtr atomic = optionalArg(a, 5)) {
    // A value that isn't text becomes an empty mode and so gets the same error as a wrong word.
    // Without the argument, the default of DatabaseMeta stands.
    std::string mode = isText(atomic) ? atomic->getString() : std::string();
    if (mode != "TRANS" && mode != "CHUNK") throw RuntimeException("atomic must be \"TRANS\" or \"CHUNK\".");
    meta.atomic = mode;
  }
  meta.locations = optionalArg(a, 3);
  // Built before the metadata is moved into Database::create below; after the move its levels
  // could no longer be relied on.
  DomainPtr domain = new Domain(meta.partitionType, meta.levels, meta.engine);
  // An empty path ends here, before anything is created on disk. The result can serve as one level
  // of a COMPO scheme.
  if (path.empty()) return new SystemHandle(path, domain, nullptr);
  return new SystemHandle(path, domain, Database::create(path, std::move(meta)));
}

// The columns of a schema table, each storable.
std::vector<parquet::ColumnSpec> columnsOf(const char* function, const ConstantPtr& table) {
  if (!table || !table->isTable()) throwArgument(function, std::string(function) + ": the second argument must be a table.");
  // Only names, types and scales are read from the table; its rows are ignored and don't get into
  // the new table.
  const Table* t = static_cast<const Table*>(table.get());
  std::vector<parquet::ColumnSpec> columns;
  for (INDEX i = 0; i < t->columns(); ++i) {
    parquet::ColumnSpec c{t->getColumnName(i), t->getColumnType(i), t->getColumnScale(i)};
    // Array vectors of SYMBOL are refused by name here, separately from the general test of
    // storable types.
    if (c.type == DT_SYMBOL + DT_ARRAY_BASE || !parquet::isStorableType(c.type))
      throw RuntimeException("Column '" + c.name + "' of type " + getDataTypeName(c.type) +
                             " cannot be stored in a database table.");
    // A scale means something for decimals only, so it is set to 0 for the other types.
    if (!isDecimalType(c.type)) c.scale = 0;
    columns.push_back(c);
  }
  return columns;
}

// Callers rely on this check before they use columnIndex as an array index: a missing column gives
// a negative number, which would turn into a huge index as size_t.
void checkColumns(const TableMeta& meta, const std::vector<std::string>& names, const char* what) {
  for (const std::string& n : names)
    if (meta.columnIndex(n) < 0) throw RuntimeException(std::string(what) + " column '" + n + "' is not a column of the table.");
}

// compressMethods: a dictionary column -> "lz4" (the default), "zstd", "none", "delta".
void applyCompression(TableMeta& meta, const ConstantPtr& methods) {
  // One default entry per column keeps encodings parallel to columns, so both can be read with the
  // same index even when no methods are given.
  meta.encodings.assign(meta.columns.size(), parquet::ColumnEncoding());
  if (!methods) return;
  if (!methods->isDictionary()) throw RuntimeException("compressMethods must be a dictionary of column names to methods.");
  ConstantPtr keys = methods->keys();
  for (INDEX i = 0; i < keys->size(); ++i) {
    std::string column = keys->getString(i);
    ConstantPtr methodValue = methods->getMember(keys->get(i));
    // Lower-casing makes "ZSTD" and "zstd" the same. A key without a value gives an empty method,
    // which ends in the unknown method error.
    std::string method = methodValue ? Util::lower(methodValue->getString()) : std::string();
    int at = meta.columnIndex(column);
    if (at < 0) throw RuntimeException("compressMethods names column '" + column + "', which is not a column of the table.");
    parquet::ColumnEncoding& e = meta.encodings[static_cast<size_t>(at)];
    if (method == "lz4") e.codec = parquet::Codec::Lz4Raw;
    else if (method == "zstd") e.codec = parquet::Codec::Zstd;
    else if (method == "none") e.codec = parquet::Codec::Uncompressed;
    else if (method == "delta") {
      // An array column is judged by the type of its elements.
      if (!parquet::deltaApplies(elementType(meta.columns[at].type)))
        throw RuntimeException("Column '" + column + "' of type " + getDataTypeName(meta.columns[at].type) +
                               " cannot use delta compression.");
      // Delta only sets a flag and leaves the codec at its default, whereas the other methods
      // choose the codec. A dictionary holds one value per key, so a column gets one or the other.
      e.delta = true;
    } else {
      throw RuntimeException("Unknown compression method '" + method + "' for column '" + column +
                             "': use \"lz4\", \"zstd\", \"none\" or \"delta\".");
    }
  }
}

KeepDuplicates keepArg(const ConstantPtr& v) {
  if (!v) return KeepDuplicates::All;
  std::string name = isText(v) ? Util::upper(v->getString()) : std::string();
  // The code stays -1 for anything but a non-null integer scalar, and -1 matches no choice. So
  // "last" and 2 both give Last, while 3 or a null is refused.
  int code = v->isScalar() && v->getCategory() == INTEGRAL && !v->isNull() ? v->getInt() : -1;
  if (name == "ALL" || code == 0) return KeepDuplicates::All;
  if (name == "FIRST" || code == 1) return KeepDuplicates::First;
  if (name == "LAST" || code == 2) return KeepDuplicates::Last;
  throw RuntimeException("keepDuplicates must be ALL, FIRST or LAST.");
}

// The options of a TSDB or PKEY table (args from `first`: compressMethods,
// sortColumns, keepDuplicates, primaryKey), checked against the engine kind.
void applyEngineOptions(const char* function, TableMeta& meta, EngineKind engine, const std::vector<ConstantPtr>& a,
                        size_t first) {
  // `meta` must already have its columns and partition columns. Counting from `first` lets both
  // callers share this: 4 for a partitioned table, 3 for a dimension table, which has no
  // partitionColumns argument.
  applyCompression(meta, optionalArg(a, first));
  meta.sortColumns = textsArg(function, "sortColumns", optionalArg(a, first + 1));
  ConstantPtr keep = optionalArg(a, first + 2);
  meta.primaryKey = textsArg(function, "primaryKey", optionalArg(a, first + 3));
  // Has to come before the switch, where the TSDB case looks up the last sort column and uses its
  // index unchecked.
  checkColumns(meta, meta.sortColumns, "The sort");
  checkColumns(meta, meta.primaryKey, "The primary key");
  switch (engine) {
    case EngineKind::Olap:
      if (!meta.sortColumns.empty() || keep || !meta.primaryKey.empty())
        throw RuntimeException("An OLAP table takes no sortColumns, keepDuplicates or primaryKey.");
      break;
    case EngineKind::Tsdb: {
      if (meta.sortColumns.empty()) throw RuntimeException("A TSDB table needs sortColumns.");
      if (!meta.primaryKey.empty()) throw RuntimeException("A TSDB table takes no primaryKey.");
      // Only the last sort column is bound to a type: with sortColumns sym and time, time must be
      // temporal or integral, while sym may be of another type.
      int last = meta.columns[static_cast<size_t>(meta.columnIndex(meta.sortColumns.back()))].type;
      if (!(isTemporalType(last) || (last >= DT_CHAR && last <= DT_LONG)))
        throw RuntimeException("The last sort column of a TSDB table must be temporal or integral.");
      meta.keep = keepArg(keep);
      break;
    }
    case EngineKind::Pkey:
      if (meta.primaryKey.empty()) throw RuntimeException("A PKEY table needs a primaryKey.");
      if (keep) throw RuntimeException("A PKEY table takes no keepDuplicates: it keeps the latest row of each key.");
      // With the partition columns inside the key, rows of equal key share their partition values
      // and so fall into the same partition. A dimension table has no partition columns, and the
      // loop does nothing.
      for (const std::string& p : meta.partitionColumns)
        if (std::find(meta.primaryKey.begin(), meta.primaryKey.end(), p) == meta.primaryKey.end())
          throw RuntimeException("The primary key must contain the partition column '" + p + "'.");
      // Without sort columns, the rows of a PKEY table are sorted by the primary key.
      if (meta.sortColumns.empty()) meta.sortColumns = meta.primaryKey;
      break;
  }
}

ConstantPtr tableObject(const std::shared_ptr<Database>& db, const std::shared_ptr<TableStore>& store) {
  return new PartitionedTable(db, store);
}

ConstantPtr createPartitionedTableFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "createPartitionedTable";
  std::shared_ptr<Database> db = databaseArg(fn, a[0], false);
  TableMeta meta;
  meta.columns = columnsOf(fn, a[1]);
  meta.name = textArgument(fn, "tableName", a[2]);
  checkIdentifierName("table", meta.name);
  meta.partitionColumns = textsArg(fn, "partitionColumns", a[3]);
  const DatabaseMeta& dbMeta = db->meta();
  // A scheme with 2 levels needs exactly 2 columns, and the column at position l belongs to level
  // l. The loop below depends on the sizes being equal.
  if (meta.partitionColumns.size() != dbMeta.levels.size())
    throw RuntimeException(std::string(fn) + " needs one partition column per partition level (" +
                           std::to_string(dbMeta.levels.size()) + ").");
  checkColumns(meta, meta.partitionColumns, "The partition");
  for (size_t l = 0; l < dbMeta.levels.size(); ++l) {
    const parquet::ColumnSpec& c = meta.columns[static_cast<size_t>(meta.columnIndex(meta.partitionColumns[l]))];
    const SchemeLevel& level = dbMeta.levels[l];
    if (!columnFitsLevel(c.type, level))
      throw RuntimeException("Partition column '" + c.name + "' of type " + getDataTypeName(c.type) + " does not fit the " +
                             partitionKindName(level.kind) + " partition of " + getDataTypeName(level.type) + " values.");
  }
  applyEngineOptions(fn, meta, dbMeta.engine, a, 4);
  return tableObject(db, db->createTable(std::move(meta)));
}

ConstantPtr createDimensionTableFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "createDimensionTable";
  std::shared_ptr<Database> db = databaseArg(fn, a[0], false);
  TableMeta meta;
  meta.columns = columnsOf(fn, a[1]);
  meta.name = textArgument(fn, "tableName", a[2]);
  checkIdentifierName("table", meta.name);
  // No partition columns are read or checked for a dimension table; this flag sets it apart from a
  // partitioned one.
  meta.dimension = true;
  applyEngineOptions(fn, meta, db->meta().engine, a, 3);
  return tableObject(db, db->createTable(std::move(meta)));
}

// loadTable(database, tableName, [partitions], [memoryMode=false]): the table, or with
// partitions (directories or values of the first level) the table limited to them;
// memoryMode reads the rows into an in-memory table at once.
ConstantPtr loadTableFn(Heap*, std::vector<ConstantPtr>& a) {
  std::shared_ptr<Database> db = databaseArg("loadTable", a[0], true);
  std::string name = textArg("loadTable", "tableName", a[1]);
  std::shared_ptr<TableStore> store = db->table(name);
  ConstantPtr partitions = optionalArg(a, 2);
  bool memoryMode = optionalArg(a, 3) && fnargs::boolParam("loadTable", "memoryMode", a[3]);
  if (!partitions && !memoryMode) return tableObject(db, store);
  // An empty list stands for the whole table, as when memoryMode is set without partitions. That
  // is why a filter that matches nothing can't be passed on as an empty list.
  std::vector<std::string> limited;
  if (partitions) {
    limited = matchPartitions(db->meta(), store->meta(), *store->version(), partitions);
    // No partition matched: a table limited to a partition that has no rows.
    if (limited.empty()) limited.push_back("\x01none");
  }
  auto table = new PartitionedTable(db, store, limited);
  // Takes ownership before getValue runs, so the table is released even if reading its rows
  // throws. The raw pointer stays usable while `object` lives.
  ConstantPtr object(table);
  return memoryMode ? table->getValue() : object;
}

ConstantPtr getTablesFn(Heap*, std::vector<ConstantPtr>& a) {
  std::shared_ptr<Database> db = databaseArg("getTables", a[0], true);
  // The names come in creation order, not sorted alphabetically.
  std::vector<std::string> names = db->tableNames();
  VectorPtr out = Util::createVector(DT_STRING, 0, static_cast<INDEX>(names.size()));
  if (!names.empty()) out->appendString(names.data(), static_cast<int>(names.size()));
  return out;
}

ConstantPtr dropTableFn(Heap*, std::vector<ConstantPtr>& a) {
  std::shared_ptr<Database> db = databaseArg("dropTable", a[0], true);
  db->dropTable(textArgument("dropTable", "tableName", a[1]));
  return Util::voidConstant();
}

ConstantPtr existsDatabaseFn(Heap*, std::vector<ConstantPtr>& a) {
  // A malformed path throws instead of giving false, because Database::exists has to turn it into
  // a directory name first.
  return Util::createBool(Database::exists(textArgument("existsDatabase", "the path", a[0])));
}

ConstantPtr existsTableFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string name = textArgument("existsTable", "tableName", a[1]);
  // A path to a missing database gives false here, where databaseArg would throw. A handle whose
  // database was dropped still throws, from checkLive.
  if (isText(a[0]) && !Database::exists(a[0]->getString())) return Util::createBool(false);
  return Util::createBool(databaseArg("existsTable", a[0], true)->hasTable(name));
}

// Each entry gives a name, a function, the least and greatest number of arguments, and the
// parameter names. Their order must match the positions the functions read: engine is the fifth
// parameter of database and is read as argument 4.
const FunctionRegistrar registrars[] = {
    {"database", databaseFn, 1, 6, {"directory", "partitionType", "partitionScheme", "locations", "engine", "atomic"}},
    {"createPartitionedTable", createPartitionedTableFn, 4, 8,
     {"dbHandle", "table", "tableName", "partitionColumns", "compressMethods", "sortColumns", "keepDuplicates", "primaryKey"}},
    {"createDimensionTable", createDimensionTableFn, 3, 7,
     {"dbHandle", "table", "tableName", "compressMethods", "sortColumns", "keepDuplicates", "primaryKey"}},
    {"loadTable", loadTableFn, 2, 4, {"database", "tableName", "partitions", "memoryMode"}},
    {"getTables", getTablesFn, 1, 1, {"dbHandle"}},
    {"dropTable", dropTableFn, 2, 2, {"dbHandle", "tableName"}, FunctionFlags::commandFn()},
    {"existsDatabase", existsDatabaseFn, 1, 1, {"directory"}},
    {"existsTable", existsTableFn, 2, 2, {"dbUrl", "tableName"}},
};

}  // namespace database_functions_detail

using namespace database_functions_detail;

std::string textArgument(const char* function, const char* param, const ConstantPtr& value) {
  if (!isText(value)) throwArgument(function, std::string(function) + ": " + param + " must be a STRING.");
  return value->getString();
}

std::string database_functions_detail::textArg(const char* function, const char* param, const ConstantPtr& v) {
  return textArgument(function, param, v);
}

// Takes the database as a path only; a handle is refused because it isn't text.
ConstantPtr truncateTable(Heap*, std::vector<ConstantPtr>& a) {
  std::shared_ptr<Database> db = Database::open(textArgument("truncate", "the database path", a[0]));
  db->table(textArgument("truncate", "tableName", a[1]))->truncate();
  return Util::voidConstant();
}

}  // namespace vlm::storage

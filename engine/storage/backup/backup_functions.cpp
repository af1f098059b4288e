// Script functions of backups: backup, backupDB, backupTable, checkBackup,
// getBackupList, getBackupMeta, getBackupStatus, loadBackup, restore, restoreDB,
// restoreTable, getRecoveryTaskStatus and backupSettings. Backup directories and the
// settings file are user paths: they go through the file-access check of the session
// (restricted sessions reach only their file directory).
#include <algorithm>

#include "engine/functions/files/file_access.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/runtime/runtime_config.h"
#include "engine/runtime/session.h"
#include "engine/script/interpreter.h"
#include "engine/script/meta_code.h"
#include "engine/script/sql_nodes.h"
#include "engine/storage/backup/backup_store.h"
#include "engine/storage/fs/names.h"
#include "engine/storage/backup/restore.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/database_functions.h"
#include "engine/storage/partitioned/database_handle.h"
#include "engine/storage/partitioned/partition_admin.h"
#include "engine/storage/partitioned/partitioned_table.h"
#include "engine/storage/partitioned/result_columns.h"
#include "engine/storage/partitioned/table_scanner.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/storage/partitioned/task_log.h"
#include "engine/tables/column_values.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"

namespace vlm::storage::backup_functions {

using namespace database_functions_detail;
using fnargs::optionalArg;
using fnargs::throwArgument;
namespace fs = std::filesystem;

// Shared by the functions here that take a backupDir, so each of those paths passes the same
// pathParam check, and a refusal can name the script function that was called.
fs::path directoryArg(const char* function, const ConstantPtr& v) { return file_access::pathParam(function, "backupDir", v); }

// Gives an empty name when there is no heap or the heap has no session, so a job can still be
// logged without a user.
std::string userOf(Heap* heap) {
  Session* session = heap ? heap->getSession() : nullptr;
  return session ? session->getUser() : std::string();
}

// An omitted force counts as false. The index is the caller's position for the argument: 2 in
// backup and backupDB, 3 in backupTable.
bool forceArg(const char* function, const std::vector<ConstantPtr>& a, size_t index) {
  ConstantPtr v = optionalArg(a, index);
  return v && fnargs::boolParam(function, "force", v);
}

// Runs one table's backup as a recorded job.
long long backupOne(Heap* heap, const fs::path& dir, const std::shared_ptr<Database>& db, const std::string& table,
                    const std::vector<std::string>& partitions, bool force) {
  task_log::Task task;
  task.kind = "BACKUP";
  task.user = userOf(heap);
  task.url = db->url();
  task.table = table;
  task.directory = dir.string();
  // The record is opened before the try block, so its id is available to both finish calls below.
  // The table lookup sits inside the try, so a failure there also closes the record instead of
  // leaving it open.
  long long id = task_log::start(task);
  try {
    std::shared_ptr<TableStore> store = db->table(table);
    backup::BackupOutcome outcome = backup::backupTable(dir, *db, *store, partitions, force);
    // The two counts differ in meaning: files covers each file of the partitions taken, including
    // those already held intact, while bytes covers only what was copied. A second run over 10
    // unchanged files without force logs 10 files and 0 bytes.
    task_log::finish(id, static_cast<long long>(outcome.files), 0, outcome.bytes, outcome.seq, "");
    return static_cast<long long>(outcome.files);
  } catch (const std::exception& e) {
    // Closes the record with the error text and zero counts, then rethrows so that the script
    // still sees the original exception.
    task_log::finish(id, 0, 0, 0, 0, e.what());
    throw;
  }
}

// backup(backupDir, dbPath or <select * from loadTable(...) [where partition(...)]>,
// [force=false], [parallel], [snapshot], [tableName], [partition]): the number of
// files the backup holds. With a path, every table (or tableName) is backed up.
ConstantPtr backupFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* fn = "backup";
  fs::path dir = directoryArg(fn, a[0]);
  bool force = forceArg(fn, a, 2);
  // Metacode selects one table and perhaps some of its partitions; anything else is taken as a
  // database and handled after this block.
  if (a[1]->getType() == DT_CODE) {
    auto* code = dynamic_cast<MetaCode*>(a[1].get());
    // The node kind must be checked before the static_cast to SelectNode below, which does no
    // check of its own.
    if (!code || !code->getCode() || code->getCode()->kind() != script::NodeKind::Select)
      throwArgument(fn, "backup: the query must be metacode of a select of a database table.");
    const auto& q = static_cast<const script::SelectNode&>(*code->getCode());
    // The query itself is not run. Only its from expression is evaluated, to get the table object,
    // and its where conditions are read as syntax further down.
    ConstantPtr from = script::Interpreter::evaluate(heap, *q.from);
    auto* t = from && from->isTable() ? dynamic_cast<PartitionedTable*>(from.get()) : nullptr;
    if (!t) throwArgument(fn, "backup: the query must read a database table.");
    std::vector<std::string> partitions = t->partitions();
    for (const script::ExprPtr& w : q.where) {
      // call stays null for a condition that is not a call, and the && chain below then stops
      // before any cast of the callee. A comparison such as id > 5 therefore ends in the error
      // instead of being ignored.
      auto* call = w->kind() == script::NodeKind::Call ? static_cast<const script::CallNode*>(w.get()) : nullptr;
      bool isPartition = call && call->callee->kind() == script::NodeKind::Name &&
                         static_cast<const script::NameNode&>(*call->callee).name == "partition" && call->args.size() == 2;
      if (!isPartition) throwArgument(fn, "backup: the query's where clause may only hold partition(column, keys).");
      // The keys expression is evaluated now and matched against the table's current version,
      // which turns it into partition names.
      std::vector<std::string> chosen =
          matchPartitions(t->database()->meta(), t->store()->meta(), *t->store()->version(),
                          script::Interpreter::evaluate(heap, *call->args[1]));
      // backupTable reads an empty list as the whole table, so a condition that matches nothing
      // must not leave the list empty. This placeholder stands for no partition: no file is taken,
      // the files already in the backup stay, and the result is 0.
      if (chosen.empty()) chosen.push_back("\x01none");
      partitions.insert(partitions.end(), chosen.begin(), chosen.end());
    }
    return Util::createLong(backupOne(heap, dir, t->database(), t->getName(), partitions, force));
  }
  std::shared_ptr<Database> db = databaseArg(fn, a[1], true);
  // Without tableName each table of the database is backed up, one after the other.
  std::vector<std::string> tables = optionalArg(a, 5) ? std::vector<std::string>{textArg(fn, "tableName", a[5])} : db->tableNames();
  std::vector<std::string> partitions;
  long long files = 0;
  for (const std::string& t : tables) {
    // The partition argument is resolved anew for each table against that table's own metadata and
    // version, and the result replaces the previous table's list instead of adding to it.
    if (ConstantPtr spec = optionalArg(a, 6)) {
      std::shared_ptr<TableStore> store = db->table(t);
      partitions = matchPartitions(db->meta(), store->meta(), *store->version(), spec);
      // An empty list would make backupTable copy the whole table, so a table without a match is
      // passed over and gets no job record. If the first table yields 3 files and the second has
      // no match, the function returns 3.
      if (partitions.empty()) continue;
    }
    // Each table is a job of its own. If one fails, the exception ends the loop: the tables before
    // it keep their finished backups and the later ones are not tried.
    files += backupOne(heap, dir, db, t, partitions, force);
  }
  return Util::createLong(files);
}

// backupDB(backupDir, dbPath, [force]): every table of the database.
ConstantPtr backupDBFn(Heap* heap, std::vector<ConstantPtr>& a) {
  fs::path dir = directoryArg("backupDB", a[0]);
  std::shared_ptr<Database> db = databaseArg("backupDB", a[1], true);
  long long files = 0;
  // The empty partition list means the whole table. As in backup, an exception from one table
  // stops the loop and leaves the earlier tables' backups in place.
  for (const std::string& t : db->tableNames()) files += backupOne(heap, dir, db, t, {}, forceArg("backupDB", a, 2));
  return Util::createLong(files);
}

// backupTable(backupDir, dbPath, tableName, [force]).
ConstantPtr backupTableFn(Heap* heap, std::vector<ConstantPtr>& a) {
  fs::path dir = directoryArg("backupTable", a[0]);
  std::shared_ptr<Database> db = databaseArg("backupTable", a[1], true);
  // Runs as a single job, and its file count is the result. The empty list again asks for the
  // whole table.
  return Util::createLong(backupOne(heap, dir, db, textArg("backupTable", "tableName", a[2]), {}, forceArg("backupTable", a, 3)));
}

// Returns only the database's url and does not look the database up, unlike databaseArg. The
// functions that read backups can therefore name a database that is present only in the backup
// directory.
std::string urlArg(const char* function, const ConstantPtr& v) {
  // A handle supplies its path directly. If the value is no handle, or the cast fails, it is read
  // as text below and its name is checked.
  if (SystemHandle* h = v && v->getType() == DT_HANDLE ? dynamic_cast<SystemHandle*>(v.get()) : nullptr)
    return h->getDatabasePath();
  std::string url = textArg(function, "dbPath", v);
  databaseNameOf(url);  // checks the name
  return url;
}

// A given table name is passed on without checking that the backup holds it; without one, the list
// comes from the backup directory. For a table with no backup, readBackup then throws in
// getBackupList, while checkBackup reports a row for it.
std::vector<std::string> tablesArg(const char* function, const fs::path& dir, const std::string& url, const ConstantPtr& v) {
  if (v) return {textArg(function, "tableName", v)};
  return backup::backedUpTables(dir, url);
}

// checkBackup(backupDir, dbPath, [tableName]): the files whose bytes no longer match
// their checksum ("corrupted") or that are gone ("missing"); empty when all are sound.
ConstantPtr checkBackupFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "checkBackup";
  fs::path dir = directoryArg(fn, a[0]);
  std::string url = urlArg(fn, a[1]);
  std::vector<backup::FileProblem> problems = backup::checkBackup(dir, url, tablesArg(fn, dir, url, optionalArg(a, 2)));
  std::vector<std::string> tables, partitions, files, statuses;
  std::vector<long long> expected, actual;
  // One push per column for each problem keeps the columns aligned. A missing file has an actual
  // checksum of 0; a table whose metadata can't be read gives a single row with an empty partition
  // and both checksums 0.
  for (const auto& p : problems) {
    tables.push_back(p.table);
    partitions.push_back(p.partition);
    files.push_back(p.file);
    statuses.push_back(p.status);
    expected.push_back(p.expected);
    actual.push_back(p.actual);
  }
  // The url is repeated once per problem so that dbName is as long as the other columns: three
  // problems give three copies, none gives a table without rows. The checksums are unsigned 32-bit
  // values, which a long column holds without turning negative.
  return Util::createTable({"dbName", "tableName", "partition", "fileName", "status", "expectedChecksum", "actualChecksum"},
                           {result_columns::texts(std::vector<std::string>(problems.size(), url)), result_columns::texts(tables),
                            result_columns::texts(partitions), result_columns::texts(files), result_columns::texts(statuses),
                            result_columns::longs(expected), result_columns::longs(actual)});
}

// getBackupList(backupDir, dbPath, [tableName]): one row per backed-up partition.
ConstantPtr getBackupListFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "getBackupList";
  fs::path dir = directoryArg(fn, a[0]);
  std::string url = urlArg(fn, a[1]);
  std::vector<std::string> tables, partitions;
  std::vector<long long> files, rows, bytes, seqs, times;
  for (const std::string& t : tablesArg(fn, dir, url, optionalArg(a, 2))) {
    backup::TableBackup b = backup::readBackup(dir, url, t);
    // The partitions come from the files the backup lists, not from the live table, so the list
    // also works when that table has changed or is gone.
    for (const std::string& p : partitionsOf(*b.version())) {
      long long n = 0, r = 0, size = 0;
      // The backup's own stamp is only the starting value; the partition's files replace it. It
      // doesn't matter which file comes last, because backupTable either takes all files of a
      // partition at one commit or carries them all over with their old stamp.
      backup::Taken taken = b.taken;
      for (const backup::BackupFile& f : b.files)
        if (f.file.partition == p) {
          ++n;
          r += f.file.rows;
          size += f.bytes;
          taken = f.taken;
        }
      // One row per partition: two files of 100 and 50 rows give files 2 and rows 150.
      tables.push_back(t);
      partitions.push_back(p);
      files.push_back(n);
      rows.push_back(r);
      bytes.push_back(size);
      seqs.push_back(taken.seq);
      times.push_back(taken.at);
    }
  }
  return Util::createTable({"tableName", "partition", "files", "rows", "bytes", "commitSeq", "updateTime"},
                           {result_columns::texts(tables), result_columns::texts(partitions), result_columns::longs(files),
                            result_columns::longs(rows), result_columns::longs(bytes), result_columns::longs(seqs),
                            result_columns::timestamps(times)});
}

// getBackupMeta(backupDir, dbPath, partition, tableName): a dictionary describing the
// backup of one partition (or of the whole table for "%").
ConstantPtr getBackupMetaFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "getBackupMeta";
  fs::path dir = directoryArg(fn, a[0]);
  std::string url = urlArg(fn, a[1]);
  // The table name is the fourth argument and the partition the third, the reverse of restore's
  // order.
  std::string table = textArg(fn, "tableName", a[3]);
  // Three separate metadata files of the backup are read here, and each read throws if its file is
  // absent. The table and database metadata are needed to match partition keys as they were
  // defined at backup time.
  backup::TableBackup b = backup::readBackup(dir, url, table);
  TableMeta meta = backup::readTableMeta(dir, url, table);
  DatabaseMeta dbMeta = backup::readDatabaseMeta(dir, url);
  ConstantPtr spec = a[2];
  // "%" is recognised before matching and stands for each partition in the backup; other values go
  // to matchPartitions as keys. The scalar and LITERAL tests come first, so getString is compared
  // only for a single string-like value.
  std::vector<std::string> chosen = spec->isScalar() && spec->getCategory() == LITERAL && spec->getString() == "%"
                                        ? partitionsOf(*b.version())
                                        : matchPartitions(dbMeta, meta, *b.version(), spec);
  long long files = 0, rows = 0, bytes = 0;
  // Adds up the files of the chosen partitions only. If none is chosen, the three totals stay 0.
  for (const backup::BackupFile& f : b.files)
    if (inPartitions(f.file.partition, chosen)) {
      ++files;
      rows += f.file.rows;
      bytes += f.bytes;
    }
  std::vector<std::string> names, types;
  // The schema is the one stored with the backup, which may differ from the live table's.
  for (const parquet::ColumnSpec& c : meta.columns) {
    names.push_back(c.name);
    types.push_back(column_values::typeText(c.type, c.scale));
  }
  // The values are of type ANY because the entries mix strings, numbers, a timestamp, a vector and
  // a table.
  DictionaryPtr out = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true);
  out->set(Util::createString("dbUrl"), Util::createString(url));
  out->set(Util::createString("tableName"), Util::createString(table));
  out->set(Util::createString("partitions"), result_columns::texts(chosen));
  // Partitions taken by different backups: the latest commit and time among them.
  backup::Taken taken = b.takenOf(chosen);
  // takenOf takes the maximum over the chosen partitions' files, so partitions backed up at
  // commits 5 and 9 give 9. When no file matches, it returns the stamp of the backup as a whole.
  out->set(Util::createString("commitSeq"), Util::createLong(taken.seq));
  out->set(Util::createString("files"), Util::createLong(files));
  out->set(Util::createString("rows"), Util::createLong(rows));
  out->set(Util::createString("bytes"), Util::createLong(bytes));
  out->set(Util::createString("updateTime"), Util::createTemporal(DT_TIMESTAMP, taken.at));
  out->set(Util::createString("schema"),
           Util::createTable({"name", "typeString"}, {result_columns::texts(names), result_columns::texts(types)}));
  return out;
}

// getBackupStatus([userName]): the backups and restores this process ran.
ConstantPtr getBackupStatusFn(Heap*, std::vector<ConstantPtr>& a) {
  ConstantPtr all = task_log::table("");
  ConstantPtr user = optionalArg(a, 0);
  if (!user) return all;
  std::string name = textArg("getBackupStatus", "userName", user);
  // The user is found by position: column 2 of the task log's table must remain the user column,
  // or the filter compares the wrong values.
  ConstantPtr users = all->getColumn(2);
  std::vector<INDEX> keep;
  // Collects row numbers rather than rows, so getRows can pick whole rows in their logged order.
  // With users a, b, a and the name a, the rows kept are 0 and 2.
  for (INDEX i = 0; i < users->size(); ++i)
    if (users->getString(i) == name) keep.push_back(i);
  // Starts with no elements and only reserves room for the matches, since append adds behind the
  // existing size.
  VectorPtr rows = Util::createVector(DT_INT, 0, static_cast<INDEX>(keep.size()));
  for (INDEX i : keep) rows->append(Util::createInt(i));
  return static_cast<Table*>(all.get())->getRows(rows);
}

// getRecoveryTaskStatus(): the restores this process ran (on one node, the recovery
// tasks are the restores).
ConstantPtr getRecoveryTaskStatusFn(Heap*, std::vector<ConstantPtr>&) { return task_log::table("RESTORE"); }

backup::RestoreOutcome restoreOne(Heap* heap, const fs::path& dir, const std::string& url, const std::string& table,
                                  const ConstantPtr& spec, const std::string& targetUrl, const std::string& targetTable) {
  task_log::Task task;
  task.kind = "RESTORE";
  task.user = userOf(heap);
  // The log names the table written to, not the one the backup was taken from; the two differ when
  // a restore goes to another database or table name.
  task.url = targetUrl;
  task.table = targetTable;
  task.directory = dir.string();
  // Follows the same pattern as backupOne: open the record, work inside the try, and close it
  // exactly once with either the outcome or the error.
  long long id = task_log::start(task);
  try {
    backup::RestoreOutcome outcome = backup::restoreTable(dir, url, table, spec, targetUrl, targetTable);
    task_log::finish(id, outcome.files, 0, outcome.bytes, outcome.seq, "");
    return outcome;
  } catch (const std::exception& e) {
    task_log::finish(id, 0, 0, 0, 0, e.what());
    throw;
  }
}

// The target of a restore: a database table object (outputTable) or none.
void outputTarget(const char* function, const ConstantPtr& v, std::string& url, std::string& table) {
  // The null and isTable tests guard the cast, and an in-memory table fails it, since the target
  // needs a database url. Both output strings are written only after the check has passed.
  auto* t = v && v->isTable() ? dynamic_cast<PartitionedTable*>(v.get()) : nullptr;
  if (!t) throwArgument(function, std::string(function) + ": outputTable must be a database table.");
  url = t->database()->url();
  table = t->getName();
}

// restore(backupDir, dbPath, tableName, partition, [force], [outputTable]): the
// partitions restored, into the table itself or into outputTable.
ConstantPtr restoreFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* fn = "restore";
  fs::path dir = directoryArg(fn, a[0]);
  std::string url = urlArg(fn, a[1]);
  std::string table = textArg(fn, "tableName", a[2]);
  // The target starts as the backed-up table itself, and outputTarget replaces url and name
  // together when outputTable is given.
  std::string targetUrl = url, targetTable = table;
  if (ConstantPtr out = optionalArg(a, 5)) outputTarget(fn, out, targetUrl, targetTable);
  return result_columns::texts(restoreOne(heap, dir, url, table, a[3], targetUrl, targetTable).partitions);
}

// restoreDB(backupDir, dbPath, [newDBPath]): every backed-up table; the tables restored.
ConstantPtr restoreDBFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* fn = "restoreDB";
  fs::path dir = directoryArg(fn, a[0]);
  std::string url = urlArg(fn, a[1]);
  std::string target = optionalArg(a, 2) ? urlArg(fn, a[2]) : url;
  std::vector<std::string> tables = backup::backedUpTables(dir, url);
  // backedUpTables returns an empty list both for a directory without backups and for one it can't
  // read, such as a mistyped path. Without this check either case would look like a successful
  // restore of nothing.
  if (tables.empty()) throw RuntimeException("There is no backup of database '" + url + "' in " + dir.string() + ".");
  // The null partition argument asks for the whole table, and each table keeps its name in the
  // target. A failure ends the loop, with the tables restored before it left in place.
  for (const std::string& t : tables) restoreOne(heap, dir, url, t, ConstantPtr(), target, t);
  return result_columns::texts(tables);
}

// restoreTable(backupDir, dbPath, tableName, [newDBPath], [newTableName]).
ConstantPtr restoreTableFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* fn = "restoreTable";
  fs::path dir = directoryArg(fn, a[0]);
  std::string url = urlArg(fn, a[1]);
  std::string table = textArg(fn, "tableName", a[2]);
  std::string target = optionalArg(a, 3) ? urlArg(fn, a[3]) : url;
  std::string newName = optionalArg(a, 4) ? textArg(fn, "newTableName", a[4]) : table;
  // Checked before restoreOne, so an unusable name is refused before a job is logged or anything
  // is restored. The check covers the default as well, where newName is the backed-up table's own
  // name.
  checkIdentifierName("table", newName);
  return result_columns::texts(restoreOne(heap, dir, url, table, ConstantPtr(), target, newName).partitions);
}

// migrate(backupDir, [backupDBPath], [backupTableName], [newDBPath], [newTableName]):
// restores backups into databases (their own, or newDBPath/newTableName): every
// database the directory holds, one database, or one table. A table of what was
// restored: dbName, tableName and the number of partitions.
ConstantPtr migrateFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* fn = "migrate";
  fs::path dir = directoryArg(fn, a[0]);
  std::vector<std::string> urls;
  if (ConstantPtr d = optionalArg(a, 1)) {
    urls.push_back(urlArg(fn, d));
  } else {
    std::error_code ec;
    // The error_code overloads keep an unreadable directory from throwing here; the loop ends and,
    // if nothing was found, the error below reports it.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      // An entry counts as a database only if its name is valid and it holds the database metadata
      // that backupTable writes, so unrelated directories are skipped. The url is rebuilt from the
      // directory name, which is how databaseBackupDirectory finds it again.
      if (isDatabaseName(name) && fs::is_regular_file(it->path() / "_database.meta")) urls.push_back("dfs://" + name);
    }
    // Directory iteration has no defined order; sorting makes the order of the restores and of the
    // result rows repeatable.
    std::sort(urls.begin(), urls.end());
  }
  if (urls.empty()) throw RuntimeException("migrate: " + dir.string() + " holds no backup.");
  // From here on an empty string means that the argument was not given, and the loop below then
  // falls back to the backup's own names.
  std::string onlyTable = optionalArg(a, 2) ? textArg(fn, "backupTableName", a[2]) : std::string();
  std::string newUrl = optionalArg(a, 3) ? urlArg(fn, a[3]) : std::string();
  std::string newTable = optionalArg(a, 4) ? textArg(fn, "newTableName", a[4]) : std::string();
  // Done before the first restore, so a bad name can't stop the work halfway.
  if (!newTable.empty()) checkIdentifierName("table", newTable);
  std::vector<std::string> dbNames, tableNames;
  std::vector<long long> partitions;
  for (const std::string& url : urls) {
    // A named table is used as it stands for each url, while otherwise the backup directory is
    // asked which tables it holds.
    std::vector<std::string> tables = onlyTable.empty() ? backup::backedUpTables(dir, url) : std::vector<std::string>{onlyTable};
    for (const std::string& t : tables) {
      std::string targetUrl = newUrl.empty() ? url : newUrl, targetTable = newTable.empty() ? t : newTable;
      backup::RestoreOutcome outcome = restoreOne(heap, dir, url, t, ConstantPtr(), targetUrl, targetTable);
      // Rows are added after the restore returns and name the target, not the source. If a later
      // restore throws, no table is returned, though the earlier restores remain.
      dbNames.push_back(targetUrl);
      tableNames.push_back(targetTable);
      partitions.push_back(static_cast<long long>(outcome.partitions.size()));
    }
  }
  return Util::createTable({"dbName", "tableName", "partitions"},
                           {result_columns::texts(dbNames), result_columns::texts(tableNames), result_columns::longs(partitions)});
}

// loadBackup(backupDir, dbPath, partition, tableName): the backed-up rows.
ConstantPtr loadBackupFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "loadBackup";
  fs::path dir = directoryArg(fn, a[0]);
  // Reads from the backup without restoring anything, and unlike restore it records no job. The
  // partition argument comes before tableName in the script call but is passed last here.
  return backup::loadBackup(dir, urlArg(fn, a[1]), textArg(fn, "tableName", a[3]), a[2]);
}

// backupSettings(fileName): writes the runtime's settings (start-up options in effect,
// as "-name value" lines) to a file; the number of settings written.
ConstantPtr backupSettingsFn(Heap*, std::vector<ConstantPtr>& a) {
  fs::path path = file_access::pathParam("backupSettings", "fileName", a[0]);
  std::vector<std::pair<std::string, std::string>> settings = RuntimeConfig::instance().settings();
  std::string out;
  // The text is built completely before the single write below; a setting x with value 4 becomes
  // the line "-x 4".
  for (const auto& [name, value] : settings) out += "-" + name + " " + value + "\n";
  file_access::writeFile("backupSettings", path, out, false);
  return Util::createInt(static_cast<int>(settings.size()));
}

// The two numbers are the fewest and most arguments. The functions index a[] directly up to the
// minimum and use optionalArg beyond it, so lowering a minimum or reordering the parameter names
// needs a matching change in the function. The entries without commandFn only read backups or the
// job log.
const FunctionRegistrar registrars[] = {
    {"backup", backupFn, 2, 7, {"backupDir", "dbPath", "force", "parallel", "snapshot", "tableName", "partition"},
     FunctionFlags::commandFn()},
    {"backupDB", backupDBFn, 2, 3, {"backupDir", "dbPath", "force"}, FunctionFlags::commandFn()},
    {"backupTable", backupTableFn, 3, 4, {"backupDir", "dbPath", "tableName", "force"}, FunctionFlags::commandFn()},
    {"checkBackup", checkBackupFn, 2, 3, {"backupDir", "dbPath", "tableName"}},
    {"getBackupList", getBackupListFn, 2, 3, {"backupDir", "dbPath", "tableName"}},
    {"getBackupMeta", getBackupMetaFn, 4, 4, {"backupDir", "dbPath", "partition", "tableName"}},
    {"getBackupStatus", getBackupStatusFn, 0, 1, {"userName"}},
    {"getRecoveryTaskStatus", getRecoveryTaskStatusFn, 0, 0, {}},
    {"restore", restoreFn, 4, 6, {"backupDir", "dbPath", "tableName", "partition", "force", "outputTable"},
     FunctionFlags::commandFn()},
    {"restoreDB", restoreDBFn, 2, 3, {"backupDir", "dbPath", "newDBPath"}, FunctionFlags::commandFn()},
    {"restoreTable", restoreTableFn, 3, 5, {"backupDir", "dbPath", "tableName", "newDBPath", "newTableName"},
     FunctionFlags::commandFn()},
    {"migrate", migrateFn, 1, 5, {"backupDir", "backupDBPath", "backupTableName", "newDBPath", "newTableName"},
     FunctionFlags::commandFn()},
    {"loadBackup", loadBackupFn, 4, 4, {"backupDir", "dbPath", "partition", "tableName"}},
    {"backupSettings", backupSettingsFn, 1, 3, {"fileName", "userPermission", "executionSet"}, FunctionFlags::commandFn()},
};

// Keyed by the same names as the registrars above, with one entry for each, so a function that is
// added or renamed there needs its text changed here too.
const FunctionDescriptions descriptions{
    {"backup", "Backs up a database, a table or partitions: a consistent copy of committed files, with checksums."},
    {"backupDB", "Backs up every table of a database."},
    {"backupTable", "Backs up one table of a database."},
    {"checkBackup", "The files of a backup whose checksum no longer matches, or that are missing."},
    {"getBackupList", "One row per backed-up partition: files, rows, bytes, commit sequence and time."},
    {"getBackupMeta", "A dictionary describing the backup of a partition of a table."},
    {"getBackupStatus", "The backups and restores this process ran, with their outcome."},
    {"getRecoveryTaskStatus", "The restores this process ran, with their outcome."},
    {"restore", "Restores backed-up partitions of a table into it or into another database table."},
    {"restoreDB", "Restores every backed-up table of a database, into it or into a new database."},
    {"restoreTable", "Restores a backed-up table, into its database or another one, under its name or a new one."},
    {"loadBackup", "The rows of backed-up partitions of a table, read from the backup."},
    {"migrate", "Restores backups into databases: every database a backup directory holds, one, or one table."},
    {"backupSettings", "Writes the runtime's settings in effect to a file."},
};

}  // namespace vlm::storage::backup_functions

/*
 * Brings a table's backup back, either as files of a live table or as rows read straight from the
 * backup directory. Both ways start by loading the backup's file list and metadata and letting a
 * partition spec choose among the partitions the backup holds. A restore then finds or creates the
 * target database and table, compares their layout with the backup's and hands the chosen files to
 * the target store. A read instead scans the backup through a temporary database and store. The
 * layout checks come before the file transfer, so a mismatch throws without replacing any
 * partition.
 */
#include "engine/storage/backup/restore.h"

#include "engine/runtime/session_rights.h"
#include "engine/storage/backup/backup_store.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/partition_admin.h"
#include "engine/storage/partitioned/table_scanner.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine_support/exceptions.h"

namespace vlm::storage::backup {

namespace restore_detail {

// Null, VOID and the literal scalars "%", "*" and "" select everything. Anything else gives false,
// vectors included, and is left to matchPartitions.
bool allPartitions(const ConstantPtr& spec) {
  if (!spec || spec->getType() == DT_VOID) return true;
  if (spec->isScalar() && spec->getCategory() == LITERAL) {
    std::string text = spec->getString();
    return text == "%" || text == "*" || text.empty();
  }
  return false;
}

// The backed-up partitions `spec` names.
std::vector<std::string> chosenPartitions(const DatabaseMeta& dbMeta, const TableMeta& meta, const TableVersion& version,
                                          const ConstantPtr& spec) {
  if (allPartitions(spec)) return partitionsOf(version);
  // A dimension table is taken whole whatever the spec says.
  if (meta.dimension) return partitionsOf(version);
  return matchPartitions(dbMeta, meta, version, spec);
}

// Columns are compared by position, so the same columns in another order do not match. The table's
// name is left out, which lets a backup go into a table of another name.
bool sameColumns(const TableMeta& a, const TableMeta& b) {
  if (a.columns.size() != b.columns.size()) return false;
  for (size_t i = 0; i < a.columns.size(); ++i)
    if (a.columns[i].name != b.columns[i].name || a.columns[i].type != b.columns[i].type ||
        a.columns[i].scale != b.columns[i].scale)
      return false;
  return a.partitionColumns == b.partitionColumns && a.dimension == b.dimension;
}

// Levels are compared in order, so the same levels nested the other way round differ, as do 10
// buckets and 20. Volumes are not compared: they may differ between source and target.
bool sameScheme(const DatabaseMeta& a, const DatabaseMeta& b) {
  if (a.levels.size() != b.levels.size() || a.engine != b.engine) return false;
  // Partitions are known by their directories, which the two layouts name differently.
  if (a.formatVersion != b.formatVersion) return false;
  for (size_t l = 0; l < a.levels.size(); ++l) {
    const SchemeLevel &x = a.levels[l], &y = b.levels[l];
    if (x.kind != y.kind || x.type != y.type || x.buckets != y.buckets) return false;
    // RANGE and LIST partitions are numbered: the numbers must mean the same ranges.
    if ((x.kind == PartitionKind::Range || x.kind == PartitionKind::List) && !x.values->equal(y.values)) return false;
  }
  return true;
}

// What a restore or a read needs of a table's backup.
struct LoadedBackup {
  TableBackup backup;
  DatabaseMeta dbMeta;
  TableMeta meta;
  // Derived from backup.files, so it lists what the backup holds and not what the live table holds
  // now.
  TableVersionPtr version;
};

// The version starts out null because it is computed from the backup, which has to be read first.
LoadedBackup loadedBackup(const std::filesystem::path& backupDir, const std::string& url, const std::string& table) {
  LoadedBackup b{readBackup(backupDir, url, table), readDatabaseMeta(backupDir, url), readTableMeta(backupDir, url, table), {}};
  b.version = b.backup.version();
  return b;
}

}  // namespace restore_detail

using namespace restore_detail;

RestoreOutcome restoreTable(const std::filesystem::path& backupDir, const std::string& url, const std::string& table,
                            const ConstantPtr& spec, const std::string& targetUrl, const std::string& targetTable) {
  // The names bind to LoadedBackup's fields by position: reordering the fields there changes what
  // each name means here and in loadBackup.
  auto [backup, dbMeta, meta, version] = loadedBackup(backupDir, url, table);
  RestoreOutcome outcome;
  outcome.partitions = chosenPartitions(dbMeta, meta, *version, spec);
  std::shared_ptr<Database> db;
  if (Database::exists(targetUrl)) {
    db = Database::open(targetUrl);
  } else {
    // The backup names the volumes of the database it makes: directories the session
    // must be allowed to use, as addVolumes would check them.
    DatabaseMeta fresh = dbMeta;
    for (std::string& volume : fresh.volumes) volume = session_rights::resolvePath("restore", volume).string();
    db = Database::create(targetUrl, fresh);
  }
  // Comes before the table is created, so a database with another scheme does not gain an empty
  // table from a refused restore.
  if (!sameScheme(db->meta(), dbMeta))
    throw RuntimeException("Database '" + targetUrl + "' has another partition scheme or engine than the backup of '" + url + "'.");
  if (!db->hasTable(targetTable)) {
    // Only the name changes; the columns and partition columns are the backup's.
    TableMeta fresh = meta;
    fresh.name = targetTable;
    db->createTable(std::move(fresh));
  }
  std::shared_ptr<TableStore> store = db->table(targetTable);
  if (!sameColumns(store->meta(), meta))
    throw RuntimeException("Table '" + targetTable + "' of database '" + targetUrl + "' has other columns than the backup of table '" +
                           table + "'.");
  std::vector<DataFile> files;
  // With chosen files of 100 and 200 bytes and a third of 50 in another partition, two files are
  // passed on and bytes becomes 300. The sizes are those recorded in the backup.
  for (const BackupFile& f : backup.files)
    if (inPartitions(f.file.partition, outcome.partitions)) {
      files.push_back(f.file);
      outcome.bytes += f.bytes;
    }
  // The paths in `files` are relative to the table's backup directory, so that directory goes
  // along as their root.
  outcome.files = static_cast<long long>(store->restoreFiles(outcome.partitions, files, tableBackupDirectory(backupDir, url, table)));
  // This is a commit of the backed-up table, not of the target. Chosen partitions taken at commits
  // 5 and 8 give 8.
  outcome.seq = backup.takenOf(outcome.partitions).seq;
  return outcome;
}

TablePtr loadBackup(const std::filesystem::path& backupDir, const std::string& url, const std::string& table,
                    const ConstantPtr& spec) {
  auto [backup, dbMeta, meta, version] = loadedBackup(backupDir, url, table);
  ScanRequest request;
  request.partitions = chosenPartitions(dbMeta, meta, *version, spec);
  // When the spec chose nothing, a placeholder name keeps the list given to the scanner from being
  // empty.
  if (request.partitions.empty()) request.partitions.push_back("\x01none");
  // The backup read as a database of its own (never registered, never written).
  Database copy(url, databaseBackupDirectory(backupDir, url), dbMeta);
  // Declared after the database it is built on, so it is destroyed first.
  TableStore store(copy, meta, tableBackupDirectory(backupDir, url, table));
  // The version is passed in, so the scan works from the files the backup lists.
  return TableScanner(store).scan(*version, request);
}

}  // namespace vlm::storage::backup

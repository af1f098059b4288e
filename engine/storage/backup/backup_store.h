// Backups of database tables. A backup of a table is a directory
//   <backupDir>/<dbName>/_database.meta      the database's metadata
//   <backupDir>/<dbName>/<table>/_table.meta  the table's metadata
//   <backupDir>/<dbName>/<table>/_backup.meta the commit sequence, and per file its
//                                             entry, size, CRC32C and the commit its
//                                             partition was taken at (written last)
//   <backupDir>/<dbName>/<table>/<partition>/part-....parquet  copies of the files
// holding the files of one committed version of the table: committed files never
// change, so copying the files a version names gives the table exactly as it was at
// that commit, whatever commits happen meanwhile (in this process, superseded files
// are kept until the copy ends; a file another process removes restarts the copy from
// a newer version). _backup.meta is replaced last, so a backup that stops part way
// leaves the previous one readable. A later backup of the same table replaces it (of
// the partitions it covers), copying only files the backup does not hold yet; the
// partitions it leaves out keep the commit and time they were taken at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/partitioned/database_meta.h"
#include "engine/storage/partitioned/table_meta.h"
#include "engine/storage/partitioned/table_version.h"

namespace vlm::storage {

class Database;
class TableStore;

namespace backup {

// When a partition was backed up: the table's commit the copy holds, and the time.
struct Taken {
  long long seq = 0;
  long long at = 0;  // epoch ms
};

struct BackupFile {
  DataFile file;  // path relative to the table's backup directory
  long long bytes = 0;
  uint32_t crc = 0;
  Taken taken;  // of the file's partition
};

struct TableBackup {
  std::string url;
  std::string table;
  Taken taken;  // of the last backup that took a partition
  std::vector<BackupFile> files;

  std::string encode() const;
  static TableBackup decode(const std::string& bytes, const std::string& path);
  // The files as a table version (for choosing partitions and reading).
  TableVersionPtr version() const;
  // The latest commit and time at which one of `partitions` was taken; the backup's
  // own when it holds none of them.
  Taken takenOf(const std::vector<std::string>& partitions) const;
};

// <backupDir>/<dbName> and <backupDir>/<dbName>/<table>, names checked.
std::string databaseBackupDirectory(const std::filesystem::path& backupDir, const std::string& url);
std::string tableBackupDirectory(const std::filesystem::path& backupDir, const std::string& url, const std::string& table);

struct BackupOutcome {
  long long seq = 0;
  size_t files = 0;    // files the backup holds for the partitions taken
  size_t copied = 0;   // files copied this time
  long long bytes = 0; // bytes copied this time
};

// Backs up the files of `partitions` (empty: all) of a table; with `force` every file
// is copied again.
BackupOutcome backupTable(const std::filesystem::path& backupDir, Database& database, TableStore& table,
                          const std::vector<std::string>& partitions, bool force);

// The tables of a database that `backupDir` holds, and one table's backup.
std::vector<std::string> backedUpTables(const std::filesystem::path& backupDir, const std::string& url);
TableBackup readBackup(const std::filesystem::path& backupDir, const std::string& url, const std::string& table);
DatabaseMeta readDatabaseMeta(const std::filesystem::path& backupDir, const std::string& url);
TableMeta readTableMeta(const std::filesystem::path& backupDir, const std::string& url, const std::string& table);

struct FileProblem {
  std::string table, partition, file, status;  // status: "corrupted" or "missing"
  long long expected = 0, actual = 0;          // CRC32C
};
// Checks every file of the backups of `tables` against its size and CRC32C.
std::vector<FileProblem> checkBackup(const std::filesystem::path& backupDir, const std::string& url,
                                     const std::vector<std::string>& tables);

}  // namespace backup
}  // namespace vlm::storage

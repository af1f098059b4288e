// A database on disk (dfs://<name> under the data root) as this process sees it. There
// is one Database object per database per process: every database(path) and loadTable
// hands out references to it, so that all sessions see one version of each table.
//
// Layout: <dataRoot>/<name>/_database.meta, _LOCK (held by the one process that
// writes), and a directory per table. Dropped tables and databases are first renamed
// to ".dropped-<name>-<epochMs>" and then deleted.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/fs/files.h"
#include "engine/storage/partitioned/database_meta.h"
#include "engine/storage/partitioned/table_meta.h"

namespace vlm::storage {

class TableStore;

class Database : public std::enable_shared_from_this<Database> {
 public:
  // The open database at `url`: "Database '<url>' does not exist." when there is none.
  static std::shared_ptr<Database> open(const std::string& url);
  // Creates it: "Database '<url>' already exists."; nothing is left behind on failure.
  static std::shared_ptr<Database> create(const std::string& url, DatabaseMeta meta);
  static bool exists(const std::string& url);
  // The databases this process has open, and the URLs of every database under the data
  // root (by name).
  static std::vector<std::shared_ptr<Database>> openDatabases();
  static std::vector<std::string> allUrls();
  // Removes the database and its directory. `beforeRemoval` runs once the drop is
  // sure to proceed (the database exists and this process holds its write lock) and
  // before anything is removed; when it throws, nothing is dropped. What it returns is
  // kept until the directory has been renamed away for good.
  using DropGuard = std::shared_ptr<void>;
  static void drop(const std::string& url, const std::function<DropGuard()>& beforeRemoval = {});
  // The engine runtime stops: every open database lets go of its lock, and objects
  // that still refer to one refuse further use.
  static void closeAll();

  Database(std::string url, std::string directory, DatabaseMeta meta);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& url() const noexcept { return url_; }
  const std::string& directory() const noexcept { return directory_; }
  // The metadata as last written. A reference stays valid while the database is open,
  // also after updateMeta replaces it.
  const DatabaseMeta& meta() const noexcept { return *meta_.load(); }
  // Changes the metadata and writes it durably (under the write lock); readers that
  // took the old metadata keep it.
  void updateMeta(const std::function<void(DatabaseMeta&)>& change);

  // A new table (its name checked, its directory and _table.meta written).
  std::shared_ptr<TableStore> createTable(TableMeta meta);
  // An existing table: "Table '<t>' does not exist in database '<url>'."
  std::shared_ptr<TableStore> table(const std::string& name);
  bool hasTable(const std::string& name);
  // The tables this process has loaded.
  std::vector<std::shared_ptr<TableStore>> openTables();
  // Table names in creation order.
  std::vector<std::string> tableNames();
  void dropTable(const std::string& name);
  // Renames a table (its directory, then its metadata); objects of the old name are
  // refused afterwards.
  void renameTable(const std::string& name, const std::string& newName);

  // Takes _LOCK for this process's writes (once; it is held while the database is
  // open): "Database '<url>' is being written by another process." when another holds
  // it. The first time, tables opened so far are cleaned of what a crash left.
  void acquireWriteLock();
  bool holdsWriteLock();
  // Refuses use after the database was dropped ("Database '<url>' does not exist.")
  // or the runtime stopped ("The engine runtime has been stopped.").
  void checkLive() const;

 private:
  // The directory of a table, confined to the data root.
  std::string tableDirectory(const std::string& name) const;
  std::shared_ptr<TableStore> loadTable(const std::string& name);

  std::string url_;
  std::string directory_;
  std::atomic<const DatabaseMeta*> meta_;
  std::vector<std::unique_ptr<const DatabaseMeta>> metaVersions_;  // every version handed out
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TableStore>> tables_;
  FileLock lock_;
  enum class State { Open, Dropped, Stopped };
  std::atomic<State> state_{State::Open};
};

// The directory name of a dfs:// URL, checked: "Invalid database name '<url>'.".
std::string databaseNameOf(const std::string& url);

}  // namespace vlm::storage

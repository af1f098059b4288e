// A database on disk (dfs://<name> under the data root) as this process sees it. There
// is one Database object per database per process: every database(path) and loadTable
// hands out references to it, so that all sessions see one version of each table.
//
// Layout: <dataRoot>/<name>/_database.meta, _LOCK, and a directory per table. Dropped
// tables and databases are first renamed to ".dropped-<name>-<epochMs>" and then
// deleted.
//
// Processes: any number read a database; a process writes it only while it holds
// _LOCK, which it takes for each write (an append, a DDL statement, an administration
// step) and lets go when the write ends, so processes take turns and an idle process
// holds nothing. A process that finds the lock taken waits for it, up to the start-up
// option -dbWriteTimeout (seconds, default 30). The lock file's first byte records
// whether a write is under way: a process that takes the lock and finds it set knows
// that the last writer died mid-write, and cleans up what it left first.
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

  // While a WriteLock lives, this process may write the database. The first one of the
  // process takes _LOCK, waiting while another process writes (inside a
  // BlockingRegion), up to the write timeout: "Database '<url>' is being written by
  // another process. Waited <n> seconds for it to finish."; the last one lets it go.
  // Taking it reloads the metadata (another process may have changed it) and, after a
  // writer died mid-write, cleans every table of what it left.
  class WriteLock {
   public:
    explicit WriteLock(Database& database);
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

   private:
    Database& database_;
  };
  // Whether this process holds _LOCK now.
  bool holdsWriteLock();
  // Refuses use after the database was dropped ("Database '<url>' does not exist.")
  // or the runtime stopped ("The engine runtime has been stopped.").
  void checkLive() const;

 private:
  // The directory of a table, confined to the data root.
  std::string tableDirectory(const std::string& name) const;
  std::shared_ptr<TableStore> loadTable(const std::string& name);
  // Takes _LOCK for the process, or counts one more holder; `waitMs` < 0 waits up to the
  // write timeout, else that long (false when it was not taken in time and `waitMs` >=
  // 0; a refusal when -1).
  bool enterWriting(long long waitMs);
  void leaveWriting();
  // Cleans every table of the database of what an interrupted write left (the lock
  // held).
  void cleanUpAfterCrash();

  std::string url_;
  std::string directory_;
  std::atomic<const DatabaseMeta*> meta_;
  std::vector<std::unique_ptr<const DatabaseMeta>> metaVersions_;  // every version handed out
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TableStore>> tables_;
  std::mutex writersMutex_;  // taking and letting go of _LOCK
  int writers_ = 0;          // WriteLocks of this process alive
  FileLock lock_;
  enum class State { Open, Dropped, Stopped };
  std::atomic<State> state_{State::Open};
};

// The directory name of a dfs:// URL, checked: "Invalid database name '<url>'.".
std::string databaseNameOf(const std::string& url);

}  // namespace vlm::storage

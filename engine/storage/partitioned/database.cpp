/*
 * Opens, creates, renames and drops databases and their tables on disk, and makes processes take
 * turns at writing them. A registry maps each directory to its live object, so a second open of a
 * URL shares the first one's metadata and table stores. Changes to an existing database run under
 * a WriteLock: enterWriting takes the lock file for the first holder, sets its marker, rereads the
 * metadata and cleans up after an unfinished write, and leaveWriting lets go for the last holder.
 * The mutexes nest in one order, writersMutex_ before mutex_, so a WriteLock must be taken before
 * mutex_.
 */
#include "engine/storage/partitioned/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/runtime/blocking_region.h"
#include "engine/runtime/storage_settings.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/storage/fs/names.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

namespace database_detail {

namespace fs = std::filesystem;

// kUrlPrefix and kDroppedPrefix must stay arrays: their lengths are taken as sizeof minus one for
// the closing NUL (6 and 9), and sizeof of a pointer would give something else.
constexpr char kUrlPrefix[] = "dfs://";
constexpr char kMetaName[] = "_database.meta";
constexpr char kTableMetaName[] = "_table.meta";
constexpr char kLockName[] = "_LOCK";
constexpr char kDroppedPrefix[] = ".dropped-";

// Held through the whole of open and create, so two threads can't both build an object for one
// directory. It isn't recursive: code that holds it must not call a function that takes it.
std::mutex registryMutex;

// Open databases by directory; the caller holds registryMutex. The first use installs
// the runtime's shutdown hook that closes them.
std::map<std::string, std::weak_ptr<Database>>& registry() {
  // Weak pointers leave the lifetime to the users: when the last reference goes, the object is
  // destroyed and the next open reads the metadata from disk again.
  static std::map<std::string, std::weak_ptr<Database>> open;
  static bool hookInstalled = false;
  if (!hookInstalled) {
    VelmoraLib::addShutdownHook([] { Database::closeAll(); });
    hookInstalled = true;
  }
  return open;
}

std::string directoryOf(const std::string& url) {
  std::string name = databaseNameOf(url);
  return confinedPath(storage_settings::dataRoot(), {name}, "database", url);
}

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a symbolic link to a file counts as no file. Errors,
  // such as a missing parent directory, give false instead of throwing.
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Deletes what earlier drops left: ".dropped-*" directories under `directory`.
void removeDropped(const std::string& directory) {
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.compare(0, sizeof(kDroppedPrefix) - 1, kDroppedPrefix) == 0) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

// The first byte of _LOCK: '1' while a write is under way, '0' once it ended. A lock
// file without it (never written, or written by an older version) counts as a write
// under way, so the first writer cleans up.
constexpr char kWriting = '1';
constexpr char kIdle = '0';

// Whether the write marker of the lock file open at `fd` says a write is under way.
bool markedWriting(int fd) {
  char c = 0;
  return ::pread(fd, &c, 1, 0) != 1 || c != kIdle;
}

// With `sync` the byte is forced to disk before the call returns, which matters when the marker
// has to be there before the data it warns about.
void setMarker(int fd, char value, bool sync, const std::string& path) {
  if (::pwrite(fd, &value, 1, 0) != 1) throwFileError("Writing", path);
  if (sync) syncData(fd, path);
}

// Whether the lock file of a database says a write is under way (read without the
// lock: a hint only).
bool lockFileSaysWriting(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  FileHandle file(fd);
  return markedWriting(file.get());
}

// Renames `path` (in `parent`) to a ".dropped-<name>-<epochMs>" directory and syncs the
// parent so the rename is durable; gives the new path.
std::string renameDatabaseAway(const std::string& parent, const std::string& path, const std::string& name) {
  // The new name stays in the same parent, so the rename is a single step within one file system.
  // A table trades dropped at time 5000 becomes .dropped-trades-5000.
  std::string away = parent + "/" + kDroppedPrefix + name + "-" + std::to_string(Util::getEpochTime());
  std::error_code ec;
  fs::rename(path, away, ec);
  if (ec) throw RuntimeException("Can't remove '" + path + "': " + ec.message() + ".");
  syncDirectory(parent);
  return away;
}

// Renames `path` away, then deletes it.
void dropDirectory(const std::string& parent, const std::string& path, const std::string& name) {
  std::error_code ec;
  // Only the rename can fail the drop. A deletion that stops halfway leaves a directory under the
  // dropped name, which a later removeDropped on this parent finishes.
  fs::remove_all(renameDatabaseAway(parent, path, name), ec);
}

}  // namespace database_detail

using namespace database_detail;

std::string databaseNameOf(const std::string& url) {
  const size_t n = sizeof(kUrlPrefix) - 1;
  if (url.compare(0, n, kUrlPrefix) != 0 || !isDatabaseName(url.substr(n)))
    throw RuntimeException("Invalid database name '" + url + "'.");
  return url.substr(n);
}

Database::Database(std::string url, std::string directory, DatabaseMeta meta)
    : url_(std::move(url)), directory_(std::move(directory)) {
  // Every version stays here for the life of the object, because meta() hands out plain
  // references; the atomic pointer lets readers find the newest one without mutex_.
  metaVersions_.push_back(std::make_unique<const DatabaseMeta>(std::move(meta)));
  meta_.store(metaVersions_.back().get());
}

void Database::updateMeta(const std::function<void(DatabaseMeta&)>& change) {
  // Must come before mutex_, which enterWriting locks itself to reload the metadata. Once the lock
  // is held, meta() includes what another process last wrote, so the copy below doesn't undo it.
  WriteLock writing(*this);
  std::lock_guard<std::mutex> guard(mutex_);
  checkLive();
  auto next = std::make_unique<DatabaseMeta>(meta());
  change(*next);
  // The file is replaced before the new version is published: when `change`, the encoding or the
  // write throws, memory still shows the old metadata.
  atomicReplaceFile(directory_ + "/" + kMetaName, next->encode());
  metaVersions_.push_back(std::move(next));
  meta_.store(metaVersions_.back().get());
}

Database::~Database() = default;

std::shared_ptr<Database> Database::open(const std::string& url) {
  std::string dir = directoryOf(url);
  std::lock_guard<std::mutex> guard(registryMutex);
  // Indexing adds an empty entry for an unknown directory, so lock() gives null for that as well
  // as for a destroyed object. A dropped or stopped object that someone still holds is passed over
  // and replaced below.
  if (auto db = registry()[dir].lock(); db && db->state_ == State::Open) return db;
  std::string metaPath = dir + "/" + kMetaName;
  if (!isRegularFile(metaPath)) throw RuntimeException("Database '" + url + "' does not exist.");
  auto db = std::make_shared<Database>(url, dir, DatabaseMeta::decode(readWholeFile(metaPath), metaPath));
  registry()[dir] = db;
  return db;
}

std::shared_ptr<Database> Database::create(const std::string& url, DatabaseMeta meta) {
  std::string dir = directoryOf(url);
  std::lock_guard<std::mutex> guard(registryMutex);
  std::string metaPath = dir + "/" + kMetaName;
  if (isRegularFile(metaPath)) throw RuntimeException("Database '" + url + "' already exists.");
  std::string root = storage_settings::dataRoot();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) throw RuntimeException("Can't create the data root '" + root + "': " + ec.message() + ".");
  removeDropped(root);
  // An existing directory gives false without an error, for instance after a creation that stopped
  // before writing its metadata. It is then reused, and a failure below doesn't delete it.
  bool made = fs::create_directory(dir, ec);
  if (ec) throw RuntimeException("Can't create the database directory '" + dir + "': " + ec.message() + ".");
  try {
    syncDirectory(root);
    meta.createdAt = Util::getEpochTime();
    // Written last because this file is what exists and open go by: until it is there, the
    // directory doesn't count as a database.
    atomicReplaceFile(metaPath, meta.encode());
  } catch (...) {
    if (made) fs::remove_all(dir, ec);
    throw;
  }
  auto db = std::make_shared<Database>(url, dir, std::move(meta));
  registry()[dir] = db;
  return db;
}

bool Database::exists(const std::string& url) { return isRegularFile(directoryOf(url) + "/" + kMetaName); }

void Database::drop(const std::string& url, const std::function<DropGuard()>& beforeRemoval) {
  std::string dir = directoryOf(url);
  std::shared_ptr<Database> db;
  {
    std::lock_guard<std::mutex> guard(registryMutex);
    db = registry()[dir].lock();
  }
  if (!db || db->state_ != State::Open) db = open(url);
  // `db` is declared earlier and so outlives this lock. The destructor can still write the marker
  // through the open descriptor, which stays usable after the lock file was moved and deleted.
  WriteLock writing(*db);
  DropGuard kept = beforeRemoval ? beforeRemoval() : nullptr;
  {
    std::lock_guard<std::mutex> guard(db->mutex_);
    db->state_ = State::Dropped;
    for (auto& [name, table] : db->tables_) table->markDropped();
    db->tables_.clear();
  }
  {
    std::lock_guard<std::mutex> guard(registryMutex);
    registry().erase(dir);
  }
  std::string away = renameDatabaseAway(storage_settings::dataRoot(), dir, databaseNameOf(url));
  kept.reset();
  std::error_code ec;
  fs::remove_all(away, ec);
}

void Database::closeAll() {
  // Strong references are copied out so that registryMutex is free again before the waiting
  // starts, and so that each database lives until its tables are done.
  std::vector<std::shared_ptr<Database>> open;
  {
    std::lock_guard<std::mutex> guard(registryMutex);
    for (auto& [dir, weak] : registry())
      if (auto db = weak.lock()) open.push_back(db);
    registry().clear();
  }
  for (const auto& db : open) {
    std::vector<std::shared_ptr<TableStore>> tables;
    {
      std::lock_guard<std::mutex> guard(db->mutex_);
      // Set before the waiting, so that later calls of enterWriting are refused, even those that
      // would only add a holder.
      db->state_ = State::Stopped;
      for (auto& [name, table] : db->tables_) tables.push_back(table);
    }
    // Waits for appends under way; their end lets go of the lock.
    for (auto& table : tables) table->markDropped();
  }
}

void Database::checkLive() const {
  switch (state_.load()) {
    case State::Open: return;
    case State::Dropped: throw RuntimeException("Database '" + url_ + "' does not exist.");
    case State::Stopped: throw RuntimeException("The engine runtime has been stopped.");
  }
}

std::string Database::tableDirectory(const std::string& name) const {
  checkIdentifierName("table", name);
  return confinedPath(storage_settings::dataRoot(), {databaseNameOf(url_), name}, "table", name);
}

Database::WriteLock::WriteLock(Database& database) : database_(database) { database_.enterWriting(-1); }

Database::WriteLock::~WriteLock() { database_.leaveWriting(); }

bool Database::enterWriting(long long waitMs) {
  // Kept for the whole wait, so other threads of this process queue here instead of competing for
  // the file lock.
  auto guard = lockBlocking(writersMutex_);
  checkLive();
  // Holders may be different threads: the lock file keeps out other processes only, and order
  // within this process is up to mutex_.
  if (writers_ > 0) {
    ++writers_;
    return true;
  }
  std::string path = directory_ + "/" + kLockName;
  long long limitMs = waitMs >= 0 ? waitMs : storage_settings::dbWriteTimeoutSeconds() * 1000;
  if (!lock_.tryLock(path, FileLock::Mode::Exclusive)) {
    // Another process writes: its write ends soon, so look again after short pauses.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Pauses double from 1 ms to 16 and then stay at 20. With `waitMs` 0 the deadline has already
    // come, so one more try is made and false is given without sleeping.
    auto pause = std::chrono::milliseconds(1);
    BlockingRegion region;
    while (!lock_.tryLock(path, FileLock::Mode::Exclusive)) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        if (waitMs >= 0) return false;
        throw RuntimeException("Database '" + url_ + "' is being written by another process. Waited " +
                               std::to_string(limitMs / 1000) + " seconds for it to finish.");
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  try {
    // The old marker must be read before it is overwritten. The new one is synced before any data
    // changes, so that even a power loss during the write leaves a trace for the next writer.
    bool interrupted = markedWriting(lock_.descriptor());
    setMarker(lock_.descriptor(), kWriting, true, path);
    {
      // Another process may have changed the metadata since this one read it.
      std::lock_guard<std::mutex> metaGuard(mutex_);
      std::string metaPath = directory_ + "/" + kMetaName;
      if (isRegularFile(metaPath)) {
        metaVersions_.push_back(std::make_unique<const DatabaseMeta>(DatabaseMeta::decode(readWholeFile(metaPath), metaPath)));
        meta_.store(metaVersions_.back().get());
      }
    }
    // Runs without mutex_, which cleanUpAfterCrash and tableNames lock themselves. If it throws,
    // the file lock is released with the marker still set, so the next writer tries the cleaning
    // again.
    if (interrupted) cleanUpAfterCrash();
  } catch (...) {
    lock_.unlock();
    throw;
  }
  writers_ = 1;
  return true;
}

void Database::leaveWriting() {
  auto guard = lockBlocking(writersMutex_);
  if (writers_ == 0 || --writers_ > 0) return;
  try {
    // Not synced: if a power loss undoes this byte, the cost is one needless cleaning.
    setMarker(lock_.descriptor(), kIdle, false, directory_ + "/" + kLockName);
  } catch (const RuntimeException&) {
    // The next writer then cleans up once more, which finds nothing to do.
  }
  lock_.unlock();
}

void Database::cleanUpAfterCrash() {
  removeDropped(directory_);
  std::vector<std::shared_ptr<TableStore>> tables;
  // Loaded tables keep their store; the others get one that is registered, so a later loadTable
  // shares it. The cleaning itself waits until the loop has ended and mutex_ is free.
  for (const std::string& name : tableNames()) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = tables_.find(name);
    if (it != tables_.end()) {
      tables.push_back(it->second);
      continue;
    }
    std::string dir = tableDirectory(name), path = dir + "/" + kTableMetaName;
    TableMeta meta = TableMeta::decode(readWholeFile(path), path);
    meta.name = name;
    auto table = std::make_shared<TableStore>(*this, std::move(meta), dir);
    tables_[name] = table;
    tables.push_back(table);
  }
  for (auto& table : tables) table->cleanUp();
}

bool Database::holdsWriteLock() {
  auto guard = lockBlocking(writersMutex_);
  return writers_ > 0;
}

std::shared_ptr<TableStore> Database::createTable(TableMeta meta) {
  std::string dir = tableDirectory(meta.name);
  WriteLock writing(*this);
  std::lock_guard<std::mutex> guard(mutex_);
  checkLive();
  if (isRegularFile(dir + "/" + kTableMetaName))
    throw RuntimeException("Table '" + meta.name + "' already exists in database '" + url_ + "'.");
  // The new table is numbered one above the highest on disk: after 1, 2 and 5 comes 6. If 5 is
  // dropped first, the next gets 3, which still sorts last in tableNames.
  long long seq = 0;
  std::error_code ec;
  for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string path = it->path().string() + "/" + kTableMetaName;
    if (isRegularFile(path)) seq = std::max(seq, TableMeta::decode(readWholeFile(path), path).creationSeq);
  }
  meta.creationSeq = seq + 1;
  bool made = fs::create_directory(dir, ec);
  if (ec) throw RuntimeException("Can't create the table directory '" + dir + "': " + ec.message() + ".");
  try {
    syncDirectory(directory_);
    atomicReplaceFile(dir + "/" + kTableMetaName, meta.encode());
  } catch (...) {
    if (made) fs::remove_all(dir, ec);
    throw;
  }
  auto table = std::make_shared<TableStore>(*this, std::move(meta), dir);
  // `meta` was moved into the store, so the name is read back from there.
  tables_[table->meta().name] = table;
  return table;
}

std::shared_ptr<TableStore> Database::loadTable(const std::string& name) {
  std::string dir = tableDirectory(name);
  std::shared_ptr<TableStore> table;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    checkLive();
    if (auto it = tables_.find(name); it != tables_.end()) return it->second;
    std::string path = dir + "/" + kTableMetaName;
    if (!isRegularFile(path)) throw RuntimeException("Table '" + name + "' does not exist in database '" + url_ + "'.");
    TableMeta meta = TableMeta::decode(readWholeFile(path), path);
    meta.name = name;  // a rename that stopped before rewriting the metadata
    table = std::make_shared<TableStore>(*this, std::move(meta), dir);
    // Registered before the clean-up below, so that cleanUpAfterCrash finds this store instead of
    // making a second one. That step runs after mutex_ is released, and asks holdsWriteLock first
    // because this process's own writes set the marker too.
    tables_[name] = table;
  }
  // A writer that died mid-write left files that outside readers would see: clean up
  // now when no other process writes (taking the lock does it).
  if (!holdsWriteLock() && lockFileSaysWriting(directory_ + "/" + kLockName) && enterWriting(0)) leaveWriting();
  return table;
}

std::shared_ptr<TableStore> Database::table(const std::string& name) { return loadTable(name); }

bool Database::hasTable(const std::string& name) {
  std::string dir = tableDirectory(name);
  std::lock_guard<std::mutex> guard(mutex_);
  checkLive();
  return tables_.count(name) || isRegularFile(dir + "/" + kTableMetaName);
}

std::vector<std::string> Database::tableNames() {
  std::lock_guard<std::mutex> guard(mutex_);
  checkLive();
  std::vector<std::pair<long long, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!isIdentifierName(name)) continue;
    if (auto t = tables_.find(name); t != tables_.end()) {
      found.emplace_back(t->second->meta().creationSeq, name);
      continue;
    }
    std::string path = it->path().string() + "/" + kTableMetaName;
    // Plain files such as _LOCK fall out here at the latest, since no file can lie beneath them.
    if (isRegularFile(path)) found.emplace_back(TableMeta::decode(readWholeFile(path), path).creationSeq, name);
  }
  // Pairs compare by creation number and then by name, which settles equal numbers.
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [seq, name] : found) names.push_back(name);
  return names;
}

void Database::dropTable(const std::string& name) {
  std::string dir = tableDirectory(name);
  if (!hasTable(name)) throw RuntimeException("Table '" + name + "' does not exist in database '" + url_ + "'.");
  WriteLock writing(*this);
  std::shared_ptr<TableStore> table;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (auto it = tables_.find(name); it != tables_.end()) {
      table = it->second;
      tables_.erase(it);
    }
  }
  // Called after mutex_ is released, because markDropped can wait for appends under way. A table
  // that was never loaded has no store to mark.
  if (table) table->markDropped();
  dropDirectory(directory_, dir, name);
}

}  // namespace vlm::storage

namespace vlm::storage {

std::vector<std::shared_ptr<Database>> Database::openDatabases() {
  std::lock_guard<std::mutex> guard(registryMutex);
  std::vector<std::shared_ptr<Database>> out;
  for (auto& [dir, weak] : registry())
    if (auto db = weak.lock(); db && db->state_.load() == State::Open) out.push_back(db);
  return out;
}

std::vector<std::string> Database::allUrls() {
  std::vector<std::string> out;
  std::error_code ec;
  // Reads the disk and not the registry, so databases this process never opened are listed too. A
  // missing data root gives an empty list.
  for (fs::directory_iterator it(storage_settings::dataRoot(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isDatabaseName(name) && isRegularFile(it->path().string() + "/" + kMetaName)) out.push_back(kUrlPrefix + name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::shared_ptr<TableStore>> Database::openTables() {
  // Doesn't call checkLive, so it also answers after the runtime stopped; after a drop the list is
  // empty.
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::shared_ptr<TableStore>> out;
  for (auto& [name, table] : tables_) out.push_back(table);
  return out;
}

void Database::renameTable(const std::string& name, const std::string& newName) {
  std::string from = tableDirectory(name), to = tableDirectory(newName);
  if (!hasTable(name)) throw RuntimeException("Table '" + name + "' does not exist in database '" + url_ + "'.");
  if (hasTable(newName)) throw RuntimeException("Table '" + newName + "' already exists in database '" + url_ + "'.");
  WriteLock writing(*this);
  std::shared_ptr<TableStore> table;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (auto it = tables_.find(name); it != tables_.end()) {
      table = it->second;
      tables_.erase(it);
    }
  }
  // The old store is retired before its directory moves, and none is made for the new name: the
  // next loadTable builds one from the moved directory.
  if (table) table->markDropped();
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw RuntimeException("Can't rename table '" + name + "': " + ec.message() + ".");
  syncDirectory(directory_);
  std::string path = to + "/" + kTableMetaName;
  TableMeta meta = TableMeta::decode(readWholeFile(path), path);
  meta.name = newName;
  // Comes after the directory move, so a stop in between leaves the old name in this file;
  // loadTable and cleanUpAfterCrash therefore take the name from the directory.
  atomicReplaceFile(path, meta.encode());
}

}  // namespace vlm::storage

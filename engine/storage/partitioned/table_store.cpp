/*
 * Hands out committed versions of one table, runs reads against them and sweeps away files that no
 * commit names. A read goes through readLatest, which takes a version and starts again on a newer
 * one when a file has gone in the meantime. The current version sits under versionMutex_, the
 * whole table kept by materialise under cacheMutex_, and neither lock is held while the log or
 * data files are read. cleanUp publishes a version rebuilt from the log before it judges which
 * files to delete.
 */
#include "engine/storage/partitioned/table_store.h"

#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "engine/runtime/blocking_region.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/scan_cache.h"
#include "engine/storage/partitioned/table_scanner.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

namespace table_store_detail {

namespace fs = std::filesystem;

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }
// The size test must come first: sizes are unsigned, so s.size() - n would wrap round for a suffix
// longer than s.
bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace table_store_detail

using namespace table_store_detail;

std::atomic<long long> TableStore::filesScanned_{0};

TableStore::TableStore(Database& database, TableMeta meta, std::string directory)
    : database_(database), meta_(std::move(meta)), directory_(std::move(directory)), log_(directory_ + "/_log"),
      scanCache_(std::make_unique<ScanCache>()) {}

TableStore::~TableStore() = default;

void TableStore::checkLive() const {
  database_.checkLive();
  if (dropped_) throw RuntimeException("Table '" + meta_.name + "' does not exist in database '" + database_.url() + "'.");
}

// Waits for the writers' mutex, so the flag is not set while a writer holds it. checkLive reads
// the flag without that mutex, which is why it is atomic.
void TableStore::markDropped() {
  auto lock = lockBlocking(writerMutex_);
  dropped_ = true;
}

TableVersionPtr TableStore::version() {
  checkLive();
  TableVersionPtr known;
  {
    std::lock_guard<std::mutex> guard(versionMutex_);
    known = version_;
  }
  // The process that writes the database commits every change itself.
  if (known && log_.writable()) return known;
  TableVersionPtr latest = log_.refresh(known);
  std::lock_guard<std::mutex> guard(versionMutex_);
  // Threads may refresh at once and finish in any order, so only a higher seq replaces the
  // version: a thread that arrives with 7 after another stored 8 leaves 8 in place and returns it.
  if (!version_ || latest->seq > version_->seq) version_ = latest;
  return version_;
}

void TableStore::readLatest(const std::function<void(const TableVersionPtr&)>& read) {
  for (TableVersionPtr v = version();;) {
    try {
      read(v);
      return;
    } catch (const FileGoneException& e) {
      // A writer deletes what a commit superseded only once that commit is in the log,
      // so the latest version is newer and no longer names the file; when it still
      // does, the file is lost.
      TableVersionPtr latest = version();
      bool named = false;
      // The exception carries the place on disk, not the path in the log, so each logged path is
      // resolved before comparing.
      for (const DataFilePtr& f : latest->files) named = named || filePath(f->path) == e.path();
      // A read that failed at seq 12 runs again at 14 if 14 no longer names the file. If the
      // latest is still 12 the exception goes on, so the loop cannot spin on one version.
      if (named || latest->seq <= v->seq) throw;
      v = std::move(latest);
    }
  }
}

TablePtr TableStore::scan(const ScanRequest& request) {
  TablePtr out;
  readLatest([&](const TableVersionPtr& v) { out = TableScanner(*this).scan(*v, request); });
  return out;
}

// Stores the version without comparing seq, unlike version(), so the caller must pass the newest
// one.
void TableStore::publish(TableVersionPtr version) {
  std::lock_guard<std::mutex> guard(versionMutex_);
  version_ = std::move(version);
}

void TableStore::cleanUp() {
  // A fresh look at the log (cutting a torn tail) decides which files are committed.
  log_.repairTail();
  TableVersionPtr current = log_.refresh(TableVersionPtr());
  publish(current);
  std::unordered_set<std::string> committed;
  for (const DataFilePtr& f : current->files) committed.insert(f->path);
  std::error_code ec;
  // Paths are gathered first and removed after both walks, because deleting entries under a
  // running directory iterator makes what it visits next unspecified.
  std::vector<fs::path> doomed;
  for (fs::recursive_directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (it.depth() == 0 && name == "_log") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(ec)) {
      if (startsWith(name, ".dropped-")) {
        doomed.push_back(it->path());
        // The directory is removed whole, so its contents need not be listed one by one.
        it.disable_recursion_pending();
      }
      continue;
    }
    std::string relative = fs::relative(it->path(), directory_, ec).generic_string();
    bool unfinished = startsWith(name, ".part-") && endsWith(name, ".tmp");
    // Both prefix and suffix must match, so files such as _table.meta are never taken for orphans.
    // The relative path uses forward slashes to compare equal to the paths in the log.
    bool orphan = startsWith(name, "part-") && endsWith(name, ".parquet") && !committed.count(relative);
    if (unfinished || orphan) doomed.push_back(it->path());
  }
  // Volumes: copies that a move left before its commit, and unfinished copies.
  const std::vector<std::string>& volumes = database_.meta().volumes;
  for (size_t k = 0; k < volumes.size(); ++k) {
    std::string root = volumeDirectory(k);
    // A walk that fails, for instance where the table has no directory on this volume, ends alone
    // and the next volume is still visited.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec)) continue;
      std::string name = it->path().filename().string();
      std::string relative = "@" + std::to_string(k) + "/" + fs::relative(it->path(), root, ec).generic_string();
      bool unfinished = startsWith(name, ".part-") && endsWith(name, ".tmp");
      bool orphan = startsWith(name, "part-") && endsWith(name, ".parquet") && !committed.count(relative);
      if (unfinished || orphan) doomed.push_back(it->path());
    }
    ec.clear();
  }
  for (const fs::path& p : doomed) fs::remove_all(p, ec);
}

std::vector<int> TableStore::columnPositions(const std::vector<std::string>& names) const {
  std::vector<int> out;
  for (const std::string& n : names) {
    int i = meta_.columnIndex(n);
    if (i < 0) throw RuntimeException("Column '" + n + "' does not exist in table '" + meta_.name + "'.");
    out.push_back(i);
  }
  return out;
}

TablePtr TableStore::materialise() {
  TablePtr whole;
  // Stays -1 when the kept table is returned, which tells the code below that there is nothing new
  // to store.
  long long seq = -1;
  // Kept under the commit it was read at, which may be newer than the one first taken.
  readLatest([&](const TableVersionPtr& v) {
    {
      std::lock_guard<std::mutex> guard(cacheMutex_);
      if (cached_ && cachedSeq_ == v->seq) {
        whole = cached_;
        return;
      }
    }
    whole = TableScanner(*this).scan(*v, ScanRequest());
    seq = v->seq;
  });
  if (seq < 0) return whole;
  std::lock_guard<std::mutex> guard(cacheMutex_);
  cached_ = whole;
  cachedSeq_ = seq;
  return whole;
}

}  // namespace vlm::storage

// The administration side of a database table: dropping partitions, retention and
// column comments.
#include <cstdio>
#include <mutex>

#include "engine/runtime/blocking_region.h"
#include "engine/storage/fs/files.h"
#include "engine/storage/fs/names.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/partition_admin.h"
#include "engine/storage/partitioned/scan_cache.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/storage/partitioned/table_writer.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"

namespace vlm::storage {

// An empty list returns before a TableWriter is made, which is the usual end of applyRetention
// when nothing has expired.
size_t TableStore::dropPartitions(const std::vector<std::string>& partitions) {
  if (partitions.empty()) return 0;
  return TableWriter(*this).dropPartitions(partitions);
}

void TableStore::applyRetention() {
  const DatabaseMeta& db = database_.meta();
  if (db.retentionHours <= 0 || meta_.dimension) return;
  // Hours become milliseconds: 48 hours are 172,800,000. The LL suffix keeps the product in 64
  // bits, since 1,000 hours already exceed a 32-bit int.
  long long cutoff = Util::getEpochTime() - db.retentionHours * 3600000LL;
  std::vector<std::string> expired = partitionsEndingBefore(db, *version(), db.retentionLevel, cutoff);
  dropPartitions(expired);
}

std::shared_ptr<void> TableStore::pinFiles() {
  {
    std::lock_guard<std::mutex> guard(pinMutex_);
    ++pins_;
  }
  // The pointer does not own the store; its deleter only gives the pin back, so the store must
  // outlive every pin. Should allocating the shared_ptr fail, it runs the deleter itself and the
  // count stays right.
  return std::shared_ptr<void>(this, [](void* self) {
    auto* store = static_cast<TableStore*>(self);
    std::vector<std::string> doomed;
    {
      std::lock_guard<std::mutex> guard(store->pinMutex_);
      // With two pins, the first to go lowers the count to 1 and leaves the list; the second
      // reaches 0 and takes it. Files are deleted after the lock is released.
      if (--store->pins_ == 0) doomed.swap(store->retired_);
    }
    for (const std::string& path : doomed) store->removeFile(path);
  });
}

void TableStore::retireFiles(const std::vector<std::string>& paths) {
  {
    // The count is tested under the mutex the last pin releases under, so a path is either listed
    // before that release collects the list or deleted here.
    std::lock_guard<std::mutex> guard(pinMutex_);
    if (pins_ > 0) {
      retired_.insert(retired_.end(), paths.begin(), paths.end());
      return;
    }
  }
  for (const std::string& path : paths) removeFile(path);
}

// Also runs inside the pin's deleter, where no exception may escape, so one thrown while resolving
// the path becomes a warning.
void TableStore::removeFile(const std::string& path) noexcept {
  try {
    std::remove(filePath(path).c_str());
  } catch (const std::exception& e) {
    log_inst.print(LOG_WARNING, "A superseded file of table ", meta_.name, " is left in place: ", e.what());
  }
}

std::string TableStore::volumeDirectory(size_t k) const {
  const std::vector<std::string>& volumes = database_.meta().volumes;
  if (k >= volumes.size())
    throw RuntimeException("Database '" + database_.url() + "' has no volume " + std::to_string(k) + ".");
  return volumes[k] + "/" + databaseNameOf(database_.url()) + "/" + meta_.name;
}

std::string TableStore::filePath(const std::string& path) const {
  // "@<k>/<partition>/<file>": under <volume k>/<dbName>/<table>.
  size_t k;
  std::string rest;
  if (!splitVolumePath(path, k, rest)) return confinedFile(directory_, path);
  const std::vector<std::string>& volumes = database_.meta().volumes;
  if (k >= volumes.size())
    throw RuntimeException("Database '" + database_.url() + "' has no volume " + std::to_string(k) + ".");
  // For volume 1, "@1/p/part-3.parquet" resolves to p/part-3.parquet below the database and table
  // directories there. The check is made against the volume's root, with those names as part of
  // the relative path.
  return confinedFile(volumes[k], databaseNameOf(database_.url()) + "/" + meta_.name + "/" + rest);
}

size_t TableStore::moveToVolume(const std::vector<std::string>& partitions, size_t k) {
  return TableWriter(*this).moveToVolume(partitions, k);
}

size_t TableStore::compactPartitions(size_t atLeast) { return TableWriter(*this).compactPartitions({}, atLeast); }

size_t TableStore::restoreFiles(const std::vector<std::string>& partitions, const std::vector<DataFile>& files,
                                const std::string& sourceDirectory) {
  return TableWriter(*this).restoreFiles(partitions, files, sourceDirectory);
}

TablePtr TableStore::cachedTable(long long& seq) {
  // Table and seq are read under one lock so that they belong together; seq is -1 when no table is
  // kept.
  std::lock_guard<std::mutex> guard(cacheMutex_);
  seq = cachedSeq_;
  return cached_;
}

void TableStore::clearCache() {
  {
    std::lock_guard<std::mutex> guard(cacheMutex_);
    cached_ = TablePtr();
    cachedSeq_ = -1;
  }
  scanCache_->clear();
}

std::vector<std::string> TableStore::comments() const {
  std::lock_guard<std::mutex> guard(commentsMutex_);
  std::vector<std::string> out = meta_.comments;
  // Pads with empty strings when fewer comments than columns are stored, so callers can index by
  // column.
  out.resize(meta_.columns.size());
  return out;
}

void TableStore::setComments(const std::vector<std::pair<std::string, std::string>>& comments) {
  checkLive();
  auto lock = lockBlocking(writerMutex_);
  Database::WriteLock writing(database_);
  std::lock_guard<std::mutex> guard(commentsMutex_);
  // Changes go to a copy, so an unknown column throws before anything is written and none of the
  // comments take effect.
  TableMeta next = meta_;
  next.comments.resize(next.columns.size());
  for (const auto& [column, comment] : comments) {
    int at = next.columnIndex(column);
    if (at < 0) throw RuntimeException("Column '" + column + "' does not exist in table '" + meta_.name + "'.");
    next.comments[static_cast<size_t>(at)] = comment;
  }
  // The file is replaced before memory changes: if writing throws, comments() still returns what
  // was there before.
  atomicReplaceFile(directory_ + "/_table.meta", next.encode());
  meta_.comments = next.comments;
}

}  // namespace vlm::storage

// The administration side of a database table: dropping partitions, retention and
// column comments.
#include <mutex>

#include "engine/runtime/blocking_region.h"
#include "engine/storage/fs/files.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/partition_admin.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/storage/partitioned/table_writer.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

size_t TableStore::dropPartitions(const std::vector<std::string>& partitions) {
  if (partitions.empty()) return 0;
  return TableWriter(*this).dropPartitions(partitions);
}

void TableStore::applyRetention() {
  const DatabaseMeta& db = database_.meta();
  if (db.retentionHours <= 0 || meta_.dimension) return;
  long long cutoff = Util::getEpochTime() - db.retentionHours * 3600000LL;
  std::vector<std::string> expired = partitionsEndingBefore(db, *version(), db.retentionLevel, cutoff);
  dropPartitions(expired);
}

std::vector<std::string> TableStore::comments() const {
  std::lock_guard<std::mutex> guard(commentsMutex_);
  std::vector<std::string> out = meta_.comments;
  out.resize(meta_.columns.size());
  return out;
}

void TableStore::setComments(const std::vector<std::pair<std::string, std::string>>& comments) {
  checkLive();
  database_.acquireWriteLock();
  auto lock = lockBlocking(writerMutex_);
  std::lock_guard<std::mutex> guard(commentsMutex_);
  TableMeta next = meta_;
  next.comments.resize(next.columns.size());
  for (const auto& [column, comment] : comments) {
    int at = next.columnIndex(column);
    if (at < 0) throw RuntimeException("Column '" + column + "' does not exist in table '" + meta_.name + "'.");
    next.comments[static_cast<size_t>(at)] = comment;
  }
  atomicReplaceFile(directory_ + "/_table.meta", next.encode());
  meta_.comments = next.comments;
}

}  // namespace vlm::storage

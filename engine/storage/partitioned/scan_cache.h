// What the scans of one database table keep between queries, so that a table read
// again costs what an in-memory one does: the parsed footer of each file read, and
// the columns read whole, each column of the files one scan read, in that scan's
// order. A later scan of the same files hands the kept column on as it is (marked as
// shared by tables: whoever changes it changes a copy); a scan of other files copies
// the kept rows of the files it has and reads the rest.
//
// Everything kept for a file belongs to one state of it on disk (its stamp): a file
// found changed loses what was kept of it. Columns are kept only of files unchanged
// for a while (stampSettled), whose stamp shows any change. The columns kept by all
// tables of the process hold at most a quarter of the engine's memory limit (of the
// machine's memory without one); the least recently used go first.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/storage/parquet/file_reader.h"
#include "engine/storage/partitioned/file_check.h"
#include "engine/storage/partitioned/table_version.h"

namespace vlm::storage {

class ScanCache {
 public:
  ScanCache();
  ~ScanCache();
  ScanCache(const ScanCache&) = delete;
  ScanCache& operator=(const ScanCache&) = delete;

  // A file's rows in a kept column: rows [offset, offset + rows) of `column` (null
  // when nothing is kept).
  struct Piece {
    VectorPtr column;
    INDEX offset = 0;
  };

  // The footer kept for the file at `path` in the state `stamp`, or null. A file
  // found in another state loses everything kept of it.
  parquet::ParquetFooterPtr footer(const std::string& path, const FileStamp& stamp);
  void keepFooter(const std::string& path, const FileStamp& stamp, parquet::ParquetFooterPtr footer);

  // The symbol base of the kept columns of table column `position` (SYMBOL columns).
  SymbolBasePtr symbols(int position);
  // The kept column of table column `position` that holds exactly the rows of `paths`,
  // in that order, or null.
  VectorPtr whole(int position, const std::vector<std::string>& paths);
  // Where the rows of the file at `path` lie in a kept column of `position`.
  Piece piece(int position, const std::string& path);
  // Keeps `column`, the rows of the files `paths` in that order (`rows` each), as
  // column `position` of those files; files of unsettled `stamps` are left out, and
  // so is a column beyond the memory the cache may hold.
  void keep(int position, const VectorPtr& column, const std::vector<std::string>& paths,
            const std::vector<FileStamp>& stamps, const std::vector<INDEX>& rows);
  // Whether a scan read column `position` with rows left out before, and notes that
  // one does now: a column read that way is read whole and kept the next time, so that
  // a query repeated costs what it does on a table in memory.
  bool leftOutRowsBefore(int position);
  void noteLeftOutRows(int position);
  // Forgets the files a version no longer has (once per version seen).
  void retain(const TableVersion& version);
  void clear();
  // Bytes of the columns kept by this cache, and rows of the longest.
  long long bytes() const;
  INDEX rows() const;
  // Whether `column` is one of the kept columns.
  bool holds(const Vector* column) const;

 private:
  struct Source;
  struct FileEntry;
  void dropSource(const std::shared_ptr<Source>& source);
  void dropFile(std::unordered_map<std::string, FileEntry>::iterator it);
  void evictBeyond(long long cap);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, FileEntry> files_;
  std::vector<std::shared_ptr<Source>> sources_;
  std::unordered_map<int, SymbolBasePtr> symbols_;
  std::unordered_set<int> filtered_;  // positions read with rows left out
  long long seenSeq_ = -1;
  long long bytes_ = 0;
  uint64_t clock_ = 0;
};

}  // namespace vlm::storage

// The committed state of a database table: the Parquet files that make it up, each
// with its rows, its partition and the value ranges of the partition and sort columns.
// A commit record changes one version into the next (files added, files removed); a
// version never changes once published, so readers keep reading the one they took.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/parquet/value_range.h"
#include "engine/storage/partitioned/partition_scheme.h"

namespace vlm::storage {

struct DataFile {
  std::string path;       // relative to the table directory
  std::string partition;  // its partition directory, relative ("" for a dimension table)
  long long rows = 0;
  long long seq = 0;              // the commit that added it
  std::vector<LevelPart> parts;   // one per scheme level
  std::vector<parquet::ValueRange> ranges;  // one per tracked column (TableMeta::trackedColumns)
  // The file's size and CRC32C, checked before its data is used; bytes < 0 when the
  // commit did not record them (files committed before they were kept).
  long long bytes = -1;
  uint32_t crc = 0;
};
using DataFilePtr = std::shared_ptr<const DataFile>;

struct CommitRecord {
  long long seq = 0;
  std::vector<DataFile> added;
  std::vector<std::string> removed;  // paths of files this commit supersedes
};

struct TableVersion {
  long long seq = 0;
  std::vector<DataFilePtr> files;  // in commit order
  long long rows() const;
};
using TableVersionPtr = std::shared_ptr<const TableVersion>;

// The version after `record` (whose seq must follow `base`'s).
TableVersionPtr applyCommit(const TableVersionPtr& base, const CommitRecord& record);

// A commit record: seq, the added files, the removed paths, then the size and CRC32C
// of every added file (records written before these were kept end after the removed
// paths and are read as before). File paths are refused unless they are relative paths
// inside the table's directories (no "..", no absolute path).
std::string encodeCommit(const CommitRecord& record);
// `what` names the record's place in errors.
CommitRecord decodeCommit(std::string_view bytes, const std::string& what);

// Whether `path` may name a file or partition of a table: relative, of components
// that are neither empty, "." nor "..", optionally starting with the volume mark
// "@<k>/" when `volume` allows it.
bool isTablePath(const std::string& path, bool volume);

// Splits a file path that starts with the volume mark "@<k>/" (k of one to five
// digits) into k and the rest. Other paths, the null partition's "@null/..." among
// them, lie in the table's own directory.
bool splitVolumePath(const std::string& path, size_t& volume, std::string& rest);

// A checkpoint file: a whole version as one record of added files.
std::string encodeCheckpoint(const TableVersion& version);
TableVersionPtr decodeCheckpoint(const std::string& file, const std::string& path);

}  // namespace vlm::storage

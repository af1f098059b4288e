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

std::string encodeCommit(const CommitRecord& record);
// `what` names the record's place in errors.
CommitRecord decodeCommit(std::string_view bytes, const std::string& what);

// A checkpoint file: a whole version as one record of added files.
std::string encodeCheckpoint(const TableVersion& version);
TableVersionPtr decodeCheckpoint(const std::string& file, const std::string& path);

}  // namespace vlm::storage

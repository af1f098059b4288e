// What _database.meta records: the partition scheme, the engine kind (OLAP, TSDB,
// PKEY), the atomic mode and the locations as given, the creation time and the format
// version. Written once when the database is created.
#pragma once

#include <string>
#include <vector>

#include "engine/storage/partitioned/partition_scheme.h"

namespace vlm::storage {

// The engine kinds, with the codes of the storage type constants.
enum class EngineKind : int { Olap = 0, Tsdb = 2, Pkey = 4 };

struct DatabaseMeta {
  int formatVersion = 1;
  PartitionKind partitionType = PartitionKind::Value;  // COMPO when several levels
  std::vector<SchemeLevel> levels;
  EngineKind engine = EngineKind::Olap;
  std::string atomic = "TRANS";
  ConstantPtr locations;  // as given; unused on one node
  long long createdAt = 0;

  std::string encode() const;
  static DatabaseMeta decode(const std::string& file, const std::string& path);
};

}  // namespace vlm::storage

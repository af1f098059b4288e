// What _database.meta records: the partition scheme, the engine kind (OLAP, TSDB,
// PKEY), the atomic mode and the locations as given, the creation time and the format
// version; and what administration sets later: retention, volumes, the active
// partition. Replaced atomically whenever it changes.
#pragma once

#include <string>
#include <vector>

#include "engine/storage/partitioned/partition_scheme.h"

namespace vlm::storage {

// The engine kinds, with the codes of the storage type constants.
enum class EngineKind : int { Olap = 0, Tsdb = 2, Pkey = 4 };

struct DatabaseMeta {
  // 1: VALUE partition directories named "<column>=<value>"; 2: named by the value alone
  // (partition_scheme.h). A database keeps the layout it was created with.
  static constexpr int kKeyedLayout = 1;
  static constexpr int kCurrentFormat = 2;
  int formatVersion = kCurrentFormat;
  PartitionKind partitionType = PartitionKind::Value;  // COMPO when several levels
  std::vector<SchemeLevel> levels;
  EngineKind engine = EngineKind::Olap;
  std::string atomic = "TRANS";
  ConstantPtr locations;  // as given; unused on one node
  long long createdAt = 0;
  // Retention: partitions of the temporal level `retentionLevel` whose time lies wholly
  // more than retentionHours before now are dropped (0: keep everything).
  long long retentionHours = 0;
  int retentionLevel = 0;
  // Partitions older than this many hours move to the cold volume (0: never).
  long long hoursToColdVolume = 0;
  // Further directories that hold partitions (the first one is the cold volume).
  std::vector<std::string> volumes;
  // The active partition (a value of the temporal level), which retention and moves to
  // the cold volume leave alone; empty when none is set.
  ConstantPtr activePartition;

  // The key that VALUE partition directories of `column` carry: the column for
  // databases of the first layout, "" (none) for the current one.
  std::string directoryKey(const std::string& column) const { return formatVersion == kKeyedLayout ? column : ""; }

  std::string encode() const;
  static DatabaseMeta decode(const std::string& file, const std::string& path);
};

}  // namespace vlm::storage

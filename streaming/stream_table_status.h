// The status records of a stream table: StreamTableInfo (the engine's property
// dictionary) and PersistenceMetaInfo (its persistence dictionary), each a snapshot
// copied from the dictionary when it is read.
#pragma once

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"

namespace pybind_velmora {

struct StreamTableProperty {
  std::string name;
  bool shared = false;
  bool persisted = false;
  bool cachePurgeEnabled = false;
  std::string filterColumn;
  std::string timeStampColumn;
  long long cacheSize = 0;
  std::string cachePurgeTimeColumn;
  vlm::ConstantPtr cachePurgeInterval;  // held as the Duration objects show it
  vlm::ConstantPtr cacheRetentionTime;
  long long columns = 0;
  long long rowsInMemory = 0;
  long long totalRows = 0;
  long long memoryUsed = 0;
};

struct PersistenceMetaInfo {
  long long sizeInMemory = 0;
  bool asynWrite = false;
  long long totalSize = 0;
  bool compress = false;
  long long memoryOffset = 0;
  long long sizeOnDisk = 0;
  long long retentionMinutes = 0;
  std::string persistenceDir;
  long long hashValue = 0;
  long long diskOffset = 0;
};

// Read from the engine with the current heap.
std::unique_ptr<StreamTableProperty> readStreamTableProperty(const vlm::ConstantPtr& table);
std::unique_ptr<PersistenceMetaInfo> readPersistenceMeta(const vlm::ConstantPtr& table);

// StreamTableInfo and PersistenceMetaInfo.
void registerStreamTableStatusClasses(pybind11::module_& m);

}  // namespace pybind_velmora

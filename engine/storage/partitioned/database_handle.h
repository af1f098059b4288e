// The value database(...) gives: a system handle holding the database's path and its
// domain (partition scheme and engine kind). database("", type, scheme) makes a handle
// with a domain and no database, used only as a level of a COMPO scheme.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/partitioned/database_meta.h"
#include "engine/values/handle.h"

namespace vlm {

namespace storage {
class Database;
}

// A database's partition scheme and engine kind.
class Domain : public Object {
 public:
  Domain(storage::PartitionKind partitionType, std::vector<storage::SchemeLevel> levels, storage::EngineKind engine)
      : partitionType_(partitionType), levels_(std::move(levels)), engine_(engine) {}
  // The storage engine type code: OLAP 0, TSDB 2, PKEY 4.
  int getEngineType() const noexcept { return static_cast<int>(engine_); }
  storage::EngineKind engine() const noexcept { return engine_; }
  storage::PartitionKind getPartitionType() const noexcept { return partitionType_; }
  const std::vector<storage::SchemeLevel>& levels() const noexcept { return levels_; }

 private:
  storage::PartitionKind partitionType_;
  std::vector<storage::SchemeLevel> levels_;
  storage::EngineKind engine_;
};
using DomainPtr = ObjectPtr<Domain>;

class SystemHandle : public Handle {
 public:
  SystemHandle(std::string path, DomainPtr domain, std::shared_ptr<storage::Database> database);
  ~SystemHandle() override;

  const std::string& getDatabasePath() const noexcept { return path_; }
  DomainPtr getDomain() const { return domain_; }
  // The open database (empty for a scheme handle made with an empty path).
  const std::shared_ptr<storage::Database>& database() const noexcept { return database_; }

  bool isDatabase() const override { return true; }
  std::string getString() const override { return "DB[" + path_ + "]"; }

 private:
  std::string path_;
  DomainPtr domain_;
  std::shared_ptr<storage::Database> database_;
};

}  // namespace vlm

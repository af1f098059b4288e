// The catalogs of the data root as they are stored: <dataRoot>/_catalogs.meta, read at
// the first catalog call of a process and again whenever its bytes change (another
// process may write it), and changed by read-modify-write while holding the flock on
// <dataRoot>/_catalogs.lock, the new content replacing the file all at once. A crash
// leaves the old catalogs or the new ones.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/storage/catalog/catalog_set.h"
#include "engine/storage/fs/files.h"

namespace vlm::storage {

// The stored catalogs (none when the file does not exist yet).
std::shared_ptr<const CatalogSet> readCatalogs();

// A read-modify-write of the stored catalogs: holds the lock from construction (which
// reads the file under it) until it goes, so that a caller can keep other processes'
// changes out while it finishes a step of its own after storing.
class CatalogUpdate {
 public:
  CatalogUpdate();
  CatalogUpdate(const CatalogUpdate&) = delete;
  CatalogUpdate& operator=(const CatalogUpdate&) = delete;
  CatalogSet& catalogs() { return *next_; }
  // Replaces the file by catalogs() (nothing is written when they did not change).
  void store();

 private:
  FileLock lock_;
  std::string path_;
  std::string bytes_;
  std::shared_ptr<CatalogSet> next_;
};

// Applies `change` to the stored catalogs and stores the result, all under the lock.
// When `change` throws, nothing is stored.
void updateCatalogs(const std::function<void(CatalogSet&)>& change);

}  // namespace vlm::storage

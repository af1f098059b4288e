/*
 * Reads and rewrites the stored catalogs, keeping the last decoded set in a cache shared by the
 * whole process. A read loads the file's bytes and decodes them only when they differ from the
 * cached ones. A change takes the file lock, edits a private copy, replaces the file and then
 * refreshes the cache. Readers take no file lock; the sets they get are const and shared, so a
 * later change installs a new set beside the one they hold.
 */
#include "engine/storage/catalog/catalog_file.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>

#include "engine/runtime/blocking_region.h"
#include "engine/runtime/storage_settings.h"
#include "engine/storage/fs/files.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

namespace catalog_file_detail {

constexpr char kCatalogFileName[] = "_catalogs.meta";
// A file of its own, because storing replaces the catalog file and a flock on that would stay with
// the replaced inode.
constexpr char kCatalogLockName[] = "_catalogs.lock";

// The last content read or written, with what it decodes to: a read whose bytes are
// the same reuses the decoded catalogs.
struct CatalogCache {
  // Guards the three fields below, which are set together so that the bytes and the decoded set
  // belong to the same path.
  std::mutex mutex;
  std::string path;
  std::string bytes;
  std::shared_ptr<const CatalogSet> catalogs;
};

CatalogCache& catalogCache() {
  static CatalogCache* c = new CatalogCache();  // used until process exit
  return *c;
}

// The bytes of the catalog file; empty when there is no file yet.
std::string readCatalogBytes(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    throwFileError("Opening", path);
  }
  FileHandle file(fd);
  std::string bytes;
  char buffer[65536];
  // With full reads, a file of 70000 bytes arrives as 65536, then 4464, then 0, which ends the
  // loop.
  for (long long offset = 0;;) {
    size_t n = readAt(file.get(), buffer, sizeof(buffer), offset, path);
    if (n == 0) break;
    bytes.append(buffer, n);
    offset += static_cast<long long>(n);
  }
  return bytes;
}

void rememberCatalogs(const std::string& path, std::string bytes, std::shared_ptr<const CatalogSet> catalogs) {
  CatalogCache& c = catalogCache();
  std::lock_guard<std::mutex> guard(c.mutex);
  c.path = path;
  c.bytes = std::move(bytes);
  c.catalogs = std::move(catalogs);
}

// Decoding happens outside the mutex, so two threads may decode the same bytes; the later one's
// set stays cached and both results are valid. When decoding throws, the cache keeps its previous
// content.
std::shared_ptr<const CatalogSet> decodedCatalogs(const std::string& path, std::string bytes) {
  {
    CatalogCache& c = catalogCache();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (c.catalogs && c.path == path && c.bytes == bytes) return c.catalogs;
  }
  auto catalogs = std::make_shared<const CatalogSet>(bytes.empty() ? CatalogSet() : CatalogSet::decode(bytes, path));
  rememberCatalogs(path, std::move(bytes), catalogs);
  return catalogs;
}

}  // namespace catalog_file_detail

using namespace catalog_file_detail;

std::shared_ptr<const CatalogSet> readCatalogs() {
  std::string path = storage_settings::dataRoot() + "/" + kCatalogFileName;
  return decodedCatalogs(path, readCatalogBytes(path));
}

CatalogUpdate::CatalogUpdate() {
  namespace fs = std::filesystem;
  std::string root = storage_settings::dataRoot();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) throw RuntimeException("Can't create the data root '" + root + "': " + ec.message() + ".");
  std::string lockPath = root + "/" + kCatalogLockName;
  // Only a lock that is already taken needs the blocking region around the wait.
  if (!lock_.tryLock(lockPath, FileLock::Mode::Exclusive)) {
    BlockingRegion region;
    lock_.lock(lockPath, FileLock::Mode::Exclusive);
  }
  path_ = root + "/" + kCatalogFileName;
  bytes_ = readCatalogBytes(path_);
  // A copy, so that edits stay invisible to readers of the cached set until store().
  next_ = std::make_shared<CatalogSet>(*decodedCatalogs(path_, bytes_));
}

void CatalogUpdate::store() {
  std::string bytes = next_->encode();
  if (bytes == bytes_) return;
  // The file goes first: if replacing it throws, the cache and bytes_ still describe the old
  // content.
  atomicReplaceFile(path_, bytes);
  bytes_ = bytes;
  // The cache gets its own copy, since the caller may go on editing next_ through catalogs().
  rememberCatalogs(path_, std::move(bytes), std::make_shared<const CatalogSet>(*next_));
}

void updateCatalogs(const std::function<void(CatalogSet&)>& change) {
  CatalogUpdate update;
  change(update.catalogs());
  update.store();
}

}  // namespace vlm::storage

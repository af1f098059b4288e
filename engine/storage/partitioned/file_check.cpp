#include "engine/storage/partitioned/file_check.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "engine/parallel/parallel.h"
#include "engine/storage/fs/crc32c.h"
#include "engine/storage/fs/files.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

namespace file_check_detail {

// Files checked whole in this process. Looked up by every thread of a scan at once, which
// wait for no one but a thread that adds.
class CheckedFiles {
 public:
  bool contains(const FileStamp& s) {
    std::shared_lock guard(mutex_);
    return checked_.count(s) > 0;
  }
  void add(const FileStamp& s) {
    std::unique_lock guard(mutex_);
    if (checked_.size() >= kMaxEntries) checked_.clear();  // then checked again as they are used
    checked_.insert(s);
  }

 private:
  static constexpr size_t kMaxEntries = 1 << 20;
  std::shared_mutex mutex_;
  std::set<FileStamp> checked_;
};

CheckedFiles& checkedFiles() {
  static CheckedFiles* files = new CheckedFiles();  // used until process exit
  return *files;
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw RuntimeException("The file '" + path + "' is damaged: " + why + ".");
}

// The block of this thread that checks read files into: a quarter megabyte, never
// zeroed (in a new process every page of it is a fresh one for each thread that checks
// files), made when the engine's workers start.
constexpr size_t kBlockBytes = size_t(256) << 10;
thread_local std::unique_ptr<char[]> block;

void readyBlock() {
  if (!block) block.reset(new char[kBlockBytes]);
}

[[maybe_unused]] const bool kBlockReadied = (parallel::addWorkerSetup(&readyBlock), true);

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", v);
  return text;
}

}  // namespace file_check_detail

using namespace file_check_detail;

FileStamp stampOf(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

bool stampSettled(const FileStamp& stamp) {
  return stamp.changed / 1000000000LL + 2 <= static_cast<long long>(std::time(nullptr));
}

void checkCommittedFile(int fd, const std::string& path, const DataFile& entry) {
  if (entry.bytes < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0) throwFileError("Reading the size of", path);
  if (st.st_size != entry.bytes)
    refuse(path, "it holds " + std::to_string(st.st_size) + " bytes, not the " + std::to_string(entry.bytes) +
                     " its commit recorded");
  FileStamp stamp = stampOf(st);
  if (checkedFiles().contains(stamp)) return;
  // A block at a time.
  readyBlock();
  uint32_t crc = 0;
  for (long long at = 0; at < entry.bytes;) {
    size_t n = readAt(fd, block.get(), kBlockBytes, at, path);
    if (n == 0) refuse(path, "it ends before its recorded size");
    crc = crc32c(block.get(), n, crc);
    at += static_cast<long long>(n);
  }
  if (crc != entry.crc)
    refuse(path, "its CRC32C is " + hex(crc) + ", not the " + hex(entry.crc) + " its commit recorded");
  // Only files unchanged for a while are taken as checked.
  if (stampSettled(stamp)) checkedFiles().add(stamp);
}

void checkCopy(const std::string& path, const DataFile& entry, const CopiedFile& copied) {
  if (entry.bytes < 0) return;
  if (copied.bytes != entry.bytes || copied.crc != entry.crc)
    refuse(path, "its " + std::to_string(copied.bytes) + " bytes (CRC32C " + hex(copied.crc) + ") are not the " +
                     std::to_string(entry.bytes) + " (CRC32C " + hex(entry.crc) + ") its commit recorded");
}

}  // namespace vlm::storage

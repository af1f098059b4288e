// Checking committed data files against the size and CRC32C their commit recorded, so
// that a damaged file is named instead of read as data. Files committed before these
// were recorded (DataFile::bytes < 0) are not checked.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <string>

#include "engine/storage/fs/file_copy.h"
#include "engine/storage/partitioned/table_version.h"

namespace vlm::storage {

// What identifies a file's bytes as they lie on disk: any write changes its change time.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified = 0, changed = 0;  // nanoseconds
  auto operator<=>(const FileStamp&) const = default;
};
FileStamp stampOf(const struct stat& st);
// Whether the file was last changed long enough ago for its stamp to show any later
// change: file times tick coarsely, and a change in the same tick as the last one
// keeps the stamp.
bool stampSettled(const FileStamp& stamp);

// Checks the open file `fd` (at `path`) against `entry` before its data is used. A file
// is read whole once per process and version on disk (device, inode, size, change
// times; files changed in the last seconds are read whole every time), later uses only
// compare its size; the pages it holds check their own CRC as they are read. Throws
// RuntimeException naming the file.
void checkCommittedFile(int fd, const std::string& path, const DataFile& entry);

// Throws when a copy of the committed file `path` differs from what `entry` recorded.
void checkCopy(const std::string& path, const DataFile& entry, const CopiedFile& copied);

}  // namespace vlm::storage

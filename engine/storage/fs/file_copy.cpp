/*
 * Streams a file through a 1 MiB buffer, folding each block into a running CRC32C and a byte count
 * that doubles as the next read offset. Copying and checksumming share this loop and result type,
 * so their results compare directly. The copy also writes each block under a temporary name, which
 * it syncs, closes and renames.
 */
#include "engine/storage/fs/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/storage/fs/crc32c.h"
#include "engine/storage/fs/files.h"

namespace vlm::storage {

namespace file_copy_detail {
constexpr size_t kBlock = size_t(1) << 20;
}  // namespace file_copy_detail

CopiedFile copyFileDurably(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::path target(to);
  fs::create_directories(target.parent_path());
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".tmp")).string();
  FileHandle in = openFile(from, O_RDONLY | O_CLOEXEC);
  CopiedFile out;
  try {
    FileHandle file = openFile(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    std::vector<char> block(file_copy_detail::kBlock);
    for (;;) {
      // A 2.5 MiB file reads as 1, 1 and 0.5 MiB, then 0 ends the loop.
      size_t n = readAt(in.get(), block.data(), block.size(), out.bytes, from);
      if (n == 0) break;
      out.crc = crc32c(block.data(), n, out.crc);
      writeFully(file.get(), block.data(), n, temporary);
      out.bytes += static_cast<long long>(n);
    }
    // Sync before renaming, or a crash could leave the final name on incomplete data.
    syncFile(file.get(), temporary);
    file.close();
    if (std::rename(temporary.c_str(), to.c_str()) != 0) throwFileError("Renaming", temporary);
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
  return out;
}

CopiedFile checksumFile(const std::string& path) {
  FileHandle in = openFile(path, O_RDONLY | O_CLOEXEC);
  CopiedFile out;
  std::vector<char> block(file_copy_detail::kBlock);
  for (;;) {
    size_t n = readAt(in.get(), block.data(), block.size(), out.bytes, path);
    if (n == 0) break;
    out.crc = crc32c(block.data(), n, out.crc);
    out.bytes += static_cast<long long>(n);
  }
  return out;
}

}  // namespace vlm::storage

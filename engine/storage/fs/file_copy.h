// Copying a file durably: the bytes go to a dot-prefixed temporary file next to the
// target, which is synced and then renamed into place, so that the target is either
// absent or whole. The CRC32C of the bytes copied comes back for verification.
#pragma once

#include <cstdint>
#include <string>

namespace vlm::storage {

struct CopiedFile {
  long long bytes = 0;
  uint32_t crc = 0;
};

// Copies `from` to `to` (creating the directories up to it). The caller syncs the
// target's directory when the rename must be durable.
CopiedFile copyFileDurably(const std::string& from, const std::string& to);

// The size and CRC32C of a file's bytes; throws when it can't be read.
CopiedFile checksumFile(const std::string& path);

}  // namespace vlm::storage

// Checking a committed data file whole against the size and CRC32C its commit recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/storage/fs/crc32c.h"
#include "engine/storage/fs/files.h"
#include "engine/storage/partitioned/file_check.h"
#include "engine_support/exceptions.h"

namespace vlm::storage::file_check_test {

namespace fs = std::filesystem;

// The message checkCommittedFile throws for the file at `path` as `entry` records it, or
// "" when it takes the file.
std::string checkOutcome(const std::string& path, const DataFile& entry) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_GE(file.get(), 0);
  try {
    checkCommittedFile(file.get(), path, entry);
  } catch (const RuntimeException& e) {
    return e.message();
  }
  return "";
}

TEST(FileCheck, EveryChangedByteOfAFileOfSeveralReadsIsFoundAndItsSizeComparedFirst) {
  const fs::path dir = fs::temp_directory_path() / ("file_check_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "part-1.parquet").string();
  // Larger than one read of the check, and not a whole number of them.
  std::string bytes(700 * 1024 + 123, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 977);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  DataFile entry;
  entry.bytes = static_cast<long long>(bytes.size());
  entry.crc = crc32c(bytes.data(), bytes.size());
  // The file was written this instant: it is read whole at every check.
  EXPECT_EQ(checkOutcome(path, entry), "");
  for (size_t at : {size_t(0), size_t(256 * 1024 - 1), size_t(256 * 1024), bytes.size() - 1}) {
    SCOPED_TRACE(at);
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    std::ofstream(path, std::ios::binary).write(changed.data(), static_cast<std::streamsize>(changed.size()));
    const std::string message = checkOutcome(path, entry);
    EXPECT_NE(message.find("The file '" + path + "' is damaged: its CRC32C is "), std::string::npos) << message;
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() - 1));
  EXPECT_NE(checkOutcome(path, entry).find("it holds " + std::to_string(bytes.size() - 1) + " bytes, not the"),
            std::string::npos);
  // Files committed before sizes and CRCs were recorded are taken as they are.
  entry.bytes = -1;
  EXPECT_EQ(checkOutcome(path, entry), "");
  fs::remove_all(dir);
}

}  // namespace vlm::storage::file_check_test

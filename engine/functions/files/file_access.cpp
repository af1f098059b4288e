#include "engine/functions/files/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "engine/parallel/parallel.h"
#include "engine/runtime/session_rights.h"
#include "engine/util/util.h"
#include "engine/values/vector_storage.h"
#include "engine_support/exceptions.h"

namespace vlm::file_access {

std::filesystem::path pathParam(const std::string& function, const std::string& param, const ConstantPtr& value) {
  if (!value->isScalar() || value->getCategory() != LITERAL || value->isNull())
    throw RuntimeException(function + ": " + param + " must be a file path.");
  std::string text = value->getString();
  if (text.empty() || text.find('\0') != std::string::npos)
    throw RuntimeException(function + ": " + param + " must be a file path.");
  return session_rights::resolvePath(function, text);
}

// Closes a descriptor when the reader or writer leaves, on every path.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void throwSystemError(const std::string& function, const char* verb, const std::filesystem::path& path,
                                   int error) {
  throw RuntimeException(function + ": can't " + verb + " " + path.string() + ": " + std::strerror(error));
}

// What is left to read of an open file, in the order it comes.
std::string readRest(const std::string& function, const std::filesystem::path& path, int fd, const struct stat& info) {
  if (S_ISDIR(info.st_mode)) throwSystemError(function, "read", path, EISDIR);
  std::string content;
  if (S_ISREG(info.st_mode)) content.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwSystemError(function, "read", path, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

std::string readFile(const std::string& function, const std::filesystem::path& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) throwSystemError(function, "read", path, errno);
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) throwSystemError(function, "read", path, errno);
  return readRest(function, path, file.fd, info);
}

FileContent readFileContent(const std::string& function, const std::filesystem::path& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) throwSystemError(function, "read", path, errno);
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) throwSystemError(function, "read", path, errno);
  FileContent content;
  if (!S_ISREG(info.st_mode) || info.st_size == 0) {
    // Pipes and the like have no size to read in parts.
    std::string whole = readRest(function, path, file.fd, info);
    content.bytes_ = memory_budget::ScratchArray<char>(whole.size());
    if (!whole.empty()) std::memcpy(content.bytes_.data(), whole.data(), whole.size());
    content.size_ = whole.size();
    return content;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  content.bytes_ = memory_budget::ScratchArray<char>(size);
  content.size_ = size;
  vector_storage::adviseHugePages(content.bytes_.data(), size);
  constexpr size_t kPart = size_t(8) << 20;
  const INDEX parts = static_cast<INDEX>((size + kPart - 1) / kPart);
  parallel::forChunks(parts, 1, [&](INDEX part, INDEX, INDEX) {
    size_t at = static_cast<size_t>(part) * kPart;
    const size_t end = std::min(size, at + kPart);
    while (at < end) {
      ssize_t n = ::pread(file.fd, content.bytes_.data() + at, end - at, static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        throwSystemError(function, "read", path, errno);
      }
      if (n == 0) throw RuntimeException(function + ": can't read " + path.string() + ": the file changed while it was read");
      at += static_cast<size_t>(n);
    }
  }, 2);
  return content;
}

void writeFile(const std::string& function, const std::filesystem::path& path, std::string_view data, bool append) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  FileDescriptor file{::open(path.c_str(), flags, 0644)};
  if (file.fd < 0) throwSystemError(function, "write", path, errno);
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(file.fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwSystemError(function, "write", path, errno);
    }
    written += static_cast<size_t>(n);
  }
  if (::close(file.fd) != 0) {
    file.fd = -1;
    throwSystemError(function, "write", path, errno);
  }
  file.fd = -1;
}

bool hasContent(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return !ec && size > 0;
}

}  // namespace vlm::file_access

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

OpenFile::OpenFile(const std::string& function, const std::filesystem::path& path) : function_(function), path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throwSystemError(function, "read", path, errno);
  struct stat info{};
  if (::fstat(fd_, &info) != 0) {
    const int error = errno;
    ::close(fd_);
    throwSystemError(function, "read", path, error);
  }
  regular_ = S_ISREG(info.st_mode);
  directory_ = S_ISDIR(info.st_mode);
  size_ = regular_ ? static_cast<size_t>(info.st_size) : 0;
}

OpenFile::~OpenFile() { ::close(fd_); }

void OpenFile::readAt(size_t offset, char* out, size_t bytes) const {
  const size_t end = offset + bytes;
  while (offset < end) {
    ssize_t n = ::pread(fd_, out, end - offset, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwSystemError(function_, "read", path_, errno);
    }
    if (n == 0) throw RuntimeException(function_ + ": can't read " + path_.string() + ": the file changed while it was read");
    offset += static_cast<size_t>(n);
    out += n;
  }
}

std::string OpenFile::readRest() const {
  if (directory_) throwSystemError(function_, "read", path_, EISDIR);
  std::string content;
  content.reserve(size_);
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwSystemError(function_, "read", path_, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

std::string readFile(const std::string& function, const std::filesystem::path& path) {
  return OpenFile(function, path).readRest();
}

FileContent readFileContent(const std::string& function, const std::filesystem::path& path) {
  return readFileContent(OpenFile(function, path));
}

FileContent readFileContent(const OpenFile& file) {
  FileContent content;
  if (!file.isRegular() || file.size() == 0) {
    // Pipes and the like have no size to read in parts.
    std::string whole = file.readRest();
    content.bytes_ = memory_budget::ScratchArray<char>(whole.size());
    if (!whole.empty()) std::memcpy(content.bytes_.data(), whole.data(), whole.size());
    content.size_ = whole.size();
    return content;
  }
  const size_t size = file.size();
  content.bytes_ = memory_budget::ScratchArray<char>(size);
  content.size_ = size;
  vector_storage::adviseHugePages(content.bytes_.data(), size);
  constexpr size_t kPart = size_t(8) << 20;
  const INDEX parts = static_cast<INDEX>((size + kPart - 1) / kPart);
  parallel::forChunks(parts, 1, [&](INDEX part, INDEX, INDEX) {
    const size_t at = static_cast<size_t>(part) * kPart;
    file.readAt(at, content.bytes_.data() + at, std::min(size, at + kPart) - at);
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

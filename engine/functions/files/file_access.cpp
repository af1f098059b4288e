/*
 * Resolves path arguments and moves whole files between disk and memory through POSIX descriptors.
 * A read starts with an OpenFile, whose fstat result picks the route: a regular file with a known
 * size is filled in parallel parts by readAt, anything else is read in sequence by readRest into a
 * growing buffer. For text, a LineWatch is fed the bytes in file order, during a sequential read
 * but only after a parallel one. Writing is a plain loop over one descriptor, and system errors
 * leave through throwSystemError.
 */
#include "engine/functions/files/file_access.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/parallel/parallel.h"
#include "engine/runtime/runtime_config.h"
#include "engine/runtime/session_rights.h"
#include "engine/util/util.h"
#include "engine/values/vector_storage.h"
#include "engine_support/cancellation.h"
#include "engine_support/exceptions.h"

namespace vlm::file_access {

std::filesystem::path pathParam(const std::string& function, const std::string& param, const ConstantPtr& value) {
  if (!value->isScalar() || value->getCategory() != LITERAL || value->isNull())
    throw RuntimeException(function + ": " + param + " must be a file path.");
  std::string text = value->getString();
  // The system calls take the path as a C string, which would end at a zero byte and so name a
  // different file.
  if (text.empty() || text.find('\0') != std::string::npos)
    throw RuntimeException(function + ": " + param + " must be a file path.");
  return session_rights::resolvePath(function, text);
}

// Closes a descriptor when the reader or writer leaves, on every path.
struct FileDescriptor {
  // Negative when there is nothing to close: the open failed, or the owner has closed it already.
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Takes the error code as a value, because calls made between the failure and the message, such as
// close, may change errno.
[[noreturn]] void throwSystemError(const std::string& function, const char* verb, const std::filesystem::path& path,
                                   int error) {
  throw RuntimeException(function + ": can't " + verb + " " + path.string() + ": " + std::strerror(error));
}

OpenFile::OpenFile(const std::string& function, const std::filesystem::path& path) : function_(function), path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throwSystemError(function, "read", path, errno);
  struct stat info{};
  if (::fstat(fd_, &info) != 0) {
    // The destructor doesn't run when a constructor throws, so the descriptor is closed here, and
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd_);
    throwSystemError(function, "read", path, error);
  }
  regular_ = S_ISREG(info.st_mode);
  directory_ = S_ISDIR(info.st_mode);
  // A size of 0 sends readFileContent to readRest, which needs no size. That also covers regular
  // files that report 0 but still give bytes, as those under /proc do.
  size_ = regular_ ? static_cast<size_t>(info.st_size) : 0;
}

OpenFile::~OpenFile() { ::close(fd_); }

// pread takes its own offset and leaves the descriptor's position alone, so several threads can
// read parts through one OpenFile at once. It may return fewer bytes than asked for; the loop then
// goes on from where it stopped.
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

void OpenFile::readRest(memory_budget::ScratchArray<char>& into, size_t& size, LineWatch* lines) const {
  // Opening a directory for reading succeeds, so the error is raised here, with the reason read
  // itself would give.
  if (directory_) throwSystemError(function_, "read", path_, EISDIR);
  constexpr size_t kBlock = size_t(1) << 16;
  size = 0;
  for (;;) {
    cancellation::check();
    // Keeps at least one block free before each read, so read is never asked for 0 bytes and a
    // result of 0 can only mean the end. A full buffer of 64 KiB grows to 128 KiB, then 192 KiB,
    // then 288 KiB.
    if (into.size() - size < kBlock) {
      // Grows by half again (at least a block), within the memory limit.
      memory_budget::ScratchArray<char> bigger(std::max(into.size() + into.size() / 2, size + kBlock));
      if (size) std::memcpy(bigger.data(), into.data(), size);
      into = std::move(bigger);
    }
    if (!regular_) {
      // A pipe may keep silent: wait for it in short steps, so that a cancelled run ends
      // the wait whichever thread the signal that cancelled it interrupted.
      struct pollfd ready{fd_, POLLIN, 0};
      int polled = ::poll(&ready, 1, 100);
      // Both cases go back to the cancellation check; a silent pipe gets there about every 100 ms.
      if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
      if (polled < 0) throwSystemError(function_, "read", path_, errno);
    }
    ssize_t n = ::read(fd_, into.data() + size, into.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;  // a signal: the check above sees a cancelled run
      throwSystemError(function_, "read", path_, errno);
    }
    if (n == 0) break;
    if (lines) lines->see(std::string_view(into.data() + size, static_cast<size_t>(n)));
    size += static_cast<size_t>(n);
  }
}

// ---- line lengths ------------------------------------------------------------------------

size_t countLineBreaks(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t at = 0, breaks = 0;
#if defined(__SSE2__)
  // Blocks of 16 bytes compared at once, their matches counted in byte lanes for up to
  // 255 blocks and then summed.
  const __m128i newline = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  while (n - at >= 16) {
    const size_t blocks = std::min<size_t>((n - at) / 16, 255);
    __m128i lanes = zero;
    // A matching byte compares as 0xFF, which is -1, so subtracting it adds one to its lane. A
    // lane holds at most 255, hence the limit on blocks; one more could wrap it to 0.
    for (size_t b = 0; b < blocks; ++b, at += 16)
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), newline));
    // Adds up the lanes in two groups of eight, leaving one sum in each 64-bit half.
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    breaks += static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
              static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  // Counts the last bytes, fewer than 16 of them, or the whole text where SSE2 is absent.
  return breaks + static_cast<size_t>(std::count(p + at, p + n, '\n'));
}

// An unset option, a text that is no number or is out of range, and a value of 0 or less all give
// the default.
size_t LineWatch::maxLineBytes() {
  constexpr size_t kDefault = size_t(64) << 20;
  std::string text = RuntimeConfig::instance().getText("maxLineLength");
  if (text.empty()) return kDefault;
  try {
    long long bytes = std::stoll(text);
    return bytes > 0 ? static_cast<size_t>(bytes) : kDefault;
  } catch (const std::exception&) {
    return kDefault;
  }
}

LineWatch::LineWatch(const std::string& function, const std::filesystem::path& path)
    : function_(function), path_(path), max_(maxLineBytes()) {}

// Between calls lineBytes_ stays at or below max_, so the window below is at least one byte. With
// max_ 5 and lineBytes_ 3 it is 3 bytes: "ab\n" ends a line of exactly 5 and passes, while "abc"
// makes 6 and fails. Lines that end inside the window can't be too long, so only its last break
// matters.
void LineWatch::see(std::string_view bytes, std::optional<size_t> breaks) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    // The line under way may take max_ - lineBytes_ more bytes and then needs a break:
    // the last break among that many bytes and one more starts the next line to watch.
    const size_t look = std::min<size_t>(static_cast<size_t>(end - p), max_ - lineBytes_ + 1);
    const void* lastBreak = ::memrchr(p, '\n', look);
    if (!lastBreak) {
      lineBytes_ += look;
      if (lineBytes_ > max_) {
        // The breaks before the line too long give its number.
        breaks_ += countLineBreaks(std::string_view(bytes.data(), static_cast<size_t>(p - bytes.data())));
        fail();
      }
      p += look;
      continue;
    }
    lineBytes_ = 0;
    p = static_cast<const char*>(lastBreak) + 1;
  }
  breaks_ += breaks ? *breaks : countLineBreaks(bytes);
}

void LineWatch::fail() const {
  throw RuntimeException(function_ + ": line " + std::to_string(breaks_ + 1) + " of " + path_.string() +
                         " is longer than " + std::to_string(max_) + " bytes (start-up option -maxLineLength).");
}

std::string readFile(const std::string& function, const std::filesystem::path& path) {
  FileContent content = readFileContent(function, path, false);
  return std::string(content.text());
}

FileContent readFileContent(const std::string& function, const std::filesystem::path& path, bool text) {
  // The temporary OpenFile lives until the call returns, so the descriptor stays open for the
  // whole read.
  return readFileContent(OpenFile(function, path), text);
}

FileContent readFileContent(const OpenFile& file, bool text) {
  FileContent content;
  std::optional<LineWatch> lines;
  if (text) lines.emplace(file.function(), file.path());
  if (!file.isRegular() || file.size() == 0) {
    // Pipes and the like have no size to read in parts.
    file.readRest(content.bytes_, content.size_, lines ? &*lines : nullptr);
    return content;
  }
  const size_t size = file.size();
  content.bytes_ = memory_budget::ScratchArray<char>(size);
  content.size_ = size;
  vector_storage::adviseHugePages(content.bytes_.data(), size);
  constexpr size_t kPart = size_t(8) << 20;
  // Rounds up: 20 MiB makes three parts of 8, 8 and 4 MiB. The parts don't overlap, so the threads
  // write to the buffer without locking.
  const INDEX parts = static_cast<INDEX>((size + kPart - 1) / kPart);
  parallel::forChunks(parts, 1, [&](INDEX part, INDEX, INDEX) {
    const size_t at = static_cast<size_t>(part) * kPart;
    file.readAt(at, content.bytes_.data() + at, std::min(size, at + kPart) - at);
  }, 2);
  // Parts may finish in any order, but LineWatch needs the bytes in sequence, so it runs once they
  // are all in place.
  if (lines) lines->see(content.text());
  return content;
}

void writeFile(const std::string& function, const std::filesystem::path& path, std::string_view data, bool append) {
  // Without append, the old content is gone as soon as the open succeeds, even when data is empty
  // or a later write fails.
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
  // Some file systems report a failed write only on close, so its result counts as well. The
  // descriptor is set to -1 before the throw, or the destructor would close the same number again,
  // which may by then belong to another file.
  if (::close(file.fd) != 0) {
    file.fd = -1;
    throwSystemError(function, "write", path, errno);
  }
  file.fd = -1;
}

bool hasContent(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // On failure file_size returns the largest value rather than 0, so ec has to be tested too; a
  // missing file gives false without a throw.
  return !ec && size > 0;
}

}  // namespace vlm::file_access
